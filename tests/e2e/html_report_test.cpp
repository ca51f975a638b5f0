// The shipped mode html: a page rendered by a real browser (headless
// Chromium), read back from the document the browser built, on a tree pair
// whose names hold markup characters, quotes, a line feed, bytes that are
// not UTF-8 and UTF-8.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "processes.h"
#include "tree_fixtures.h"

namespace {

#ifndef _WIN32

const char when[] = "2024-03-01 10:00:00";
const char shown_time[] = "2024-03-01  10:00:00";

// One row of the tree as the browser holds it.
struct row {
    std::string kind;   // the row's class: only_in_1, only_in_2, changed; "dir" for a folder
    std::vector<std::string> cells;  // their text
    bool hidden;        // by itself or by its folder
    bool operator==(const row &) const = default;
};

std::ostream &operator<<(std::ostream &out, const row &r) {
    out << "\n" << r.kind << (r.hidden ? " hidden" : "");
    for (const std::string &cell : r.cells) out << " [" << cell << "]";
    return out;
}

// The text of serialized markup: the references a browser writes back.
std::string text_of(std::string markup) {
    std::string text;
    for (size_t i = 0; i < markup.size(); ++i) {
        if (markup[i] == '<') {  // an element inside the cell (the folder's button)
            i = markup.find('>', i);
            if (i == std::string::npos) break;
            continue;
        }
        if (markup[i] == '&') {
            static const std::pair<const char *, const char *> references[] = {
                {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&nbsp;", "\xc2\xa0"}};
            bool known = false;
            for (const auto &[name, value] : references)
                if (markup.compare(i, std::char_traits<char>::length(name), name) == 0) {
                    text += value;
                    i += std::char_traits<char>::length(name) - 1;
                    known = true;
                    break;
                }
            if (known) continue;
        }
        text += markup[i];
    }
    return text;
}

// The rows of the table, in order, from the document as --dump-dom gives
// it: Chromium writes every element with its end tag and its attributes
// in the order of the source.
std::vector<row> rows_of(const std::string &dom) {
    std::vector<row> rows;
    bool folder_hidden = false;
    for (size_t at = dom.find("<t"); at != std::string::npos; at = dom.find("<t", at + 1)) {
        if (dom.compare(at, 6, "<tbody") == 0) {
            const std::string tag = dom.substr(at, dom.find('>', at) - at);
            folder_hidden = tag.find(" hidden=\"\"") != std::string::npos;
            continue;
        }
        if (dom.compare(at, 11, "<tr class=\"") != 0) continue;
        size_t kind_end = dom.find('"', at + 11);
        size_t end = dom.find("</tr>", at);
        if (kind_end == std::string::npos || end == std::string::npos) break;
        row r{dom.substr(at + 11, kind_end - at - 11), {}, folder_hidden};
        if (dom.compare(kind_end, 12, "\" hidden=\"\">") == 0) r.hidden = true;
        size_t cell = dom.find('>', kind_end) + 1;
        while (cell < end) {
            size_t open = dom.find("<t", cell);
            if (open >= end) break;
            size_t first = dom.find('>', open) + 1;
            size_t close = dom.find(dom.compare(open, 3, "<th") == 0 ? "</th>" : "</td>", first);
            r.cells.push_back(text_of(dom.substr(first, close - first)));
            cell = close + 5;
        }
        rows.push_back(r);
        at = end;
    }
    return rows;
}

// The part of the document between the header's tags.
std::string header_of(const std::string &dom) {
    size_t first = dom.find("<header>"), last = dom.find("</header>");
    if (first == std::string::npos || last == std::string::npos) return "";
    return dom.substr(first, last - first);
}

class HtmlReport : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto &[path, text] : std::vector<std::pair<std::string, std::string>>{
                 {"old/a<b&c", "1"},
                 {"old/quote\"q'", "1"},
                 {"old/line\nfeed", "1"},
                 {"old/\xff\xfe latin", "1"},
                 {"new/\xc3\xbcml\xc3\xa4ut \xe2\x82\xac", "22"},
                 {"new/extra/f", "1"},
                 {"old/Sub Dir/changed", "1"},
                 {"new/Sub Dir/changed", "333"},
                 {"old/same", "1"},
                 {"new/same", "1"},
             })
            test::make_file(dir / path, text, when);
        for (const char *folder : {"old", "new", "new/extra", "old/Sub Dir", "new/Sub Dir"})
            test::set_time(dir / folder, when);
    }

    // The document Chromium builds from the page (the script run), the
    // address ending in `fragment`; empty when no browser can run here,
    // with the reason in `why`.
    std::string render(const std::string &fragment, std::string &why) {
        return render_page("report.html" + fragment, {}, why);
    }

    // The same for any page of the directory, with more browser flags.
    std::string render_page(const std::string &page, const std::vector<std::string> &flags, std::string &why) {
        test::run_result where = test::run_program("/bin/sh", {"-c", "command -v chromium"});
        if (where.code != 0) {
            why = "no chromium to render the page (Debian package chromium)";
            return "";
        }
        std::string browser = where.out.substr(0, where.out.find('\n'));
        // The sandbox cannot start as root or in many containers, and a
        // profile of its own keeps the run from the user's.
        std::vector<std::string> args = {"-c", "exec timeout 120 \"$0\" \"$@\" 2>/dev/null", browser,
                                         "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                         "--user-data-dir=" + (dir / "profile")};
        args.insert(args.end(), flags.begin(), flags.end());
        args.insert(args.end(), {"--dump-dom", "file://" + (dir / page)});
        test::run_result r = test::run_program("/bin/sh", args, dir.path());
        if (r.code != 0 || r.out.find("</html>") == std::string::npos) {
            why = "chromium cannot run here (exit " + std::to_string(r.code) + ")";
            return "";
        }
        return r.out;
    }

    test::temp_dir dir;
};

row entry(const std::string &kind, const std::string &name, const std::string &size_1, const std::string &size_2,
          bool hidden = false) {
    const std::string words = kind == "only_in_1" ? "only in dir_1" : kind == "only_in_2" ? "only in dir_2" : kind;
    return row{kind,
               {words, name, size_1, kind == "only_in_2" ? "" : shown_time, size_2,
                kind == "only_in_1" ? "" : shown_time},
               hidden};
}

row folder(const std::string &path, bool hidden = false) { return row{"dir", {path}, hidden}; }

// Every difference, in the walk's order: a folder for each directory in
// which something differs ("." for the roots), then its entries.
std::vector<row> every_row(const std::vector<std::string> &shown = {}) {
    std::vector<row> rows = {
        folder("."),
        // Names as a report writes them: a line feed encoded, a byte that is
        // not UTF-8 as its octal value; the markup characters as they are.
        entry("only_in_1", "a<b&c", "1", ""),
        entry("only_in_1", "line\\nfeed", "1", ""),
        entry("only_in_1", "quote\"q'", "1", ""),
        entry("only_in_1", "\\377\\376 latin", "1", ""),
        entry("only_in_2", "extra/", "", ""),
        entry("only_in_2", "\xc3\xbcml\xc3\xa4ut \xe2\x82\xac", "", "2"),
        folder("Sub Dir/"),
        entry("changed", "changed", "1", "3"),
        folder("extra/"),
        entry("only_in_2", "f", "", "1"),
    };
    if (shown.empty()) return rows;
    // A filter hides the other entries, and a folder with none shown.
    const std::string *folder_path = nullptr;
    for (row &r : rows) {
        if (r.kind == "dir") {
            folder_path = &r.cells[0];
            continue;
        }
        const std::string path = (*folder_path == "." ? "" : *folder_path) + r.cells[1];
        r.hidden = std::find(shown.begin(), shown.end(), path) == shown.end();
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].kind != "dir") continue;
        bool any = false;
        for (size_t k = i + 1; k < rows.size() && rows[k].kind != "dir"; ++k) any = any || !rows[k].hidden;
        rows[i].hidden = !any;
        for (size_t k = i + 1; k < rows.size() && rows[k].kind != "dir"; ++k) rows[k].hidden = rows[k].hidden || !any;
    }
    return rows;
}

TEST_F(HtmlReport, OnePageWholeInItselfThatNoNameBreaks) {
    test::expect_run(test::run_tralvik({"-=html", "-out=report.html", "old", "new"}, dir.path()), 0, "");
    const std::string page = test::read_file(dir / "report.html");
    EXPECT_EQ(page.rfind("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n", 0), 0u)
        << page.substr(0, 200);
    EXPECT_EQ(page.substr(page.size() - 16), "</body>\n</html>\n");
    // Nothing is fetched: no address anywhere for the browser to load.
    for (const char *fetch : {"src=", "href=", "url(", "@import", "http", "fetch("})
        EXPECT_EQ(page.find(fetch), std::string::npos) << fetch;

    std::string why;
    const std::string dom = render("", why);
    if (dom.empty()) GTEST_SKIP() << why;
    EXPECT_EQ(rows_of(dom), every_row()) << dom;
    // The head: the roots, the time of the run, the counts of each kind
    // (put there by the page's script, as the foot knows them).
    const std::string header = header_of(dom);
    EXPECT_NE(header.find("Comparison of <code>old/</code> (dir_1) with <code>new/</code> (dir_2)"),
              std::string::npos) << header;
    EXPECT_NE(header.find("<p>Made <time>"), std::string::npos) << header;
    EXPECT_NE(header.find("<dl class=\"counts\">\n"
                          "<div><dt class=\"only_in_1\">only in dir_1</dt><dd>4</dd></div>\n"
                          "<div><dt class=\"only_in_2\">only in dir_2</dt><dd>3</dd></div>\n"
                          "<div><dt class=\"changed\">changed</dt><dd>1</dd></div>\n"
                          "</dl>"),
              std::string::npos) << header;
    EXPECT_EQ(dom.find("No differences."), std::string::npos);
}

// report.html#filter=TEXT applies the filter of the box: the rows whose path
// from the roots holds the text, in any case; percent escapes decoded.
TEST_F(HtmlReport, TheFilterInTheAddressShowsOnlyTheMatchingRows) {
    test::expect_run(test::run_tralvik({"-=html", "-out=report.html", "old", "new"}, dir.path()), 0, "");
    const struct {
        const char *fragment;
        std::vector<std::string> shown;  // paths from the roots
        const char *note;
    } cases[] = {
        {"#filter=%3Cb%26", {"a<b&c"}, "1 of 8 rows shown"},
        // A folder's path counts: the directory entry and what it holds.
        {"#filter=EXTRA", {"extra/", "extra/f"}, "2 of 8 rows shown"},
        {"#filter=ir/ch", {"Sub Dir/changed"}, "1 of 8 rows shown"},
        {"#filter=%", {}, "0 of 8 rows shown"},  // not percent-encoded: the text as it is
    };
    for (const auto &c : cases) {
        std::string why;
        const std::string dom = render(c.fragment, why);
        if (dom.empty()) GTEST_SKIP() << why;
        std::vector<row> expected = every_row(c.shown.empty() ? std::vector<std::string>{"(none)"} : c.shown);
        EXPECT_EQ(rows_of(dom), expected) << c.fragment;
        EXPECT_NE(header_of(dom).find(std::string("<output>") + c.note + "</output>"), std::string::npos)
            << c.fragment << "\n" << header_of(dom);
    }
}

// A page that holds `report` in a frame and runs `steps` on it once it is
// loaded (file pages may read each other only with the browser's flag
// given): fold(path) clicks a folder, type(text) types into the box, and
// note(what) writes the names of the rows on the screen after it.
std::string steps_page(const std::string &report, const std::string &steps) {
    return R"(<!DOCTYPE html>
<iframe src=")" + report + R"("></iframe><pre id="steps"></pre>
<script>
const frame = document.querySelector("iframe");
frame.addEventListener("load", () => {
  const page = frame.contentDocument, steps = [];
  const note = (what) => steps.push(what + ": " + Array.from(page.querySelectorAll("tbody tr"))
      .filter((row) => row.getClientRects().length > 0)
      .map((row) => row.cells[row.cells.length > 1 ? 1 : 0].textContent).join("|"));
  const fold = (path) => Array.from(page.querySelectorAll("tr.dir button"))
      .find((button) => button.textContent === path).click();
  const type = (text) => {
    const box = page.querySelector(".find input");
    box.value = text;
    box.dispatchEvent(new Event("input"));
  };
)" + steps + R"(
  document.getElementById("steps").textContent = steps.join("\n");
});
</script>
)";
}

// The text the steps page wrote.
std::string steps_of(const std::string &dom) {
    const size_t first = dom.find("<pre id=\"steps\">"), last = dom.find("</pre>");
    if (first == std::string::npos || last == std::string::npos || last < first) return dom;
    return dom.substr(first + 16, last - first - 16);
}

// With digests, a file only in dir_1 and one only in dir_2 of the same
// contents are one row, where the file is now, telling where it was.
TEST_F(HtmlReport, AFileMovedIsOneRowWhereItIsNow) {
    test::make_file(dir / "m1/sub/x.txt", "hello", when);
    test::make_file(dir / "m2/other/y.txt", "hello", when);
    for (const char *folder : {"m1", "m2", "m1/sub", "m2/other"}) test::set_time(dir / folder, when);
    test::expect_run(
        test::run_tralvik({"-=html", "-digest=xxh128", "-cmp_dif=+", "-out=moved.html", "m1", "m2"}, dir.path()), 0,
        "");
    std::string why;
    const std::string dom = render_page("moved.html", {}, why);
    if (dom.empty()) GTEST_SKIP() << why;
    const std::vector<row> expected = {
        folder("."),
        entry("only_in_1", "sub/", "", ""),
        entry("only_in_2", "other/", "", ""),
        folder("other/"),
        row{"moved", {"moved", "y.txt from sub/x.txt", "5", shown_time, "5", shown_time}, false},
    };
    EXPECT_EQ(rows_of(dom), expected);
    EXPECT_NE(header_of(dom).find("<div><dt class=\"changed\">changed</dt><dd>0</dd></div>\n"
                                  "<div><dt class=\"moved\">moved</dt><dd>1</dd></div>\n</dl>"),
              std::string::npos) << header_of(dom);
}

// Clicks and typing, done by a page of the test that holds the report in a
// frame (file pages may read each other only with the flag given): after
// each step, the names of the rows on the screen.
TEST_F(HtmlReport, FoldersFoldWithTheFoldersBelowThemAndTheBoxFilters) {
    test::expect_run(test::run_tralvik({"-=html", "-out=report.html", "old", "new"}, dir.path()), 0, "");
    test::make_file(dir / "steps.html", steps_page("report.html", R"(
  fold("Sub Dir/");
  note("Sub Dir/ folded");
  fold(".");
  note("the roots folded");
  fold(".");
  note("the roots open");
  type("LINE");
  note("LINE typed");
  type("");
  note("the box emptied");
)"));
    std::string why;
    const std::string dom = render_page("steps.html", {"--allow-file-access-from-files"}, why);
    if (dom.empty()) GTEST_SKIP() << why;
    const std::string all = ".|a&lt;b&amp;c|line\\nfeed|quote\"q'|\\377\\376 latin|extra/|\xc3\xbcml\xc3\xa4ut \xe2\x82\xac|";
    EXPECT_EQ(steps_of(dom),
              "Sub Dir/ folded: " + all + "Sub Dir/|extra/|f\n"
              "the roots folded: .\n"
              "the roots open: " + all + "Sub Dir/|extra/|f\n"
              "LINE typed: .|line\\nfeed\n"
              "the box emptied: " + all + "Sub Dir/|extra/|f");
}

// A folder of many entries comes in parts laid out on their own; it folds
// and filters as one.
TEST_F(HtmlReport, AFolderOfManyEntriesFoldsAndFiltersAsOne) {
    std::string names;
    for (int i = 0; i < 1100; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%04d", i);
        test::make_file(dir / (std::string("big1/many/") + name), "1", when);
        names += std::string("|") + name;
    }
    test::make_file(dir / "big1/zz/last", "1", when);
    test::make_dir(dir / "big2/many", when);
    test::make_dir(dir / "big2/zz", when);
    for (const char *folder : {"big1", "big2", "big1/many", "big1/zz"}) test::set_time(dir / folder, when);
    test::expect_run(test::run_tralvik({"-=html", "-out=many.html", "big1", "big2"}, dir.path()), 0, "");
    const std::string page = test::read_file(dir / "many.html");
    size_t parts = 0;
    for (size_t at = page.find("<tbody class=\"more\">"); at != std::string::npos;
         at = page.find("<tbody class=\"more\">", at + 1))
        ++parts;
    EXPECT_EQ(parts, 2u);  // from f0511 and from f1023 on
    test::make_file(dir / "steps.html", steps_page("many.html", R"(
  note("open");
  fold("many/");
  note("many/ folded");
  type("F1098");
  note("F1098 typed");
  fold("many/");
  note("many/ open");
  type("");
  note("the box emptied");
)"));
    std::string why;
    const std::string dom = render_page("steps.html", {"--allow-file-access-from-files"}, why);
    if (dom.empty()) GTEST_SKIP() << why;
    const std::string all = "many/" + names + "|zz/|last";
    EXPECT_EQ(steps_of(dom), "open: " + all + "\n"
                             "many/ folded: many/|zz/|last\n"
                             "F1098 typed: many/\n"
                             "many/ open: many/|f1098\n"
                             "the box emptied: " + all);
}

// Trees that agree: the page says so, with its counts at 0.
TEST(HtmlReportEmpty, TreesThatAgreeSayNoDifferences) {
    test::temp_dir dir;
    test::make_file(dir / "old/same", "1", when);
    test::make_file(dir / "new/same", "1", when);
    test::run_result r = test::run_tralvik({"-=html", "old", "new"}, dir.path());
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    // The markup between the style and the script, whole.
    const std::string page = test::mask_now(r.out);
    const size_t from = page.find("</head>\n"), to = page.find("<script>\n");
    ASSERT_LT(from, to) << page;
    EXPECT_EQ(page.substr(from, to - from),
              "</head>\n<body>\n<header>\n"
              "<h1>Comparison of <code>old/</code> (dir_1) with <code>new/</code> (dir_2)</h1>\n"
              "<p>Made <time><now></time></p>\n"
              "<p class=\"find\"><input type=\"search\" placeholder=\"Show the paths that hold ...\" "
              "aria-label=\"Filter by path\"><output></output></p>\n"
              "</header>\n<table class=\"tree\">\n"
              "<thead><tr><th>Kind<th>Name<th>Size (dir_1)<th>Time (dir_1)<th>Size (dir_2)<th>Time (dir_2)</tr>"
              "</thead>\n</table>\n<p>No differences.</p>\n<dl class=\"counts\">\n"
              "<div><dt class=\"only_in_1\">only in dir_1<dd>0</div>\n"
              "<div><dt class=\"only_in_2\">only in dir_2<dd>0</div>\n"
              "<div><dt class=\"changed\">changed<dd>0</div>\n</dl>\n");
}

#endif

}  // namespace
