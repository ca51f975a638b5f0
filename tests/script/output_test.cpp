#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "script_fixture.h"

using script_test::outcome;
using script_test::run_case;

namespace {

const std::string prompt = "--- more (ESC for Quit)---\n";

std::string repeat(const std::string &text, int n) {
    std::string all;
    for (int i = 0; i < n; ++i) all += text;
    return all;
}

// Standard input replaced by a pipe that holds the keys, for one run.
class keys_on_stdin {
public:
    explicit keys_on_stdin(const std::string &keys) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        EXPECT_EQ(write(fds[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
        close(fds[1]);
        saved_ = dup(0);
        dup2(fds[0], 0);
        close(fds[0]);
        std::clearerr(stdin);
    }
    ~keys_on_stdin() {
        dup2(saved_, 0);
        close(saved_);
        std::clearerr(stdin);
    }

private:
    int saved_;
};

TEST(OutputChannel, TabMovesToTheNextMultipleOfEight) {
    struct {
        int16_t from, to;
    } const cases[] = {{0, 8}, {7, 8}, {8, 16}, {13, 16}, {16, 24}};
    for (const auto &c : cases) {
        int16_t column = 0;
        outcome r = run_case([&] {
            scr.out_column = c.from;
            put_tab();
            column = scr.out_column;
        });
        EXPECT_EQ(column, c.to) << "from " << c.from;
        EXPECT_EQ(r.out, "\t");
    }
}

TEST(OutputChannel, CountersFollowWhatWasWritten) {
    int16_t column = -1, line = -1, column_after_field = -1;
    outcome r = run_case([&] {
        put_char('a');
        put_byte(0x83);
        put_field_number("%5lld", -42);
        column_after_field = scr.out_column;
        put_field_text("[%s]", "xy");
        column = scr.out_column;
        new_line();
        line = scr.out_line;
    });
    EXPECT_EQ(r.out, "a\x83  -42[xy]\n");
    EXPECT_EQ(column_after_field, 7);
    EXPECT_EQ(column, 11);
    EXPECT_EQ(line, 1);
}

// Every field writes what printf writes for its format, and the column
// moves by as much: the common formats are written without printf, the
// rest with it.
TEST(OutputChannel, FieldsAsPrintfWritesThem) {
    const char *text_formats[] = {"%s", "%-13s", "%13s", "[%s]", "%2s", "%.3s", "%%%s", "%-5s|", "%0s"};
    const char *texts[] = {"", "AB.TXT", "a file with a long name.text"};
    const char *number_formats[] = {"%lld", "%8lld", "%-8lld", "%08lld", "%-08lld", "%+lld", "% lld",
                                    "%llx", "%.3lld", "<%3lld>", "%1lld", "%0lld"};
    const long long numbers[] = {0, 7, -7, 123456789, INT64_MIN, INT64_MAX};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // What printf writes for `format` and `value`, against what `put` writes
    // and where it leaves the column.
    auto expect_as_printf = [](auto put, const char *format, auto value) {
        char want[128];
        const int n = std::snprintf(want, sizeof want, format, value);
        int16_t column = 0;
        outcome r = run_case([&] {
            put(format, value);
            column = scr.out_column;
        });
        EXPECT_EQ(r.out, want) << format << " " << value;
        EXPECT_EQ(column, n) << format << " " << value;
    };
    for (const char *format : text_formats)
        for (const char *text : texts) expect_as_printf(put_field_text, format, text);
    for (const char *format : number_formats)
        for (long long number : numbers) expect_as_printf(put_field_number, format, number);
#pragma GCC diagnostic pop
}

// A number format of a width alone, or of "-" and a width, is written
// without printf: every width and every kind of value as printf has them.
TEST(OutputChannel, NumbersOfAWidthAsPrintfWritesThem) {
    const long long numbers[] = {0, 5, -5, 10, -99, 12345678, -1234567, 123456789, INT64_MIN, INT64_MAX,
                                 INT64_MIN + 1, -1};
    std::vector<std::string> formats = {"%lld", "%-lld", "%64lld", "%-64lld", "%65lld", "%-65lld", "%08lld"};
    for (int width = 0; width <= 20; ++width) {
        formats.push_back("%" + std::to_string(width) + "lld");
        formats.push_back("%-" + std::to_string(width) + "lld");
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    for (const std::string &format : formats) {
        for (long long number : numbers) {
            char want[128];
            const int n = std::snprintf(want, sizeof want, format.c_str(), number);
            int16_t column = 0;
            outcome r = run_case([&] {
                scr.out_column = 3;
                put_field_number(format.c_str(), number);
                column = scr.out_column;
            });
            EXPECT_EQ(r.out, want) << format << " " << number;
            EXPECT_EQ(column, n + 3) << format << " " << number;
        }
    }
#pragma GCC diagnostic pop
}

TEST(OutputChannel, LineCounterWrapsInSixteenBits) {
    int16_t line = 0;
    run_case([&] {
        scr.out_line = 32767;
        new_line();
        line = scr.out_line;
    });
    EXPECT_EQ(line, -32768);
}

// A field may be as wide as its format asks: the column wraps in 16 bits
// however many characters were written.
TEST(OutputChannel, ColumnOfAHugeFieldWraps) {
    FILE *sink = std::fopen("/dev/null", "w");
    ASSERT_NE(sink, nullptr);
    static char buffer[1 << 20];  // the 2 GiB of padding in few writes
    std::setvbuf(sink, buffer, _IOFBF, sizeof buffer);
    int16_t column = 0;
    outcome r = run_case([&] {
        settings.out_stream = sink;
        scr.out_column = 5;
        put_field_text("%2147483647s", "");
        column = scr.out_column;
    });
    std::fclose(sink);
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(column, 4);  // 5 + 2^31 - 1, modulo 2^16
}

// The pause comes after the line that completes a page, once a more
// statement has turned it on; ESC ends the run with exit code 1, every other
// key (and the end of the input) goes on.
TEST(OutputChannel, PagePause) {
    struct {
        int16_t page_length;
        int lines;
        std::string keys;
        int code;
        int prompts;
        int lines_written;
        bool paging = true;
    } const cases[] = {
        {1, 3, "xy\x1b", 1, 3, 3},        // every line; ESC at the third
        {1, 3, "\n \r", -1, 3, 3},        // Enter, space and return go on
        {23, 50, "ab", -1, 2, 50},        // after lines 23 and 46
        {23, 50, "\x1b", 1, 1, 23},       // ESC after the first page
        {2, 4, "", -1, 2, 4},             // end of input is not ESC
        {0, 5, "", -1, 0, 5},             // a length of 0 never pauses
        {-3, 7, "ab", -1, 2, 7},          // negative: exact multiples of it
        {32767, 100, "", -1, 0, 100},     // the built-in length
        {32767, 32768, "", -1, 0, 32768, false},  // no more statement: never a pause
        {1, 3, "", -1, 0, 3, false},
    };
    for (const auto &c : cases) {
        keys_on_stdin keys(c.keys);
        outcome r = run_case([&] {
            settings.page_length = c.page_length;
            scr.paging = c.paging;
            for (int i = 0; i < c.lines; ++i) {
                put_char('L');
                new_line();
            }
        });
        EXPECT_EQ(r.code, c.code) << "page length " << c.page_length;
        EXPECT_EQ(r.err, repeat(prompt, c.prompts)) << "page length " << c.page_length;
        EXPECT_EQ(r.out, repeat("L\n", c.lines_written)) << "page length " << c.page_length;
    }
}

TEST(OutputChannel, PauseTestNeverTraps) {
    keys_on_stdin keys("abc");
    outcome r = run_case([] {
        settings.page_length = -1;
        scr.paging = true;
        scr.out_line = 32766;
        new_line();  // 32767
        new_line();  // -32768
        new_line();  // -32767
    });
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.err, repeat(prompt, 3));
}

TEST(OutputChannel, PromptAloneOnStandardError) {
    keys_on_stdin keys("\x1b");
    outcome r = run_case([] { more_prompt(); });
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, prompt);
    EXPECT_EQ(r.out, "");
}

// Only put_char is checked: a failed plain-character write ends the run.
TEST(OutputChannel, FailedWriteEndsTheRun) {
    if (!test::have_full_device) GTEST_SKIP() << test::no_full_device;
    struct {
        std::function<void()> write;
        int code;
        const char *err;
    } const cases[] = {
        {[] { put_char('x'); }, 10, "Error in writing a file\n"},
        {[] { run_script(cmp.blank_entry, cmp.blank_entry, "abc", 0); }, 10, "Error in writing a file\n"},
        {[] { write_error(); }, 10, "Error in writing a file\n"},
        {[] {
             put_byte('x');
             put_tab();
             new_line();
             put_field_text("%s", "abc");
         },
         -1, ""},
    };
    for (const auto &c : cases) {
        FILE *full = std::fopen("/dev/full", "w");
        ASSERT_NE(full, nullptr);
        std::setvbuf(full, nullptr, _IONBF, 0);
        outcome r = run_case([&] {
            settings.out_stream = full;
            c.write();
        });
        std::fclose(full);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.err, c.err);
    }
}

// A buffered stream reports the full disk when its buffer is written out.
TEST(OutputChannel, FailedWriteOfABufferedStream) {
    if (!test::have_full_device) GTEST_SKIP() << test::no_full_device;
    FILE *full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    std::string text(100000, 'x');
    outcome r = run_case([&] {
        settings.out_stream = full;
        run_script(cmp.blank_entry, cmp.blank_entry, text.c_str(), 0);
    });
    std::fclose(full);
    EXPECT_EQ(r.code, 10);
    EXPECT_EQ(r.err, "Error in writing a file\n");
}

}  // namespace
