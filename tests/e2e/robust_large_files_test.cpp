// Files of gigabytes: sparse files of 3 GiB whose lengths decide without a
// read, or that are read to their last byte, and files of 50 MB that
// differ in the last byte only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "processes.h"
#include "robust_runs.h"
#include "tree_fixtures.h"

namespace {

using namespace robust;
using robust::run;
using test::expect_run;

namespace fs = std::filesystem;

// A directory on a memory file system when there is one, where reading the
// holes of a sparse file costs little; else an ordinary temporary one.
class scratch_dir {
public:
    scratch_dir() {
        char pattern[] = "/dev/shm/tralvik-robust-XXXXXX";
        if (mkdtemp(pattern)) path_ = pattern;
    }
    ~scratch_dir() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    std::string path() const { return path_.empty() ? fallback_.path() : path_; }

private:
    std::string path_;
    test::temp_dir fallback_;
};

bool make_sparse(const std::string &path, long long size) {
    fs::create_directories(fs::path(path).parent_path());
    int f = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (f < 0) return false;
    bool done = ftruncate(f, size) == 0;
    close(f);
    struct stat st;
    return done && stat(path.c_str(), &st) == 0 && st.st_blocks * 512LL < (1LL << 20);
}

void write_last_byte(const std::string &path, long long size, char byte) {
    int f = open(path.c_str(), O_WRONLY);
    ASSERT_GE(f, 0);
    ASSERT_EQ(pwrite(f, &byte, 1, size - 1), 1);
    close(f);
}

// Marks the file as not read since it was written: the access time lies
// before the modification time, so the first read moves it.
void age_access_time(const std::string &path) {
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(test::utc("2019-01-01 00:00:00"));
    times[1].tv_sec = static_cast<time_t>(test::utc("2020-01-02 03:04:06"));
    times[0].tv_nsec = times[1].tv_nsec = 0;
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

bool was_read(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && st.st_atime > static_cast<time_t>(test::utc("2019-06-01 00:00:00"));
}

TEST(RobustLarge, SparseFilesOf3GiB) {
    scratch_dir scratch;
    const std::string root = scratch.path();
    const long long size = 3LL << 30;
    if (!make_sparse(root + "/one/big.bin", size) || !make_sparse(root + "/two/big.bin", size) ||
        !make_sparse(root + "/one/len.bin", size) || !make_sparse(root + "/two/len.bin", size + 1))
        GTEST_SKIP() << "no sparse files here";
    write_last_byte(root + "/two/big.bin", size, 'x');
    for (const char *file : {"/one/big.bin", "/two/big.bin", "/one/len.bin", "/two/len.bin"})
        age_access_time(root + file);

    // Lengths that differ decide without reading; equal lengths are read to
    // the last byte, which differs.
    expect_run(run({"-cmp_dif=+", "C:one", "C:two"}, root, "120"), 0,
               head_0() + sub_0("ONE") + pair("BIG.BIN", size, size) + pair("LEN.BIN", size, size + 1) +
                   foot_0(2, 0, 0));
    if (was_read(root + "/one/big.bin")) {
        EXPECT_FALSE(was_read(root + "/one/len.bin"));
        EXPECT_FALSE(was_read(root + "/two/len.bin"));
    }
    // Without the size test the content test alone sees that one file
    // goes on after the other ends.
    expect_run(run({"-cmp_size=-", "-cmp_dif=+", "-skp_file=big.bin", "C:one", "C:two"}, root, "120"), 0,
               head_0() + sub_0("ONE") + pair("LEN.BIN", size, size + 1) + foot_0(1, 0, 0));
}

TEST(RobustLarge, FilesOf50MBDifferingInTheLastByte) {
    scratch_dir scratch;
    const std::string root = scratch.path();
    const std::string body(50 * 1000 * 1000, 'z');
    test::make_file(root + "/one/diff.bin", body);
    test::make_file(root + "/one/same.bin", body);
    test::make_file(root + "/two/same.bin", body);
    test::make_file(root + "/two/diff.bin", body.substr(0, body.size() - 1) + "y");
    const long long size = static_cast<long long>(body.size());
    expect_run(run({"-cmp_dif=+", "C:one", "C:two"}, root, "60"), 0,
               head_0() + sub_0("ONE") + pair("DIFF.BIN", size, size) + foot_0(1, 0, 0));
    // Without the content test the pair is the same.
    expect_run(run({"C:one", "C:two"}, root, "60"), 0, head_0() + foot_0(0, 0, 0));
}

}  // namespace
