// A worker thread that cannot get the memory a comparison or a digest
// needs hands the work back: a pair comes out not compared, a file not
// read, for the walk to do itself, so that the report never depends on
// the threads.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/ahead/compare_ahead.h"
#include "platform/ahead/digest_in.h"
#include "still_directory.h"

namespace {

// A directory whose files cannot be opened for want of memory.
class starved_directory final : public test::still_directory {
public:
    FILE *open_file(const char *, const char *, int64_t) override { throw std::bad_alloc(); }
    std::unique_ptr<host_reader> open_reader(const char *) override { throw std::bad_alloc(); }
};

TEST(CompareAhead, WorkerWithoutMemoryGivesThePairBack) {
    compare_job job;
    job.dir_1 = std::make_shared<starved_directory>();
    job.dir_2 = std::make_shared<starved_directory>();
    job.name_1 = job.name_2 = "a.bin";
    char *block_1 = nullptr, *block_2 = nullptr;
    run_job(job, block_1, block_2);
    EXPECT_TRUE(job.ready.load());
    EXPECT_TRUE(job.outcome.not_compared);
    EXPECT_EQ(job.outcome.open_failed, 0);
    EXPECT_EQ(job.outcome.result, 0);
    // Its directories are let go all the same.
    EXPECT_EQ(job.dir_1, nullptr);
    free_pages(block_1);
    free_pages(block_2);
}

// So does a digest thread: the file comes back with ENOMEM, for the walk
// to read itself, and the run goes on.
TEST(DigestAhead, WorkerWithoutMemoryGivesTheFileBack) {
    starved_directory dir;
    std::vector<char> block(large_block);
    char text[digest_text_size] = {};
    int error = 0;
    EXPECT_FALSE(digest_in(dir, "a.bin", digest_kind::xxh128, block.data(), text, error));
    EXPECT_EQ(error, ENOMEM);
    EXPECT_EQ(text[0], 0);
}

}  // namespace
