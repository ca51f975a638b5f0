// The tables of the run: both file lists, the directory pairs, the two block
// buffers, the name table and the subdirectory list. They are sized from the
// limits before the first directory is read; a statement that changes a
// limit later re-sizes its table at once, so no table is ever filled past
// the size it was given.
#include <algorithm>
#include <cstring>
#include <new>

#include "compare.h"
#include "run.h"
#include "settings.h"

namespace {

// Limits the tables can be sized for; "Bad %s number" names the last limit
// found out of range.
constexpr int file_limit = 2978;    // max_file below this
constexpr int subdir_limit = 978;   // max_sb below this
constexpr int skip_limit = 5040;    // max_skp up to this

template <typename T>
T *allocate(int count) {
    return new (std::nothrow) T[static_cast<size_t>(count)]();
}

void check_limits(int max_file, int max_sb) {
    const char *bad = nullptr;
    if (max_file < 0 || max_file >= file_limit) bad = "maxfile";
    if (max_sb < 0 || max_sb >= subdir_limit) bad = "maxsubdir";
    if (settings.max_skp < 0 || settings.max_skp > skip_limit) bad = "maxskip";
    if (bad) fail(5, "Bad %s number", bad);
}

[[noreturn]] void out_of_memory(int max_file) {
    fail(7, "Insufficient memory for %u files\n", static_cast<unsigned>(max_file));
}

// The name table keeps room for max_skp names and the two listing names,
// and never less than the names already in it.
int name_capacity_for(int max_skp) { return std::max(max_skp, cmp.name_count) + 2; }

}  // namespace

void alloc_tables(int max_file, int max_sb) {
    check_limits(max_file, max_sb);
    free_tables();

    // Each table is stored as soon as it exists, so that the reset frees
    // whatever was allocated before a failure.
    run.tables_allocated = true;
    bool ok = true;
    auto keep = [&ok](auto *pointer, auto *&slot) {
        slot = pointer;
        ok = ok && pointer != nullptr;
    };
    keep(allocate<file_entry>(max_file), cmp.list_1.entries);
    keep(allocate<file_entry>(max_file), cmp.list_2.entries);
    keep(allocate<uint32_t>(max_file), cmp.list_1.index);
    keep(allocate<uint32_t>(max_file), cmp.list_2.index);
    keep(allocate<dir_pair>(settings.max_pairs), set.pairs);
    keep(allocate<char>(settings.buffer_size), run.block_buffer_1);
    keep(allocate<char>(settings.buffer_size), run.block_buffer_2);
    int names = name_capacity_for(settings.max_skp);
    keep(allocate<name_pattern>(names), cmp.name_table);
    if (max_sb != 0) keep(allocate<subdir_entry>(max_sb), cmp.subdir_list);
    if (!ok) out_of_memory(max_file);

    cmp.list_1.count = 0;
    cmp.list_2.count = 0;
    cmp.file_capacity = max_file;
    cmp.name_capacity = names;
    cmp.subdir_capacity = max_sb;
}

void resize_tables() {
    if (!run.tables_allocated) return;
    int max_file = settings.max_file;
    int max_sb = settings.max_sb;
    check_limits(max_file, max_sb);

    // Everything is allocated before anything is replaced: a failure leaves
    // the old tables in place (and owned) for the exit.
    bool files = max_file != cmp.file_capacity;
    bool subdirs = max_sb != cmp.subdir_capacity;
    int names = name_capacity_for(settings.max_skp);
    bool name_table = names != cmp.name_capacity;

    file_entry *entries_1 = files ? allocate<file_entry>(max_file) : nullptr;
    file_entry *entries_2 = files ? allocate<file_entry>(max_file) : nullptr;
    uint32_t *index_1 = files ? allocate<uint32_t>(max_file) : nullptr;
    uint32_t *index_2 = files ? allocate<uint32_t>(max_file) : nullptr;
    subdir_entry *subdir_list = subdirs && max_sb != 0 ? allocate<subdir_entry>(max_sb) : nullptr;
    name_pattern *name_table_new = name_table ? allocate<name_pattern>(names) : nullptr;
    bool ok = (!files || (entries_1 && entries_2 && index_1 && index_2)) &&
              (!subdirs || max_sb == 0 || subdir_list) && (!name_table || name_table_new);
    if (!ok) {
        delete[] entries_1;
        delete[] entries_2;
        delete[] index_1;
        delete[] index_2;
        delete[] subdir_list;
        delete[] name_table_new;
        out_of_memory(max_file);
    }

    if (files) {
        // The file lists are filled afresh for every directory.
        delete[] cmp.list_1.entries;
        delete[] cmp.list_2.entries;
        delete[] cmp.list_1.index;
        delete[] cmp.list_2.index;
        cmp.list_1 = {entries_1, index_1, 0};
        cmp.list_2 = {entries_2, index_2, 0};
        cmp.file_capacity = max_file;
    }
    if (subdirs) {
        // Pending subdirectories exist only during a walk, never while
        // statements are applied.
        delete[] cmp.subdir_list;
        cmp.subdir_list = subdir_list;
        cmp.subdir_capacity = max_sb;
        cmp.subdir_count = 0;
    }
    if (name_table) {
        // The names in use stay: earlier list statements still select by them.
        std::memcpy(name_table_new, cmp.name_table, sizeof(name_pattern) * static_cast<size_t>(cmp.name_count));
        delete[] cmp.name_table;
        cmp.name_table = name_table_new;
        cmp.name_capacity = names;
    }
}

void grow_name_table() {
    // Tables installed by someone else (the tests) stay as they were made.
    if (!run.tables_allocated) return;
    int names = std::max(cmp.name_capacity, 16) * 2;
    name_pattern *grown = allocate<name_pattern>(names);
    if (!grown) out_of_memory(settings.max_file);
    if (cmp.name_count > 0)
        std::memcpy(grown, cmp.name_table, sizeof(name_pattern) * static_cast<size_t>(cmp.name_count));
    delete[] cmp.name_table;
    cmp.name_table = grown;
    cmp.name_capacity = names;
}

void free_tables() {
    if (run.tables_allocated) {
        delete[] cmp.list_1.entries;
        delete[] cmp.list_2.entries;
        delete[] cmp.list_1.index;
        delete[] cmp.list_2.index;
        delete[] set.pairs;
        delete[] run.block_buffer_1;
        delete[] run.block_buffer_2;
        delete[] cmp.name_table;
        delete[] cmp.subdir_list;
        cmp.list_1 = {};
        cmp.list_2 = {};
        cmp.file_capacity = 0;
        set.pairs = nullptr;
        run.block_buffer_1 = nullptr;
        run.block_buffer_2 = nullptr;
        cmp.name_table = nullptr;
        cmp.name_capacity = 0;
        cmp.subdir_list = nullptr;
        cmp.subdir_capacity = 0;
    } else if (run.usage_buffer) {
        delete[] run.block_buffer_1;
        run.block_buffer_1 = nullptr;
    }
    run.tables_allocated = false;
    run.usage_buffer = false;
}
