// Text-mode reading: carriage returns dropped, Ctrl-Z as the end of the
// file (for good, until the caller rewinds), long lines in pieces.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform.h"

namespace {

FILE *file_with(const std::string &bytes) {
    FILE *f = anonymous_file();
    if (!f) return nullptr;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    return f;
}

// Collects what read_line gives until it returns null. A piece without a line feed is an entry of
// its own, so pieces are not joined back into lines.
std::vector<std::string> all_lines(FILE *f, int size) {
    std::vector<std::string> lines;
    std::vector<char> buf(static_cast<size_t>(size));
    while (read_line(buf.data(), size, f)) lines.emplace_back(buf.data());
    return lines;
}

using lines = std::vector<std::string>;

TEST(TextStreams, ReadLine) {
    struct line_case {
        const char *what;
        std::string bytes;
        // Counts the terminating zero too: at 4 a piece holds three characters, so "ab\rc\r\n"
        // fills one with "abc" and the line feed comes alone in the next.
        int size;
        lines want;
    } const cases[] = {
        {"plain", "ab\ncd\n", 100, {"ab\n", "cd\n"}},
        {"no final line feed", "ab\ncd", 100, {"ab\n", "cd"}},
        {"carriage returns", "ab\r\n\rc\rd\r\n", 100, {"ab\n", "cd\n"}},
        {"Ctrl-Z ends it", std::string("ab\ncd\x1A" "ef\ngh\n"), 100, {"ab\n", "cd"}},
        {"Ctrl-Z first", std::string("\x1A" "ab\n"), 100, {}},
        {"pieces of size - 1", "abcdefg\nxy\n", 4, {"abc", "def", "g\n", "xy\n"}},
        {"CR not counted", "ab\rc\r\n", 4, {"abc", "\n"}},
        {"bytes from 0x80 up", "\x82\xA0\xFF\n", 100, {"\x82\xA0\xFF\n"}},
        {"empty", "", 100, {}},
    };
    for (const line_case &c : cases) {
        FILE *f = file_with(c.bytes);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(all_lines(f, c.size), c.want) << c.what;
        std::fclose(f);
    }
}

// The lines read_line gives, as the rules say them byte by byte: carriage
// returns dropped, a Ctrl-Z the end, size - 1 bytes at most a line, each
// line as far as its first zero byte.
lines lines_by_rule(const std::string &bytes, int size) {
    lines out;
    size_t at = 0;
    for (;;) {
        std::string line;
        int n = 0;
        bool end = false;
        while (n < size - 1 && at < bytes.size()) {
            const char c = bytes[at];
            if (c == '\r') {
                ++at;
                continue;
            }
            if (c == '\x1A') {
                end = true;
                break;
            }
            line += c;
            ++n;
            ++at;
            if (c == '\n') break;
        }
        if (n == 0) return out;
        out.push_back(line.substr(0, line.find('\0')));
        if (end) return out;
    }
}

// Long texts of the bytes that matter, across the stream's buffer and
// its refills, in lines longer and shorter than the room.
TEST(TextStreams, ReadLineAsTheRulesSayOverLongTexts) {
    unsigned seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    const char alphabet[] = {'a', 'b', '\n', '\r', '\0', '\x1A', '\xE9'};
    for (int round = 0; round < 60; ++round) {
        std::string bytes;
        const size_t length = next() % 20000;
        const bool ends = round % 3 == 0;  // a Ctrl-Z somewhere, or none
        for (size_t k = 0; k < length; ++k) {
            char c = alphabet[next() % (ends ? 7 : 6)];
            if (next() % 4) c = 'a' + static_cast<char>(next() % 26);
            bytes += c;
        }
        for (int size : {2, 3, 17, 100, 5000, 30000}) {
            FILE *f = file_with(bytes);
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(all_lines(f, size), lines_by_rule(bytes, size)) << round << " " << size;
            std::fclose(f);
        }
    }
}

TEST(TextStreams, CtrlZStaysTheEndUntilRewound) {
    // Text follows the Ctrl-Z, so a read that went past it would show "three".
    FILE *f = file_with(std::string("one\r\ntwo\x1A" "three\n"));
    ASSERT_NE(f, nullptr);
    char buf[64];
    EXPECT_EQ(all_lines(f, sizeof buf), (lines{"one\n", "two"}));
    // Every later read, of either kind, is at the end.
    EXPECT_EQ(read_line(buf, sizeof buf, f), nullptr);
    EXPECT_EQ(read_text(buf, sizeof buf, f), 0u);
    EXPECT_EQ(read_line(buf, sizeof buf, f), nullptr);
    // A rewind by the caller makes it readable again from the start.
    std::rewind(f);
    EXPECT_EQ(all_lines(f, sizeof buf), (lines{"one\n", "two"}));
    std::rewind(f);
    // Four bytes of "one\n" and three of "two"; the carriage return and the Ctrl-Z are not stored.
    EXPECT_EQ(read_text(buf, sizeof buf, f), 7u);
    EXPECT_EQ(std::string(buf, 7), "one\ntwo");
    EXPECT_EQ(read_text(buf, sizeof buf, f), 0u);
    std::fclose(f);
}

TEST(TextStreams, ReadTextAndBlock) {
    FILE *f = file_with("a\r\nbcdef\r\n");
    ASSERT_NE(f, nullptr);
    char buf[16];
    EXPECT_EQ(read_text(buf, 3, f), 3u);  // CRs are not counted
    EXPECT_EQ(std::string(buf, 3), "a\nb");
    // The second read goes on after the "b", where the first one stopped.
    EXPECT_EQ(read_text(buf, sizeof buf, f), 5u);
    EXPECT_EQ(std::string(buf, 5), "cdef\n");
    EXPECT_EQ(read_text(buf, sizeof buf, f), 0u);
    std::rewind(f);
    EXPECT_EQ(read_block(buf, sizeof buf, f), 10u);  // binary: every byte
    EXPECT_EQ(std::string(buf, 10), "a\r\nbcdef\r\n");
    std::fclose(f);
}

TEST(TextStreams, BufferWithoutRoomGivesNoLine) {
    FILE *f = file_with("abc\n");
    ASSERT_NE(f, nullptr);
    // The 'x' shows that the zero found afterwards was written by read_line even though it
    // returned null.
    char buf[1] = {'x'};
    EXPECT_EQ(read_line(buf, 1, f), nullptr);
    EXPECT_EQ(buf[0], 0);
    std::fclose(f);
}

}  // namespace
