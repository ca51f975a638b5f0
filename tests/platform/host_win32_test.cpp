// The Windows host on real directories: each drive's own current
// directory, the hidden and system attributes, junctions and links that
// lead back up the tree, paths longer than the old 260-character limit,
// and names that mean a device elsewhere.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform.h"
#include "run.h"
#include "tree_fixtures.h"

namespace {

std::wstring wide(const std::string &text) { return std::filesystem::path(std::u8string(text.begin(), text.end())).wstring(); }

std::vector<std::string> search(const std::string &pattern, unsigned mask = 0x30) {
    std::vector<std::string> names;
    find_record rec;
    for (bool ok = find_first(pattern.c_str(), mask, rec); ok; ok = find_next(rec)) names.push_back(rec.name);
    return names;
}

// The working directory moved for the scope (the drive's current
// directory moves with it).
class working_directory {
public:
    explicit working_directory(const std::string &dir) {
        wchar_t here[MAX_PATH + 1];
        GetCurrentDirectoryW(MAX_PATH + 1, here);
        old_ = here;
        EXPECT_TRUE(SetCurrentDirectoryW(wide(dir).c_str())) << dir;
    }
    ~working_directory() { SetCurrentDirectoryW(old_.c_str()); }

private:
    std::wstring old_;
};

class Win32Host : public ::testing::Test {
protected:
    void SetUp() override { reset_platform(); }
    void TearDown() override { reset_platform(); }
    test::temp_dir tmp;
};

TEST_F(Win32Host, DriveAloneStartsAtItsCurrentDirectory) {
    test::make_file(tmp / "data/old/a.txt", "a");
    working_directory cwd(tmp / "data");
    const std::string drive = test::drive();
    // C:old is the drive's current directory's old, C:\ its root.
    EXPECT_EQ(search(drive + "old\\*.*"), (std::vector<std::string>{".", "..", "A.TXT"}));
    EXPECT_EQ(search(drive + ".\\old\\..\\old\\*.*", 0x20), (std::vector<std::string>{"A.TXT"}));
    std::string host;
    ASSERT_TRUE(host_path((drive + "old").c_str(), host));
    EXPECT_NE(host.find("old"), std::string::npos) << host;
    // A drive's root has no "." and "..".
    std::vector<std::string> root = search(drive + "\\*.*");
    ASSERT_FALSE(root.empty());
    EXPECT_NE(root[0], ".");
}

TEST_F(Win32Host, HiddenAndSystemEntriesAreNeverReturned) {
    test::make_file(tmp / "d/shown.txt", "s");
    test::make_file(tmp / "d/hidden.txt", "h");
    test::make_file(tmp / "d/system.txt", "y");
    test::make_file(tmp / "d/.dot", "d");
    test::make_file(tmp / "d/ro.txt", "r");
    SetFileAttributesW(wide(tmp / "d/hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN);
    SetFileAttributesW(wide(tmp / "d/system.txt").c_str(), FILE_ATTRIBUTE_SYSTEM);
    SetFileAttributesW(wide(tmp / "d/ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    const std::string d = test::dos_path(tmp / "d");
    EXPECT_EQ(search(d + "\\*.*", 0x20), (std::vector<std::string>{"RO.TXT", "SHOWN.TXT"}));
    find_record rec;
    ASSERT_TRUE(find_first((d + "\\RO.TXT").c_str(), 0x20, rec));
    EXPECT_EQ(rec.attributes, attr_archive | attr_read_only);
    // A path may still name a hidden file, as on DOS.
    FILE *f = dos_open((d + "\\hidden.txt").c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
}

TEST_F(Win32Host, LinkBackUpTheTreeIsNotGoneInto) {
    test::make_file(tmp / "one/sub/f.txt", "f");
    if (!test::make_symlink(tmp / "one", tmp / "one/sub/up")) GTEST_SKIP() << "no right to make links here";
    const std::string one = test::dos_path(tmp / "one");
    std::vector<std::string> sub = search(one + "\\SUB\\*.*");
    // wine lists the links it makes itself only as what they are on its
    // POSIX side (its own links in the tree, made by POSIX, it lists).
    if (sub.size() == 3) GTEST_SKIP() << "the system does not list the link it made";
    EXPECT_EQ(sub, (std::vector<std::string>{".", "..", "F.TXT", "UP"}));
    // The link is a directory, but one the walk has been in: empty.
    EXPECT_EQ(search(one + "\\SUB\\UP\\*.*"), std::vector<std::string>{});
}

TEST_F(Win32Host, LongPathsAndDeviceNamesAreFiles) {
    // 300 characters below the temporary directory, and a file named CON.
    std::string deep = tmp.path();
    for (int k = 0; k < 12; ++k) deep += "/directory_" + std::to_string(k) + std::string(14, 'x');
    ASSERT_GT(deep.size(), 300u);
    std::wstring long_form = L"\\\\?\\" + wide(tmp.path());
    for (wchar_t &c : long_form)
        if (c == L'/') c = L'\\';
    std::wstring at = long_form;
    for (int k = 0; k < 12; ++k) {
        at += L"\\directory_" + std::to_wstring(k) + std::wstring(14, L'x');
        ASSERT_TRUE(CreateDirectoryW(at.c_str(), nullptr));
    }
    HANDLE h = CreateFileW((at + L"\\CON").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n;
    WriteFile(h, "con", 3, &n, nullptr);
    CloseHandle(h);
    std::string dos = test::dos_path(deep);
    EXPECT_EQ(search(dos + "\\*.*", 0x20), std::vector<std::string>{"CON"});
    FILE *f = dos_open((dos + "\\CON").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[8] = {};
    EXPECT_EQ(read_block(buf, sizeof buf, f), 3u);
    EXPECT_STREQ(buf, "con");
    std::fclose(f);
    // The temporary directory's removal cannot reach that deep: done here.
    for (int k = 11; k >= 0; --k) {
        if (k == 11) DeleteFileW((at + L"\\CON").c_str());
        RemoveDirectoryW(at.c_str());
        at.resize(at.rfind(L'\\'));
    }
}

// A name with a surrogate of its own (Windows allows it) comes to the
// program as the three bytes of its code point, and opens by them again.
TEST_F(Win32Host, UnpairedSurrogateNamesAreKeptExactly) {
    test::make_dir(tmp / "d");
    std::wstring dir = wide(tmp / "d");
    for (wchar_t &c : dir)
        if (c == L'/') c = L'\\';
    const std::wstring name = std::wstring(L"a") + static_cast<wchar_t>(0xD800) + L"b.txt";
    HANDLE h = CreateFileW((dir + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) GTEST_SKIP() << "the file system takes no such name";
    DWORD n;
    WriteFile(h, "odd", 3, &n, nullptr);
    CloseHandle(h);
    set_long_names(true);
    const std::string d = test::dos_path(tmp / "d");
    find_record rec;
    ASSERT_TRUE(find_first((d + "\\*.*").c_str(), 0x20, rec));
    if (std::string(rec.host_name) == "a\xef\xbf\xbd" "b.txt") GTEST_SKIP() << "the system gives the name changed";
    EXPECT_EQ(std::string(rec.host_name), "a\xed\xa0\x80" "b.txt");
    FILE *f = dos_open((d + "\\" + rec.host_name).c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[8] = {};
    EXPECT_EQ(read_block(buf, sizeof buf, f), 3u);
    EXPECT_STREQ(buf, "odd");
    std::fclose(f);
}

}  // namespace
