// Names that are not 8.3 (long, with blanks, only case apart, UTF-8, bytes
// of no character set): each pair of files meets by its stable short name,
// and a listing of them reads back as the same tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "processes.h"
#include "robust_runs.h"
#include "run.h"
#include "tree_fixtures.h"

namespace {

using namespace robust;
using robust::run;
using test::expect_run;

TEST(RobustNames, PairByTheirStableShortNames) {
    test::temp_dir tmp;
    const struct {
        std::string host, dos;
    } names[] = {
        {"my long file.text", "MYL~B5PS.TEX"},
        {"with space.txt", "WIT~Q1GH.TXT"},
        {"  lead.txt", "LEA~76DD.TXT"},
        {"trail.", "TRA~ISUV"},
        {"a.b.c", "AB~KL8F.C"},
        {"x", "X"},
        // Only case tells these apart; the clean one first in byte order
        // keeps the plain name.
        {"README.TXT", "README.TXT"},
        {"Readme.txt", "REA~IOYP.TXT"},
        {"readme.txt", "REA~LBGH.TXT"},
        // UTF-8: short enough to stay, too long, and a lead byte that would
        // swallow a character; a line feed and a backslash in a name.
        {"\xc3\xa4" "b.txt", "\xc3\xa4" "B.TXT"},
        {"\xc3\xbc" "n\xc3\xaf" "c\xc3\xb8" "d\xc3\xa9" "-long.txt", "NCD~IL9Z.TXT"},
        {"\xef\xbd\xb6\xef\xbe\x85.txt", "_~7VOH.TXT"},
        {"\x81\x5c.txt", "_~SJZA.TXT"},
        {"new\nline.txt", "NEW~FXA5.TXT"},
        {"back\\slash.txt", "BAC~QXH5.TXT"},
        {"\xff\xfe.bin", "\xff\xfe.BIN"},
    };
    for (const auto &n : names) {
        test::make_file(tmp / "one/" + n.host, "x");
        test::make_file(tmp / "two/" + n.host, n.host == "my long file.text" || n.host == "readme.txt" ? "changed" : "x");
    }
    expect_run(run({"C:one", "C:two"}, tmp.path()), 0,
               head_0() + sub_0("ONE") + pair("MYL~B5PS.TEX", 1, 7) + pair("REA~LBGH.TXT", 1, 7) + foot_0(2, 0, 0));

    // The listing holds one line per file, in byte order of the short
    // names, and matches the tree again on the next run.
    std::vector<std::string> sorted;
    for (const auto &n : names) sorted.push_back(n.dos);
    std::sort(sorted.begin(), sorted.end(), [](const std::string &a, const std::string &b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        });
    });
    std::string listing = "#dir C:ONE\\  <now>\n\nC:ONE\\\n";
    for (const auto &dos : sorted) listing += listing_line("ONE", dos);
    expect_run(run({"-out=names.lst", "C:one"}, tmp.path()), 0, "");
    EXPECT_EQ(test::mask_now(test::read_file(tmp / "names.lst")), listing);
    const std::string head = "#dir C:ONE\\  <now>\n";
    expect_run(run({"-in=names.lst", "C:one"}, tmp.path()), 64, std::string(separator_line) + "- " + head + "+ " + head);
}

}  // namespace
