// The content comparison of a pair of files of the same name, cached in the
// dir_1 record so that a pair is read at most once per directory.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "compare.h"
#include "level.h"
#include "run_end.h"
#include "run_state.h"
#include "script.h"

// Forms drive, directory part and the record's name in full_path. An 8.3
// name is split at its dot (never at the second byte of a double-byte
// character) and joined again, which drops the dot of a name without an
// extension; a long name is taken whole, as the host spells it. Plain
// copies: this runs for every pair compared.
// False, with nothing written, when the path does not fit.
bool join_file_path(char (&full_path)[long_path_size], const char *drive, const char *dir_part, const char *name) {
    size_t length = 0;
    size_t extension = 0;
    std::string encoded;
    if (plat.long_names) {
        length = strnlen(name, long_name_max);
        // The walk's own paths hold names encoded.
        if (name_has_escapes(std::string_view(name, length))) {
            encoded = encoded_name(std::string_view(name, length));
            name = encoded.c_str();
            length = encoded.size();
        }
    } else {
        const unsigned char *n = reinterpret_cast<const unsigned char *>(name);
        while (n[length] && n[length] != '.' && length < 12) length += is_lead_byte(n[length]) && n[length + 1] ? 2 : 1;
        if (length > 12) length = 12;
        extension = name[length] == '.' ? strnlen(name + length + 1, 3) : 0;
    }

    const size_t drive_length = strlen(drive), dir_length = strlen(dir_part);
    const size_t total = drive_length + dir_length + length + (extension ? 1 + extension : 0);
    if (total > static_cast<size_t>(path_limit())) return false;
    char *out = full_path;
    memcpy(out, drive, drive_length);
    out += drive_length;
    memcpy(out, dir_part, dir_length);
    out += dir_length;
    memcpy(out, name, length);
    out += length;
    if (extension) {
        *out++ = '.';
        memcpy(out, name + length + 1, extension);
        out += extension;
    }
    *out = 0;
    return true;
}

void file_path(char (&full_path)[long_path_size], const char *drive, const char *dir_part, const char *name) {
    if (!join_file_path(full_path, drive, dir_part, name)) {
        // A long name as the report would show it: one line.
        const std::string name_shown = plat.long_names ? encoded_name(name) : std::string(name);
        char shown[2 * long_path_size];
        snprintf(shown, sizeof shown, "%s%s%s", drive, dir_part, name_shown.c_str());
        fail(5, "Path too long: %s\n", message_path(shown).c_str());
    }
}

namespace {

// Files larger than the block buffers are read in blocks of large_block
// of their own, made on the first big file and kept to the end of the run.

struct large_blocks {
    void *one = nullptr;
    void *two = nullptr;
    bool tried = false;
    ~large_blocks() {
        free_pages(one);
        free_pages(two);
    }
};
large_blocks large;

bool have_large_blocks() {
    if (!large.tried) {
        large.tried = true;
        large.one = alloc_pages(large_block);
        large.two = alloc_pages(large_block);
        if (!large.one || !large.two) {
            free_pages(large.one);
            free_pages(large.two);
            large.one = large.two = nullptr;
        }
    }
    return large.one != nullptr;
}

// The result of a pair compared ahead, told of as compare_contents tells
// of what it could not open or read.
int outcome_of(const ahead_outcome &outcome) {
    if (outcome.open_failed) {
        report_unreadable(outcome.open_failed == 1 ? cmp.full_path_1 : cmp.full_path_2, outcome.open_error);
        return -1;
    }
    if (outcome.read_failed_1) report_unreadable(cmp.full_path_1, outcome.read_error);
    if (outcome.read_failed_2) report_unreadable(cmp.full_path_2, outcome.read_error);
    return outcome.result;
}

// Opens one side's file: resolved already, or by its path.
FILE *open_side(const char *path, const file_to_read *file) {
    return file ? open_to_read(*file, path) : dos_open(path, "rb");
}

// Compares the files at two DOS paths, `one` and `two` as the paths
// resolved (null: either did not, and each file is opened by its path).
int compare_paths(const char *path_1, const char *path_2, const file_to_read *one, const file_to_read *two,
                  int64_t size) {
    // One host file under both names (hard links, two paths to one file)
    // has the same contents: never read, not even once.
    if (one && two && same_host_file(*one, *two)) return 0;
    // Both files are read to their ends whatever size the records say: a
    // file that grew, shrank or has a longer namesake is never "the same".
    // The size only chooses the blocks. A file that cannot be opened or
    // read counts as different, and is told of: "different" alone would
    // hide that nobody looked.
    FILE *file_1 = open_side(path_1, one);
    if (!file_1) {
        report_unreadable(path_1, plat.open_error);
        return -1;
    }
    FILE *file_2 = open_side(path_2, two);
    if (!file_2) {
        report_unreadable(path_2, plat.open_error);
        fclose(file_1);
        return -1;
    }

    size_t block = settings.buffer_size;
    void *buffer_1 = run.block_buffer_1;
    void *buffer_2 = run.block_buffer_2;
    if (size > static_cast<int64_t>(block) && have_large_blocks()) {
        block = large_block;
        buffer_1 = large.one;
        buffer_2 = large.two;
    }
    int result = 0;
    for (;;) {
        size_t read_1 = read_block(buffer_1, block, file_1);
        size_t read_2 = read_block(buffer_2, block, file_2);
        if (read_1 != read_2 || memcmp(buffer_1, buffer_2, read_1) != 0) {
            result = 1;
            break;
        }
        if (read_1 < block) break;
    }
    // A read that failed is no proof of equal contents.
    int error = errno;
    if (ferror(file_1)) report_unreadable(path_1, error);
    if (ferror(file_2)) report_unreadable(path_2, error);
    if (ferror(file_1) || ferror(file_2)) result = 1;
    fclose(file_1);
    fclose(file_2);
    return result;
}

// The files at two DOS paths compared, each path resolved once for all
// that is asked of it: the threads' result when `ahead` (the pair is the
// walk's, its paths in cmp.full_path_1 and 2), the one-file check and the
// opening alike.
int compare_files(const char *path_1, const char *path_2, int64_t size, bool ahead) {
    file_to_read one, two;
    if (!resolve_for_reading(path_1, one) || !resolve_for_reading(path_2, two))
        return compare_paths(path_1, path_2, nullptr, nullptr, size);
    if (ahead) {
        const ahead_outcome outcome = compared_ahead(one, two);
        if (!outcome.not_compared) return outcome_of(outcome);
    }
    return compare_paths(path_1, path_2, &one, &two, size);
}

}  // namespace

int content_differs(file_entry &record_1, const file_entry &record_2) {
    // A record without a name is the blank record of the head, sub and foot
    // scripts: there is no file to read, and the shared record must keep no
    // cache bit.
    if (!record_1.name[0] || !record_2.name[0]) return 0;
    progress_tick();
    if (!(record_1.attributes & (attr_same_contents | attr_different_contents))) {
        if (settings.digest != digest_kind::none) {
            // By digest: a file that could not be read ("-") differs.
            char digest_1[digest_text_size], digest_2[digest_text_size];
            record_digest(1, record_1, digest_1);
            record_digest(2, record_2, digest_2);
            bool same = digest_1[0] != '-' && std::strcmp(digest_1, digest_2) == 0;
            record_1.attributes |= same ? attr_same_contents : attr_different_contents;
            return record_1.attributes & attr_different_contents;
        }
        file_path(cmp.full_path_1, cmp.drive_1, cmp.dir_part_1, entry_name(record_1));
        file_path(cmp.full_path_2, cmp.drive_2, cmp.dir_part_2, entry_name(record_2));
        const int result = compare_files(cmp.full_path_1, cmp.full_path_2, record_2.size, true);
        record_1.attributes |= result != 0 ? attr_different_contents : attr_same_contents;
    }
    return record_1.attributes & attr_different_contents;
}

void compare_directory_ahead(const file_entry &record_1, const file_entry &record_2) {
    char path_1[long_path_size], path_2[long_path_size];
    // A path too long is left to the comparison itself, which ends the run
    // where it comes to the pair.
    if (!join_file_path(path_1, cmp.drive_1, cmp.dir_part_1, entry_name(record_1)) ||
        !join_file_path(path_2, cmp.drive_2, cmp.dir_part_2, entry_name(record_2)))
        return;
    if (const contents_rule *rule = contents_compared()) compare_here_ahead(path_1, path_2, *rule);
}

int compare_contents(const char *path_1, const char *path_2, int64_t size) {
    return compare_files(path_1, path_2, size, false);
}
