// The shipped mode json: one JSON object a line for every difference, read
// back by programs (python's json module and jq) on a tree of names that
// hold quotes, backslashes, line feeds, control bytes and bytes that are
// not UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "processes.h"
#include "tree_fixtures.h"

namespace {

#ifndef _WIN32

const char when[] = "2024-03-01 10:00:00";
const char iso[] = "\"2024-03-01T10:00:00+00:00\"";

// A record as the mode writes it; an empty size is the side that lacks
// the file.
std::string record(const std::string &kind, const std::string &json_path, const std::string &size_1,
                   const std::string &size_2) {
    auto side = [](const std::string &size) {
        return size.empty() ? std::string("null") : size;
    };
    return "{\"kind\":\"" + kind + "\",\"path\":" + json_path + ",\"size_1\":" + side(size_1) +
           ",\"time_1\":" + (size_1.empty() ? "null" : iso) + ",\"size_2\":" + side(size_2) +
           ",\"time_2\":" + (size_2.empty() ? "null" : iso) + "}\n";
}

std::string hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 0x0F];
    }
    return text;
}

class JsonReport : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto &[path, text] : std::vector<std::pair<std::string, std::string>>{
                 {"old/quote\"q", "1"},
                 {"old/back\\slash", "1"},
                 {"old/line\nfeed", "1"},
                 {"old/\x01" "bell\x07", "1"},
                 {"old/\xff\xfe latin", "1"},
                 {"new/\xc3\xbcml\xc3\xa4ut \xe2\x82\xac", "22"},
                 {"old/Sub Dir/changed", "1"},
                 {"new/Sub Dir/changed", "333"},
                 {"old/same", "1"},
                 {"new/same", "1"},
             })
            test::make_file(dir / path, text, when);
    }

    // Runs a shell command line in the tree's directory, the built program
    // as "$0".
    test::run_result shell(const std::string &line) {
        return test::run_program("/bin/sh", {"-c", line, TRALVIK_BINARY}, dir.path());
    }

    test::temp_dir dir;
};

// Each name as the report writes it, as python reads its bytes back (hex)
// and as jq shows it (a byte that is not UTF-8 becomes U+FFFD there).
struct expected_name {
    std::string kind, json, bytes, jq, size_1, size_2;
};

const expected_name names[] = {
    {"only_in_1", "\"\\u0001bell\\u0007\"", "\x01" "bell\x07", "\"\\u0001bell\\u0007\"", "1", ""},
    {"only_in_1", "\"back\\\\slash\"", "back\\slash", "\"back\\\\slash\"", "1", ""},
    {"only_in_1", "\"line\\nfeed\"", "line\nfeed", "\"line\\nfeed\"", "1", ""},
    {"only_in_1", "\"quote\\\"q\"", "quote\"q", "\"quote\\\"q\"", "1", ""},
    {"only_in_1", "\"\\udcff\\udcfe latin\"", "\xff\xfe latin", "\"\xef\xbf\xbd\xef\xbf\xbd latin\"", "1", ""},
    {"only_in_2", "\"\xc3\xbcml\xc3\xa4ut \xe2\x82\xac\"", "\xc3\xbcml\xc3\xa4ut \xe2\x82\xac",
     "\"\xc3\xbcml\xc3\xa4ut \xe2\x82\xac\"", "", "2"},
    // The path has the host's separator between its names.
    {"changed", "\"Sub Dir/changed\"", "Sub Dir/changed", "\"Sub Dir/changed\"", "1", "3"},
};

TEST_F(JsonReport, OneObjectALineThatPythonAndJqReadBack) {
    std::string out, from_python, from_jq;
    for (const expected_name &n : names) {
        out += record(n.kind, n.json, n.size_1, n.size_2);
        auto python_side = [](const std::string &size) {
            return size.empty() ? std::string("None|None") : size + "|2024-03-01T10:00:00+00:00";
        };
        from_python += n.kind + "|" + hex(n.bytes) + "|" + python_side(n.size_1) + "|" + python_side(n.size_2) + "\n";
        auto jq_side = [](const std::string &size) {
            return size.empty() ? std::string("null|null") : size + "|2024-03-01T10:00:00+00:00";
        };
        from_jq += n.kind + "|" + n.jq + "|" + jq_side(n.size_1) + "|" + jq_side(n.size_2) + "\n";
    }
    test::expect_run(shell("exec \"$0\" -=json C:old C:new"), 0, out);

    // python's json module, strict: a raw control byte in a string would be
    // refused. os.fsencode gives back the name's bytes.
    const std::string python =
        "\"$0\" -=json C:old C:new | python3 -c '\n"
        "import json, os, sys\n"
        "for line in sys.stdin:\n"
        "    r = json.loads(line)\n"
        "    print(r[\"kind\"], os.fsencode(r[\"path\"]).hex(), r[\"size_1\"], r[\"time_1\"], r[\"size_2\"],\n"
        "          r[\"time_2\"], sep=\"|\")\n"
        "'";
    test::expect_run(shell(python), 0, from_python);

    const std::string jq =
        "\"$0\" -=json C:old C:new | "
        "jq -r '[.kind, (.path | tojson), .size_1, .time_1, .size_2, .time_2] | map(tostring) | join(\"|\")'";
    test::expect_run(shell(jq), 0, from_jq);
}

// The time stamps carry the offset from UTC that the local time had then:
// winter and summer time in a zone with daylight saving.
TEST_F(JsonReport, TimesInTheLocalZoneWithTheirOffset) {
    test::temp_dir zone;
    test::make_file(zone / "a/winter", "1", "2024-01-15 09:30:00");
    test::make_file(zone / "a/summer", "1", "2024-07-15 09:30:00");
    // 02:30 local time twice on the night summer time ends: the offset
    // tells the two apart.
    test::make_file(zone / "a/twice_1", "1", "2024-10-27 00:30:00");
    test::make_file(zone / "a/twice_2", "1", "2024-10-27 01:30:00");
    const std::string line = "TZ='CET-1CEST,M3.5.0,M10.5.0/3' exec \"$0\" -=json C:a C:b";
    test::expect_run(test::run_program("/bin/sh", {"-c", line, TRALVIK_BINARY}, zone.path()), 0,
                     "{\"kind\":\"only_in_1\",\"path\":\"summer\",\"size_1\":1,"
                     "\"time_1\":\"2024-07-15T11:30:00+02:00\",\"size_2\":null,\"time_2\":null}\n"
                     "{\"kind\":\"only_in_1\",\"path\":\"twice_1\",\"size_1\":1,"
                     "\"time_1\":\"2024-10-27T02:30:00+02:00\",\"size_2\":null,\"time_2\":null}\n"
                     "{\"kind\":\"only_in_1\",\"path\":\"twice_2\",\"size_1\":1,"
                     "\"time_1\":\"2024-10-27T02:30:00+01:00\",\"size_2\":null,\"time_2\":null}\n"
                     "{\"kind\":\"only_in_1\",\"path\":\"winter\",\"size_1\":1,"
                     "\"time_1\":\"2024-01-15T10:30:00+01:00\",\"size_2\":null,\"time_2\":null}\n");
}

#endif

}  // namespace
