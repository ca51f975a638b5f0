// Names as reports and listings show them: ordinary names unchanged, the
// backslash and the control bytes escaped, and every name read back to its
// own bytes.
#include <gtest/gtest.h>

#include <string>

#include "platform.h"

namespace {

TEST(NameEscapes, ShownForms) {
    struct {
        std::string name, shown;
    } const cases[] = {
        {"plain.txt", "plain.txt"},
        {" blanks  at both ends ", " blanks  at both ends "},
        {"\xc3\xbc" "ml\xc3\xa4ut", "\xc3\xbc" "ml\xc3\xa4ut"},  // UTF-8 as it is
        {"bad\xff\xfe", "bad\xff\xfe"},                       // and bytes that are not UTF-8
        {"a\\b", "a\\\\b"},
        {"line\nfeed", "line\\nfeed"},
        {"tab\t", "tab\\t"},
        {"\x01\x1f\x7f", "\\001\\037\\177"},
        {"cr\r", "cr\\015"},
        {"\\n", "\\\\n"},  // a backslash before an n is no line feed
    };
    for (const auto &c : cases) {
        EXPECT_EQ(name_has_escapes(c.name), c.name != c.shown) << c.shown;
        EXPECT_EQ(encoded_name(c.name), c.shown);
        std::string back;
        decode_names(c.shown, back);
        EXPECT_EQ(back, c.name) << c.shown;
    }
}

TEST(NameEscapes, EveryByteComesBack) {
    std::string all;
    for (int c = 1; c < 256; ++c)
        if (c != '/') all += static_cast<char>(c);
    const std::string shown = encoded_name(all);
    for (char c : shown) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << int(c);
    std::string back;
    decode_names(shown + "/" + shown, back);
    EXPECT_EQ(back, all + "/" + all);
}

// A path typed by hand keeps a backslash that starts no escape, and no
// escape makes a "/" or a zero byte.
TEST(NameEscapes, BackslashesThatStartNoEscape) {
    struct {
        std::string text, bytes;
    } const cases[] = {
        {"a\\q", "a\\q"}, {"end\\", "end\\"}, {"\\057", "\\057"}, {"\\000", "\\000"}, {"\\400", "\\400"},
        {"\\12", "\\12"}, {"\\0123", "\n3"},
    };
    for (const auto &c : cases) {
        std::string back;
        decode_names(c.text, back);
        EXPECT_EQ(back, c.bytes) << c.text;
    }
}

}  // namespace
