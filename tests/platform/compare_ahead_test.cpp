// The threads plan, in a directory they read ahead, the very pairs whose
// contents the walk reads by the rule it hands them: a pair planned that the
// walk does not read costs a comparison nobody asked for, and one the walk
// reads unplanned costs it its own time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/ahead/compare_ahead.h"
#include "still_directory.h"

namespace {

// A directory the plan only holds on to.
using idle_directory = test::still_directory;

// Keeps every file but one of the time stamp `dropped`.
class stamp_filter final : public file_filter {
public:
    explicit stamp_filter(int64_t dropped) : dropped_(dropped) {}
    bool keeps(const char *, const char *, const time_stamp &stamp) const override { return stamp.mtime != dropped_; }

private:
    int64_t dropped_;
};

struct file {
    std::string name;
    host_kind kind = host_kind::file;
    int64_t size = 10;
    int64_t mtime = 1'600'000'000;
    uint64_t inode = 0;  // 0: one of its own
    bool hidden = false;
};

std::shared_ptr<dir_listing> listing_of(const std::vector<file> &files, uint64_t &next_inode) {
    auto listing = std::make_shared<dir_listing>();
    listing->readable = listing->have_info = true;
    for (const file &f : files) {
        listing->names.push_back(f.name);
        short_name dos{};
        std::memcpy(dos.data(), f.name.c_str(), std::min<size_t>(f.name.size(), dos.size() - 1));
        listing->dos.push_back(dos);
        host_entry info;
        info.kind = f.kind;
        info.size = f.size;
        info.mtime = f.mtime;
        info.device = 1;
        info.inode = f.inode ? f.inode : ++next_inode;
        info.hidden = f.hidden;
        listing->info.push_back(info);
    }
    return listing;
}

TEST(CompareAhead, PlansThePairsTheWalksRuleReads) {
    const int64_t later = 1'600'000'000 + 3 * 86400;  // three days on
    const int64_t dropped = 1'600'000'001;
    const file a{.name = "A.TXT"}, b{.name = "B.TXT"}, c_txt{.name = "C.TXT"};
    struct {
        const char *what;
        std::vector<file> one, two;
        bool same_time, same_size;
        int64_t dropped;  // the time stamp the selection drops (0: none)
        std::vector<std::string> planned;
    } cases[] = {
        {"equal", {a}, {a}, true, true, 0, {"A.TXT"}},
        {"sizes differ", {a}, {{.name = "A.TXT", .size = 11}}, true, true, 0, {}},
        {"sizes do not count", {a}, {{.name = "A.TXT", .size = 11}}, true, false, 0, {"A.TXT"}},
        {"days differ", {a}, {{.name = "A.TXT", .mtime = later}}, true, true, 0, {}},
        {"times do not count", {a}, {{.name = "A.TXT", .mtime = later}}, false, true, 0, {"A.TXT"}},
        // Both files must be kept, each by its own time stamp.
        {"selection drops dir_2's", {a, b}, {{.name = "A.TXT", .mtime = dropped}, b}, false, true, dropped, {"B.TXT"}},
        {"selection drops dir_1's", {{.name = "A.TXT", .mtime = dropped}, b}, {a, b}, false, true, dropped, {"B.TXT"}},
        // The walk reads nothing of one file under both names, nor of a
        // link against a file; a hidden file it never sees.
        {"one host file", {{.name = "A.TXT", .inode = 7}}, {{.name = "A.TXT", .inode = 7}}, true, true, 0, {}},
        {"a link", {{.name = "A.TXT", .kind = host_kind::link}, b}, {a, b}, true, true, 0, {"B.TXT"}},
        {"hidden", {{.name = "A.TXT", .hidden = true}}, {a}, true, true, 0, {}},
        {"only in one", {a, c_txt}, {b, c_txt}, true, true, 0, {"C.TXT"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t inode = 100;
        auto one = listing_of(c.one, inode), two = listing_of(c.two, inode);
        contents_rule rule;
        rule.same_time = c.same_time;
        rule.same_size = c.same_size;
        rule.stamps = c.dropped != 0;
        if (c.dropped) rule.selects = std::make_shared<stamp_filter>(c.dropped);
        std::shared_ptr<compare_batch> batch = plan_pairs(rule, std::make_shared<idle_directory>(), one,
                                                          std::make_shared<idle_directory>(), two);
        std::vector<std::string> planned;
        if (batch)
            for (const auto &job : batch->jobs) planned.push_back(job->name_1);
        EXPECT_EQ(planned, c.planned);
        // What is planned is kept with the listing, where the walk finds it.
        EXPECT_EQ(one->pairs ? one->pairs->pairs.size() : 0, c.planned.size());
    }
}

}  // namespace
