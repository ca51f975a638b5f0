/*
 * Checks how the comparison tables are allocated, refused and resized as their limits change. Each
 * case runs inside test::run_code, which hands back an exit code and the captured output; the
 * cases expect -1 where the code returns normally and 5 where a limit is refused. alloc_tables
 * gets two limits as arguments but takes max_skp from settings, so that has to be set first. Later
 * changes go through apply_settings or resize_tables, which act only on tables that already exist.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "compare.h"
#include "processes.h"
#include "run.h"
#include "settings.h"

namespace {

struct limit_case {
    int max_file;
    int max_sb;
    int max_skp;
    const char *message;  // null: the tables are allocated
};

TEST(AllocTables, LimitChecksAndTheirOrder) {
    // Each limit is tried at its largest accepted value, one above it, and at -1. When all three
    // are bad, as in 3000, 1000 and -5, only the message for max_skp appears.
    const limit_case cases[] = {
        {2000, 300, 1000, nullptr},
        {0, 0, 0, nullptr},
        {2977, 977, 5040, nullptr},             // the largest accepted
        {-1, 300, 1000, "Bad maxfile number"},
        {2978, 300, 1000, "Bad maxfile number"},
        {2000, -1, 1000, "Bad maxsubdir number"},
        {2000, 978, 1000, "Bad maxsubdir number"},
        {2000, 300, -1, "Bad maxskip number"},
        {2000, 300, 5041, "Bad maxskip number"},
        // The last failing check names the message.
        {2978, 978, 1000, "Bad maxsubdir number"},
        {-1, 300, 5041, "Bad maxskip number"},
        {3000, 1000, -5, "Bad maxskip number"},
    };
    for (const auto &c : cases) {
        auto r = test::run_code([&] {
            settings.max_skp = static_cast<int16_t>(c.max_skp);
            alloc_tables(c.max_file, c.max_sb);
        });
        std::string label = std::to_string(c.max_file) + "/" + std::to_string(c.max_sb) + "/" +
                            std::to_string(c.max_skp);
        if (c.message) {
            EXPECT_EQ(r.code, 5) << label;
            EXPECT_EQ(r.err, c.message) << label << ": no line break follows";
        } else {
            EXPECT_EQ(r.code, -1) << label;
            EXPECT_EQ(r.err, "") << label;
        }
        EXPECT_EQ(r.out, "");
    }
}

TEST(AllocTables, EveryTableHasTheRoomItsLimitGives) {
    auto r = test::run_code([] {
        settings.max_skp = 7;
        alloc_tables(11, 5);
        EXPECT_EQ(cmp.file_capacity, 11);
        // Two places are added to the limit: 7 + 2 = 9, so the last name written below is number
        // 8.
        EXPECT_EQ(cmp.name_capacity, 9) << "max_skp and the two listing names";
        EXPECT_EQ(cmp.subdir_capacity, 5);
        // The last entry of each table is writable (the sanitizers watch).
        cmp.list_1.entries[10].name[0] = 'A';
        cmp.list_2.entries[10].name[0] = 'A';
        cmp.list_1.index[10] = 1;
        cmp.list_2.index[10] = 1;
        // Index 12 is the thirteenth byte, the terminator of a full 8.3 name such as ABCDEFGH.ABC.
        cmp.name_table[8][12] = 0;
        cmp.subdir_list[4].side = 0;
        set.pairs[settings.max_pairs - 1].dir_2[67] = 0;
        run.block_buffer_1[settings.buffer_size - 1] = 0;
        run.block_buffer_2[settings.buffer_size - 1] = 0;
        // The two block buffers must not be the same memory, or filling one would overwrite the
        // other.
        EXPECT_NE(run.block_buffer_1, run.block_buffer_2);
    });
    EXPECT_EQ(r.code, -1);
}

TEST(AllocTables, NoSubdirectoryListWhenMaxSbIsZero) {
    test::run_code([] {
        alloc_tables(10, 0);
        // A limit of zero gives a null list, so code that walks it has to go by subdir_capacity
        // and not by the pointer. The other tables are still allocated.
        EXPECT_EQ(cmp.subdir_list, nullptr);
        EXPECT_EQ(cmp.subdir_capacity, 0);
        EXPECT_NE(cmp.name_table, nullptr);
    });
}

TEST(ResizeTables, DoesNothingBeforeTheTablesExist) {
    auto r = test::run_code([] {
        // 3000 is above the accepted 2977, yet no message is expected: without tables the limits
        // are not checked either.
        settings.max_file = 3000;
        resize_tables();
        EXPECT_EQ(cmp.list_1.entries, nullptr);
    });
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.err, "");
}

TEST(ResizeTables, LimitStatementsResizeWithTheChecksOfTheAllocation) {
    struct statement_case {
        const char *statement;
        int code;
        const char *err;
    } cases[] = {
        {"-max_file=3000", 5, "Bad maxfile number"},
        {"-max_sb=978", 5, "Bad maxsubdir number"},
        {"-max_skp=5041", 5, "Bad maxskip number"},
        {"-max_file=-1", 5, "Bad maxfile number"},
        {"-max_file=2977", -1, ""},
    };
    for (const auto &c : cases) {
        auto r = test::run_code([&] {
            // The tables have to exist first, or the statement would change the setting without
            // reaching the checks.
            alloc_tables(settings.max_file, settings.max_sb);
            apply_settings(c.statement);
        });
        EXPECT_EQ(r.code, c.code) << c.statement;
        EXPECT_EQ(r.err, c.err) << c.statement;
    }
}

// The limits are raised one statement at a time and the last entries written only afterwards, so
// each resize must also keep the room the earlier ones gained. The 4000 names become 4002 places,
// the last being 4001.
TEST(ResizeTables, RaisedLimitsGetTheirRoom) {
    test::run_code([] {
        alloc_tables(10, 2);
        apply_settings("-max_file=2500");
        apply_settings("-max_sb=900");
        apply_settings("-max_skp=4000");
        EXPECT_EQ(cmp.file_capacity, 2500);
        EXPECT_EQ(cmp.subdir_capacity, 900);
        EXPECT_EQ(cmp.name_capacity, 4002);
        cmp.list_1.entries[2499].name[0] = 'A';
        cmp.list_2.index[2499] = 0;
        cmp.subdir_list[899].side = 0;
        cmp.name_table[4001][0] = 0;
        // Lowering the limit to zero on a live table has to end in the same state as allocating
        // with zero.
        apply_settings("-max_sb=0");
        EXPECT_EQ(cmp.subdir_list, nullptr);
        EXPECT_EQ(cmp.subdir_capacity, 0);
    });
}

TEST(ResizeTables, NamesInUseSurviveAResize) {
    test::run_code([] {
        alloc_tables(settings.max_file, settings.max_sb);
        apply_settings("-skp_file=A.TXT");
        ASSERT_EQ(cmp.name_count, 1);
        // Lowered below the names in use: they all stay, with the room for
        // the two listing names behind them.
        settings.max_skp = 0;
        resize_tables();
        // The limit of 0 alone would give 2 places. The one name in use counts instead, so the
        // room is 1 + 2 = 3.
        EXPECT_EQ(cmp.name_capacity, 3);
        EXPECT_STREQ(cmp.name_table[0], "A.TXT");
        settings.max_skp = 3000;
        resize_tables();
        EXPECT_EQ(cmp.name_capacity, 3002);
        EXPECT_STREQ(cmp.name_table[0], "A.TXT");
        // The skip names are the range from skp_first up to but not including skp_end, here just
        // entry 0, and resizing must not move it.
        EXPECT_EQ(cmp.skp_first, 0);
        EXPECT_EQ(cmp.skp_end, 1);
    });
}

}  // namespace
