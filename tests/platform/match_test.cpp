// DOS name matching and order: wild_match, long_wild_match and
// name_compare.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos_match.h"

namespace {

// --- wild_match ---------------------------------------------------------------

struct wild_case {
    const char *name;
    const char *pattern;
    bool matches;
};

TEST(WildMatch, Cases) {
    const wild_case cases[] = {
        {"A.B", "*.*", true},
        {"A", "*.*", true},            // with or without an extension
        {"", "*.*", true},
        {".", "*.*", true},
        {"A.B.", "*.*", true},         // the dot of a pattern that ended is passed over
        {"A.B.C", "*.*", false},
        {"..", "*.*", true},
        {"\x81.A", "*.*", true},       // the second byte "." is not the dot
        {"\x81.A.B", "*.*", true},
        {"\x81.A.B.C", "*.*", false},
        {"A", "*", true},
        {"A.B", "*", false},           // "*" alone means no extension
        {"ABCD", "ABC*", true},
        {"ABC", "ABC*", true},
        {"ABC.D", "ABC*", false},
        {"A", "A*.*", true},           // a "*" after the end of the name stands for nothing
        {"A", "A*.TXT", false},
        {"A.TXT", "A*.TXT", true},
        {"AB", "A*.*", true},
        {"NAME", "NAME.", true},       // a final dot stands for no extension
        {"NAME.X", "NAME.", false},
        {"NAME", "NAME", true},
        {"NAME.X", "NAME", false},
        {"AB", "A*B", false},          // nothing after "*" before the dot matches
        {"AXB", "A*B", false},
        {"A", "?", true},
        {"AB", "?", false},
        {"A.B", "A?B", false},         // "?" never stands for the dot
        {"A.B", "A?.B", false},
        {"A.B", "??.B", false},
        {"AB.C", "A?.C", true},
        {"a.b", "A.B", false},         // exact bytes, no case folding
        {"X.BAK", "*.BAK", true},
        {"XBAK", "*.BAK", false},
        {"X.BA", "*.BAK", false},
        // Shift-JIS: a double-byte character is one character.
        {"\x82\xA0X", "?X", true},
        {"\x82\xA0X", "??X", false},
        {"\x82", "?", false},          // a lone lead byte is no character
        {"A\x82", "A?", false},
        {"\x82\x41", "\x82?", false},  // a wildcard never stands for a second byte alone
        {"\x82\x41", "\x82\x41", true},
        {"\x81.A", "*", true},         // the second byte "." is not the dot
        {"\x81.A", "?A", true},
        {"\x81.A", "?.A", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(wild_match(c.name, c.pattern) == 0, c.matches) << c.name << " against " << c.pattern;
    }
}

TEST(LongWildMatch, Cases) {
    const wild_case cases[] = {
        {"index.html", "*.html", true},
        {"Page.HTML", "*.html", true},        // ASCII case ignored
        {"index.html.bak", "*.html", false},
        {"box.tar.gz", "*.gz", true},          // "*" takes dots too
        {"box.tar.gz", "box*", true},
        {"README", "*.*", true},               // "*.*" is every name
        {".bashrc", "*.*", true},
        {".bashrc", ".*", true},
        {"a", "*", true},
        {"", "*", true},
        {"node_modules", "node_modules", true},
        {"node_modules.txt", "node_modules", false},
        {"axe", "?x*", true},
        {"ax", "?x*", true},
        {"xenon", "?x*", false},
        {"\xc3\xbcx", "?x", true},             // a UTF-8 sequence is one character
        {"\xc3\xbcx", "??x", false},
        {"my notes.txt", "my *", true},
        {"README", "readme.", true},           // a final dot stands for nothing
        {"README", "readme.*", true},
        {"READ", "readme", false},
        {"abcabcabd", "*abd", true},           // a "*" backs up and tries again
        {"abcabcabc", "*abd", false},
        {"a.b.c", "*.*.*", true},
        {"ab", "a?b", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(long_wild_match(c.name, c.pattern) == 0, c.matches) << c.name << " against " << c.pattern;
    }
}

// --- name_compare -----------------------------------------------------------------

int sign(int v) { return (v > 0) - (v < 0); }

TEST(NameCompare, ProgramOrder) {
    // The dot ranks as a blank: after the end of a name, before any character;
    // a blank of a long name comes right after it, and is no dot.
    const std::vector<std::string> order = {"A", "A.B", "A.B B", "A.C", "A B", "A B.A", "A!", "A-B", "AB"};
    for (size_t i = 0; i < order.size(); ++i) {
        for (size_t j = 0; j < order.size(); ++j) {
            int expected = sign(static_cast<int>(i) - static_cast<int>(j));
            EXPECT_EQ(sign(name_compare(order[i].c_str(), order[j].c_str())), expected)
                << order[i] << " against " << order[j];
        }
    }
}

TEST(NameCompare, ShiftJisSecondBytes) {
    struct {
        const char *a, *b;
        int sign;
    } cases[] = {
        {"\x82.", "\x82!", 1},        // a second byte "." is a plain byte, not a blank
        {"\x82!", "\x82.", -1},
        {"\x82\x40", "\x82", 1},      // a name that goes on sorts last
        {"\x82\x9F", "\x82\xA0", -1},  // unsigned bytes
        {"\x82\xA0X", "\x82\xA0.X", 1},  // after the character the dot ranks again
        {"\xE0\x40", "\xE0\x40", 0},
    };
    for (const auto &c : cases) EXPECT_EQ(sign(name_compare(c.a, c.b)), c.sign) << c.a << " against " << c.b;
}

}  // namespace
