// Files moved between the two trees. A file only in dir_1 and a file only
// in dir_2 with the same size and digest are one file under another path:
// the report shows one record of both where the file is now, not one gone
// and one new. Which files those are only a look at both whole trees can
// tell, while the report goes in the walk's order: so a first walk pairs
// every directory without a script and notes the files only on one side,
// the digests of those whose size the other side has too are read (once:
// the report takes them from here), and the report's walk then skips the
// files that moved away and shows each moved file where it arrived.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "compare.h"
#include "run_end.h"
#include "run_state.h"
#include "script.h"

namespace {

// A file only on one side, as the first walk met it. Where it is a dir_1
// file, what the report needs to show it when it arrives elsewhere.
struct only_file {
    int side;
    int64_t size;
    std::string path;  // its DOS path: how the report's walk finds it again
    file_entry record;
    std::string host, nfc;  // the record's names (null pointers: empty, not kept)
    std::string dir_part;   // dir_1's directory part where it was
    char digest[digest_text_size];
};
std::vector<only_file> noted;

// What the report's walk needs: the dir_1 files that moved away, and by its
// new path each dir_2 file that arrived, with the file it came from.
std::unordered_set<std::string> moved_from;
std::unordered_map<std::string, only_file> moved_to;

// The digests of the files that may have moved, on the digest threads
// where there are any, else one by one.
void read_digests(const std::vector<size_t> &wanted) {
    if (settings.threads != 1 && !digest_threads_running())
        start_digest_threads(settings.threads == 0 ? std::min(default_read_threads(), auto_digest_threads)
                                                   : settings.threads);
    std::vector<int> tickets(wanted.size(), -1);
    for (size_t k = 0; k < wanted.size(); ++k) tickets[k] = digest_ahead(noted[wanted[k]].path.c_str(), settings.digest);
    digest_ahead_go();
    for (size_t k = 0; k < wanted.size(); ++k) {
        only_file &file = noted[wanted[k]];
        int error = 0;
        bool taken = false, read = false;
        if (tickets[k] >= 0) read = digest_ahead_result(tickets[k], file.digest, error, taken);
        if (!taken) read = own_file_digest(file.path.c_str(), file.digest, error);
        if (!read) {
            // Nothing is known of its contents: it stays where it is.
            report_unreadable(file.path.c_str(), error);
            file.digest[0] = 0;
        }
    }
}

// Pairs the files only in dir_1 with the files only in dir_2 of the same
// size and digest, the n-th of one side with the n-th of the other in the
// walk's order.
void pair_moves() {
    std::unordered_map<int64_t, int> sides;
    for (const only_file &file : noted) sides[file.size] |= file.side;
    std::vector<size_t> wanted;
    for (size_t k = 0; k < noted.size(); ++k)
        if (sides[noted[k].size] == 3) wanted.push_back(k);
    sides.clear();
    if (wanted.empty()) return;
    read_digests(wanted);
    std::unordered_map<std::string, std::deque<size_t>> gone;
    auto key_of = [](const only_file &file) { return std::to_string(file.size) + " " + file.digest; };
    for (size_t k : wanted)
        if (noted[k].side == 1 && noted[k].digest[0]) gone[key_of(noted[k])].push_back(k);
    for (size_t k : wanted) {
        if (noted[k].side != 2 || !noted[k].digest[0]) continue;
        auto found = gone.find(key_of(noted[k]));
        if (found == gone.end() || found->second.empty()) continue;
        only_file &from = noted[found->second.front()];
        found->second.pop_front();
        moved_from.insert(from.path);
        // The digest is the same on both sides; the report takes it for both.
        moved_to.emplace(noted[k].path, std::move(from));
    }
}

}  // namespace

bool moves_wanted() {
    const unsigned flags = settings.flag_word;
    return cmp.drive_2[0] != '#' && settings.digest != digest_kind::none && (flags & flag_dirs) &&
           (flags & (flag_cmp_dif | flag_chk_1 | flag_chk_2 | flag_same)) == (flag_cmp_dif | flag_chk_1 | flag_chk_2);
}

void note_only_file(int side, const file_entry &record) {
    if ((record.attributes & (attr_directory | attr_link)) || !record.name[0]) return;
    char path[long_path_size];
    if (!record_file_path(side, record, path)) return;  // the report's walk tells of it
    only_file file{};
    file.side = side;
    file.size = record.size;
    file.path = path;
    if (side == 1) {
        file.record = record;
        if (record.host) file.host = record.host;
        if (record.nfc) file.nfc = record.nfc;
        file.dir_part = cmp.dir_part_1;
    }
    noted.push_back(std::move(file));
}

void find_moves() {
    // The report's walk starts from the roots as this one does.
    const std::string full_path_1 = cmp.full_path_1, full_path_2 = cmp.full_path_2;
    const std::string dir_part_1 = cmp.dir_part_1, dir_part_2 = cmp.dir_part_2;
    struct restore {
        const std::string &full_1, &full_2, &dir_1, &dir_2;
        ~restore() {
            std::snprintf(cmp.full_path_1, sizeof cmp.full_path_1, "%s", full_1.c_str());
            std::snprintf(cmp.full_path_2, sizeof cmp.full_path_2, "%s", full_2.c_str());
            std::snprintf(cmp.dir_part_1, sizeof cmp.dir_part_1, "%s", dir_1.c_str());
            std::snprintf(cmp.dir_part_2, sizeof cmp.dir_part_2, "%s", dir_2.c_str());
            cmp.finding_moves = false;
            run.quiet_reads = false;
            cmp.dir_number = 0;
            cmp.subdir_count = 0;
            settings.dir_side = 1;
        }
    } restored{full_path_1, full_path_2, dir_part_1, dir_part_2};
    cmp.finding_moves = true;
    run.quiet_reads = true;
    cmp.subdir_count = 0;
    settings.dir_side = 1;
    walk_directories(false);
    run.quiet_reads = false;
    pair_moves();
    noted.clear();
    noted.shrink_to_fit();
}

bool moved_away(const file_entry &record_1) {
    if (moved_from.empty()) return false;
    char path[long_path_size];
    if (!record_file_path(1, record_1, path)) return false;
    return moved_from.erase(path) > 0;
}

bool report_moved(file_entry &record_2) {
    if (moved_to.empty()) return false;
    char path[long_path_size];
    if (!record_file_path(2, record_2, path)) return false;
    auto found = moved_to.find(path);
    if (found == moved_to.end()) return false;
    const only_file from = std::move(found->second);
    moved_to.erase(found);

    // The directory's sub script, as before any record of it, while the
    // paths still name this directory.
    static const char nothing[1] = "";
    run_script(cmp.blank_entry, cmp.blank_entry, nothing, 0);

    file_entry old = from.record;
    old.host = from.host.empty() ? nullptr : from.host.c_str();
    old.nfc = from.nfc.empty() ? nullptr : from.nfc.c_str();
    // dir_1's paths name the directory the file was in, for this record.
    struct dir_1_back {
        std::string dir = cmp.dir_part_1;
        const file_entry &old;
        ~dir_1_back() {
            std::snprintf(cmp.dir_part_1, sizeof cmp.dir_part_1, "%s", dir.c_str());
            forget_record_digest(1, old);
        }
    } back{cmp.dir_part_1, old};
    std::snprintf(cmp.dir_part_1, sizeof cmp.dir_part_1, "%s", from.dir_part.c_str());
    know_record_digest(1, old, from.digest);
    know_record_digest(2, record_2, from.digest);
    run_script(old, record_2, run.script, 0, true);
    return true;
}

void forget_moves() {
    noted.clear();
    moved_from.clear();
    moved_to.clear();
}
