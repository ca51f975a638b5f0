// 8.3 names of host names: clean names, mangled names and their
// uniqueness within one directory.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform.h"

namespace {

// The mangled name worked out here on its own, so a fault in the host
// layer's hash or digits cannot hide behind the same code.
std::string expected_mangled(const std::string &host, int k = 0) {
    uint32_t h = 2166136261u;
    auto mix = [&h](unsigned char c) {
        h ^= c;
        h *= 16777619u;
    };
    for (unsigned char c : host) mix(c);
    if (k > 0) mix(static_cast<unsigned char>(k));
    uint32_t v = h % (36u * 36u * 36u * 36u);
    const char *digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string hash(4, '0');
    for (int i = 3; i >= 0; --i, v /= 36) hash[static_cast<size_t>(i)] = digits[v % 36];

    auto kept = [](const std::string &part) {
        std::string out;
        for (unsigned char c : part) {
            if (out.size() == 3) break;
            if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
            if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += static_cast<char>(c);
        }
        return out;
    };
    size_t dot = host.rfind('.');
    std::string base = kept(dot == std::string::npos ? host : host.substr(0, dot));
    std::string ext = dot == std::string::npos ? "" : kept(host.substr(dot + 1));
    return (base.empty() ? "_" : base) + "~" + hash + (ext.empty() ? "" : "." + ext);
}

std::string dos_name(const std::string &host) { return dos_names({host})[0]; }

TEST(ShortNames, OneLiteralMangledName) {
    // FNV-1a of "my long file.text" is 0xEA4B95B0; mod 36^4 that is B5PS.
    EXPECT_EQ(dos_name("my long file.text"), "MYL~B5PS.TEX");
    EXPECT_EQ(expected_mangled("my long file.text"), "MYL~B5PS.TEX");
}

TEST(ShortNames, CleanAndMangled) {
    struct name_case {
        const char *host;
        const char *dos;  // null: mangled
    } const cases[] = {
        {"readme.txt", "README.TXT"},
        {"A", "A"},
        {"abcdefgh.abc", "ABCDEFGH.ABC"},
        {"!#$%&'()", "!#$%&'()"},
        {"-@^_`{}~.x1", "-@^_`{}~.X1"},
        {"\x82\xA0.txt", "\x82\xA0.TXT"},              // a Shift-JIS character
        {"\x82" "ab", "\x82" "aB"},                    // its second byte stays as it is
        {"caf\xC3\xA9.txt", "CAF\xC3\xA9.TXT"},        // UTF-8 within 8+3 bytes
        {"\xA0\xDF", "\xA0\xDF"},                      // single bytes from 0x80 up
        {"abcdefg\x82\xA0", nullptr},                  // a character crossing the 8th byte
        {"\x83\x5C.txt", nullptr},                     // second byte is a backslash
        // Second bytes: only 0x40-0x7E and 0x80-0xFC make a character, so
        // a name never brings a line break, a Ctrl-Z or a blank into a
        // listing line.
        {"\x81\x40", "\x81\x40"},
        {"\x9F\x7E", "\x9F\x7E"},
        {"\xE0\x80.a", "\xE0\x80.A"},
        {"\xFC\xFC", "\xFC\xFC"},
        {"\x81\n", nullptr},
        {"\x81\x1A", nullptr},
        {"\x81 ", nullptr},
        {"a\x81\tb", nullptr},
        {"\x81\x01", nullptr},
        {"\x81\x3F", nullptr},
        {"\x81\x7F", nullptr},
        {"\x81\xFD", nullptr},
        {"\x81\xFF", nullptr},
        {"ab\x82.txt", nullptr},                       // lead byte swallowing the dot
        {"abc\x82", nullptr},                          // lead byte last
        {"a.b\x82", nullptr},                          // lead byte last in the extension
        {"abcdefghi.txt", nullptr},                    // base of 9
        {"a.text", nullptr},                           // extension of 4
        {"a.b.c", nullptr},                            // a second dot
        {".profile", nullptr},                         // empty base
        {"name.", nullptr},                            // empty extension
        {"my file", nullptr},                          // a blank
        {"a+b", nullptr},                              // not a DOS character
        {"back\\sl", nullptr},                         // a backslash
        {"...", nullptr},                              // nothing kept: "_", no extension
        {"x.\xE3\x81\x82", nullptr},                   // extension keeps nothing
    };
    for (const name_case &c : cases) {
        std::string want = c.dos ? c.dos : expected_mangled(c.host);
        EXPECT_EQ(dos_name(c.host), want) << c.host;
        EXPECT_EQ(dos_name(c.host).find('\\'), std::string::npos) << c.host;
        for (unsigned char b : dos_name(c.host)) EXPECT_GT(b, ' ') << c.host;  // one field of one line
    }
}

TEST(ShortNames, CaseCollisionKeepsTheFirstInByteOrder) {
    // Whatever order the host gives, README.TXT comes first in byte order.
    for (const auto &names : {std::vector<std::string>{"README.TXT", "readme.txt"},
                              std::vector<std::string>{"readme.txt", "README.TXT"}}) {
        std::vector<std::string> dos = dos_names(names);
        for (size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(dos[i], names[i] == "README.TXT" ? "README.TXT" : "REA~LBGH.TXT");
    }
    EXPECT_EQ(expected_mangled("readme.txt"), "REA~LBGH.TXT");
}

TEST(ShortNames, CleanNameTakenByNoMangledName) {
    // Clean names go first: a file already called like a mangled name
    // keeps it, and the long name moves on to k = 1 and then k = 2.
    std::string h0 = expected_mangled("my long file.text", 0);
    std::string h1 = expected_mangled("my long file.text", 1);
    std::string h2 = expected_mangled("my long file.text", 2);
    std::vector<std::string> dos = dos_names({"my long file.text", h0, h1});
    EXPECT_EQ(dos[0], h2);
    EXPECT_EQ(dos[1], h0);
    EXPECT_EQ(dos[2], h1);
}

TEST(ShortNames, MangledCollisionTakesK1) {
    // Two long names of the same shape whose hashes meet: the first in
    // byte order keeps its name, the second hashes again with k = 1.
    std::unordered_map<std::string, std::string> seen;
    std::string first, second;
    for (int i = 0; i < 200000 && second.empty(); ++i) {
        std::string host = "collide " + std::to_string(i) + ".data";
        auto [it, fresh] = seen.emplace(expected_mangled(host), host);
        if (!fresh) {
            first = std::min(it->second, host);
            second = std::max(it->second, host);
        }
    }
    ASSERT_FALSE(second.empty());
    std::vector<std::string> dos = dos_names({second, first});
    EXPECT_EQ(dos[1], expected_mangled(first));
    EXPECT_EQ(dos[0], expected_mangled(second, 1));
    EXPECT_NE(dos[0], dos[1]);
}

TEST(ShortNames, UniqueAndStable) {
    std::vector<std::string> names;
    for (int i = 0; i < 3000; ++i) names.push_back("some long name " + std::to_string(i % 1000) + (i < 1000 ? ".txt" : i < 2000 ? ".TXT" : ""));
    std::vector<std::string> dos = dos_names(names);
    std::set<std::string> unique(dos.begin(), dos.end());
    EXPECT_EQ(unique.size(), names.size());
    std::vector<std::string> reversed(names.rbegin(), names.rend());
    std::vector<std::string> dos_reversed = dos_names(reversed);
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(dos_reversed[names.size() - 1 - i], dos[i]);
}

}  // namespace
