// Helpers of the comparison's tests: the tables that run control allocates
// for a real run, installed for the length of one test body, and the DOS
// view of a temporary directory.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compare.h"
#include "processes.h"
#include "run.h"
#include "tree_fixtures.h"

namespace compare_test {

/// The file lists, name table, subdirectory list and block buffers, sized
/// like alloc_tables would size them, and the limits set to match. The
/// previous pointers come back when the scope ends, so run control's
/// reset never sees these tables.
class tables {
public:
    explicit tables(int max_file = 32, int max_sb = 16, int names = 16, int buffer_size = 16384)
        : entries_1_(new file_entry[max_file]()),
          entries_2_(new file_entry[max_file]()),
          index_1_(new uint32_t[max_file]()),
          index_2_(new uint32_t[max_file]()),
          names_(new name_pattern[names]()),
          subdirs_(new subdir_entry[max_sb > 0 ? max_sb : 1]()),
          block_1_(new char[buffer_size]()),
          block_2_(new char[buffer_size]()),
          saved_(cmp),
          saved_block_1_(run.block_buffer_1),
          saved_block_2_(run.block_buffer_2) {
        cmp.list_1 = {entries_1_.get(), index_1_.get(), 0};
        cmp.list_2 = {entries_2_.get(), index_2_.get(), 0};
        cmp.file_capacity = max_file;
        cmp.name_table = names_.get();
        cmp.name_capacity = names;
        cmp.subdir_list = subdirs_.get();
        cmp.subdir_capacity = max_sb;
        run.block_buffer_1 = block_1_.get();
        run.block_buffer_2 = block_2_.get();
        settings.max_file = static_cast<int16_t>(max_file);
        settings.max_sb = static_cast<int16_t>(max_sb);
        settings.buffer_size = static_cast<uint16_t>(buffer_size);
    }
    ~tables() {
        cmp.list_1 = saved_.list_1;
        cmp.list_2 = saved_.list_2;
        cmp.file_capacity = saved_.file_capacity;
        cmp.name_table = saved_.name_table;
        cmp.name_capacity = saved_.name_capacity;
        cmp.subdir_list = saved_.subdir_list;
        cmp.subdir_capacity = saved_.subdir_capacity;
        run.block_buffer_1 = saved_block_1_;
        run.block_buffer_2 = saved_block_2_;
    }
    tables(const tables &) = delete;
    tables &operator=(const tables &) = delete;

private:
    std::unique_ptr<file_entry[]> entries_1_, entries_2_;
    std::unique_ptr<uint32_t[]> index_1_, index_2_;
    std::unique_ptr<name_pattern[]> names_;
    std::unique_ptr<subdir_entry[]> subdirs_;
    std::unique_ptr<char[]> block_1_, block_2_;
    compare_state saved_;
    char *saved_block_1_, *saved_block_2_;
};

/// Runs body under run_code with the tables installed.
inline test::run_result with_tables(const std::function<void()> &body, int max_file = 32, int max_sb = 16) {
    return test::run_code([&] {
        tables installed(max_file, max_sb);
        body();
    });
}

/// Puts patterns into the name table as one range [first, end).
inline void add_names(const std::vector<std::string> &patterns, int &first, int &end) {
    first = cmp.name_count;
    for (const auto &p : patterns) {
        std::snprintf(cmp.name_table[cmp.name_count], sizeof(name_pattern), "%s", p.c_str());
        ++cmp.name_count;
    }
    end = cmp.name_count;
}

/// A host path as a DOS path ("/tmp/x" gives "C:\tmp\x"; a Windows path
/// keeps its drive).
inline std::string dos(const std::string &host) {
    std::string path = test::dos_path(host);
    for (char &c : path)
        if (c == '/') c = '\\';
    return path;
}

/// The text with a-z made A-Z, as set_roots makes a root.
inline std::string upper(std::string text) {
    for (char &c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

/// A record of a file or directory, as the scan stores it.
inline file_entry entry(const char *name, uint8_t attributes = 0, int64_t size = 0, uint16_t date = 0,
                        uint16_t time = 0) {
    file_entry e{};
    e.attributes = attributes;
    e.size = size;
    e.date = date;
    e.time = time;
    std::string text(name);
    text.resize(std::min(text.size(), sizeof e.name - 1));
    std::memcpy(e.name, text.c_str(), text.size() + 1);
    return e;
}

}  // namespace compare_test
