// The manual names every message the program can write on standard error,
// whole: each message format found in the sources must appear in the
// manual's DIAGNOSTICS section, its fixed text complete and in order, with
// a word in the place of each value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tree_fixtures.h"

namespace {

// The text of a C string literal's body.
std::string unescape(const std::string &body) {
    std::string text;
    for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '\\' || i + 1 == body.size()) {
            text += body[i];
            continue;
        }
        char c = body[++i];
        switch (c) {
        case 'n': text += '\n'; break;
        case 't': text += '\t'; break;
        case 'r': text += '\r'; break;
        case '0': case '1': case '2': case '3': {
            int value = c - '0';
            while (i + 1 < body.size() && body[i + 1] >= '0' && body[i + 1] <= '7') value = value * 8 + (body[++i] - '0');
            text += static_cast<char>(value);
            break;
        }
        default: text += c; break;
        }
    }
    return text;
}

// Every format that the sources write on standard error: the first
// argument of fail (after the exit code) and of fail_at_view_limit, and
// what fprintf or fputs write there, adjacent literals joined.
std::vector<std::string> message_formats() {
    const std::regex call(
        R"re((?:\bfail\(\s*\d+\s*,|\bfail_at_view_limit\(|fprintf\(\s*stderr\s*,|fputs\()\s*((?:"(?:[^"\\]|\\.)*"\s*)+)(,\s*stderr\))?)re");
    const std::regex literal(R"re("((?:[^"\\]|\\.)*)")re");
    std::vector<std::string> formats;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(TRALVIK_SOURCE_DIR "/src")) {
        if (entry.path().extension() != ".cpp") continue;
        const std::string source = test::read_file(entry.path().string());
        for (std::sregex_iterator m(source.begin(), source.end(), call), end; m != end; ++m) {
            const std::string whole = (*m)[0];
            // fputs counts only on standard error.
            if (whole.find("fputs(") != std::string::npos && !(*m)[2].matched) continue;
            std::string text;
            const std::string literals = (*m)[1];
            for (std::sregex_iterator l(literals.begin(), literals.end(), literal); l != end; ++l)
                text += unescape((*l)[1]);
            formats.push_back(text);
        }
    }
    return formats;
}

// A format as a pattern of the manual's text: its fixed parts as they are,
// a word for each value; the line breaks at either end left off, and a
// value that runs into the text at an end (a prefix, as in "%sWith") too.
// Empty for a format without a word (all values and punctuation, or a
// terminal control).
std::string pattern_of(const std::string &format) {
    const std::regex conversion(R"(%[-+ #0]*[0-9]*(?:\.[0-9]+)?(?:hh|h|ll|l)?[a-zA-Z])");
    std::string text = format;
    text.erase(0, std::min(text.find_first_not_of("\n"), text.size()));
    text.erase(text.find_last_not_of("\n") + 1);
    auto runs_into = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    std::smatch m;
    if (std::regex_search(text, m, conversion) && m.position(0) == 0 && m.length(0) < static_cast<long>(text.size()) &&
        runs_into(text[static_cast<size_t>(m.length(0))]))
        text.erase(0, static_cast<size_t>(m.length(0)));
    std::string pattern, fixed;
    std::string rest = text;
    for (; std::regex_search(rest, m, conversion); rest = m.suffix()) {
        for (char c : std::string(m.prefix())) {
            fixed += c;
            if (std::strchr(".^$|()[]{}*+?\\", c)) pattern += '\\';
            pattern += c;
        }
        pattern += "\\S+";
    }
    for (char c : rest) {
        fixed += c;
        if (std::strchr(".^$|()[]{}*+?\\", c)) pattern += '\\';
        pattern += c;
    }
    // A message has words; the progress line's terminal controls have none.
    return std::regex_search(fixed, std::regex("[A-Za-z]{2}")) ? pattern : "";
}

// A line of the manual's source as it reads: the arguments of a font macro
// joined (alternating fonts without a blank), roff's escapes as the
// characters they print.
std::string plain(const std::string &line) {
    std::string text = line;
    if (!text.empty() && text[0] == '.') {
        std::istringstream in(text);
        std::string macro;
        in >> macro;
        const bool alternating = macro.size() == 3;
        std::vector<std::string> args;
        for (char c; in >> std::ws && in.get(c);) {
            std::string arg;
            if (c == '"') {
                std::getline(in, arg, '"');
            } else {
                in.unget();
                in >> arg;
            }
            args.push_back(arg);
        }
        text.clear();
        for (size_t i = 0; i < args.size(); ++i) text += (i && !alternating ? " " : "") + args[i];
    }
    for (const auto &[escape, shown] : std::vector<std::pair<std::string, std::string>>{
             {"\\-", "-"}, {"\\e", "\\"}, {"\\&", ""}, {"\\(aq", "'"}, {"\\(dq", "\""}}) {
        for (size_t at = text.find(escape); at != std::string::npos; at = text.find(escape, at + shown.size()))
            text.replace(at, escape.size(), shown);
    }
    return text;
}

TEST(Manual, ShowsEveryMessageWhole) {
    const std::string manual = test::read_file(TRALVIK_SOURCE_DIR "/tralvik.1");
    const size_t start = manual.find("\n.SH DIAGNOSTICS\n");
    ASSERT_NE(start, std::string::npos) << "the manual has no DIAGNOSTICS section";
    const size_t end = manual.find("\n.SH ", start + 1);
    std::vector<std::string> lines;
    std::istringstream section(manual.substr(start, end - start));
    for (std::string line; std::getline(section, line);) lines.push_back(plain(line));

    const std::vector<std::string> formats = message_formats();
    EXPECT_GT(formats.size(), 25u) << "the messages were not found in the sources";
    for (const std::string &format : formats) {
        const std::string pattern = pattern_of(format);
        if (pattern.empty()) continue;
        const std::regex message(pattern);
        bool shown = false;
        for (const std::string &line : lines) shown = shown || std::regex_search(line, message);
        EXPECT_TRUE(shown) << "the manual does not show the message \"" << format << "\" whole";
    }
}

TEST(Manual, MessagePatterns) {
    const struct {
        const char *format, *pattern;
    } cases[] = {
        {"Cannot open %s: %s\n", "Cannot open \\S+: \\S+"},
        {"Cannot read %s: %s\n", "Cannot read \\S+: \\S+"},
        {"%s is not correct input file\n", "\\S+ is not correct input file"},
        {"\nError: ^%c%c in script\n", "Error: \\^\\S+\\S+ in script"},
        {"Bad %s number", "Bad \\S+ number"},
        {"%sWith -lfn=+ there\n", "With -lfn=\\+ there"},
        {"%s: %s\n", ""},
        {"%s", ""},
        {"\033[K", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(pattern_of(c.format), c.pattern) << c.format;
}

}  // namespace
