// The comparison of a saved "#dir" listing with the fresh one written by
// this run: lines only in the saved listing are reported with "- ", lines
// only in the fresh one with "+ ", and two lines of the same entry whose
// details differ with "! ".
//
// This relies on the file line that built-in mode #1 writes: two spaces,
// the path and name (no space in them) up to the first space, then the
// details. With long names a name may hold spaces (a tab or a line feed in
// it is encoded), "/" is the separator, and the line ends in the details
// after its last tab, which nothing else holds: the entry is everything
// before that tab. Keep in sync with mode #1's file line (script/modes.cpp).
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "compare.h"
#include "listing.h"
#include "run_end.h"
#include "run_state.h"
#include "script.h"

namespace {

// The main loop reads shorter pieces than the buffers hold; a longer line
// is read in pieces, each of which counts as a line.
constexpr int loop_line_size = 8192;

// Shown in place of a zero byte that begins a line.
constexpr char zero_byte_mark = '?';

// Whether the current line of the listing read into `buffer` began with a
// zero byte.
bool &odd_line(const char *buffer) {
    static bool odd[2];
    return odd[buffer == run.block_buffer_1 ? 0 : 1];
}

// A current line that is absent (its listing has ended) is an empty text:
// every line read holds at least one character. A line that begins with a
// zero byte (a damaged listing) would read as that end and hide the rest
// of the listing: it is one odd line, shown with a "?" for the zero byte.
bool read_into(char *buffer, int size, FILE *f) {
    bool &odd = odd_line(buffer);
    odd = false;
    if (read_line(buffer, size, f)) {
        if (!buffer[0]) {
            buffer[0] = zero_byte_mark;
            odd = true;
        }
        return true;
    }
    buffer[0] = 0;
    return false;
}

// A reported line keeps its own line break. One that has none (the piece
// of an overlong line, or the last line of a listing cut short) gets one,
// so that the next reported line never runs on after it.
void write_line(const char *mark, const char *line) {
    size_t length = std::strlen(line);
    const char *end = length > 0 && line[length - 1] != '\n' ? "\n" : "";
    if (std::fprintf(settings.out_stream, "%s%s%s", mark, line, end) < 0) write_error();
}

// With digests a file gone from one place and a file new in another may be
// one file moved, which only the end of both listings can tell: the report
// is held until then. Each line as it would be written: its mark and text.
struct held_line {
    char mark;         // '-', '+', or 0 for a line written as it stands
    std::string text;  // the listing's line, or the whole reported line
};
std::vector<held_line> held;

bool holding() { return run.listing_digest != digest_kind::none; }

void report(const char *mark, const char *line) {
    if (!holding()) {
        write_line(mark, line);
        return;
    }
    if (mark[0] == '-' || mark[0] == '+') {
        held.push_back({mark[0], line});
    } else {
        held.push_back({0, std::string(mark) + line});
    }
}

// Reports the current line when it has more than one character (an empty
// line is never written), then reads the next.
bool take(FILE *f, char *buffer, const char *mark) {
    if (buffer[0] && buffer[1]) report(mark, buffer);
    return read_into(buffer, settings.buffer_size, f);
}

// A line that the remainder reports and that is not a header: a file or
// directory line that the other listing lacks.
bool counts_as_difference(const char *line) { return line[0] && line[1] && line[0] != '#'; }

// Whether two differing lines are the same entry: their first fields (from
// the first non-space after position 0 up to a space) agree, and both lines
// go on with a space there.
// With long names: two file lines whose texts up to their last tabs agree.
bool same_long_entry(const char *saved, const char *fresh) {
    if (saved[0] != ' ' || saved[1] != ' ' || fresh[0] != ' ' || fresh[1] != ' ') return false;
    const char *tab_1 = std::strrchr(saved, '\t');
    const char *tab_2 = std::strrchr(fresh, '\t');
    if (!tab_1 || !tab_2 || tab_1 - saved != tab_2 - fresh) return false;
    return std::memcmp(saved, fresh, static_cast<size_t>(tab_1 - saved)) == 0;
}

bool same_entry(const char *saved, const char *fresh) {
    if (plat.long_names) return same_long_entry(saved, fresh);
    size_t fresh_length = std::strlen(fresh);
    size_t k = 1;
    while (saved[k] == ' ') ++k;
    while (saved[k] != ' ' && saved[k] != 0 && k < fresh_length && fresh[k] == saved[k]) ++k;
    return saved[k] == ' ' && k < fresh_length && fresh[k] == ' ';
}

// Where a line stands in the order in which the walk writes a listing:
// directory by directory in pre-order, each directory's own line before its
// files, the files in the scan's name order. That is not the order of the
// bytes: the walk puts A.TXT before A-B.TXT (the dot ranks as a blank) and
// A\X before A-B (a directory's subtree before its next sibling). A merge
// by the bytes alone would report such unchanged neighbours of a deleted or
// new line as both gone and new.
struct listing_place {
    enum { empty, directory, file, other } kind;
    const char *dir;          // the directory path, without drive and final "\"
    size_t dir_length;
    char name[long_name_max + 1];  // a file line's name
};

// The separator of a listing's paths: "\\", and "/" with long names.
char listing_separator() { return plat.long_names ? '/' : '\\'; }

// A file line's place from its path-and-name field [field, end): the
// directory up to the last separator and a name of 1 to name_max bytes
// after it. A long name is taken back to its bytes, which the walk sorted.
listing_place file_place(const char *field, const char *end, long name_max) {
    listing_place place{};
    place.kind = listing_place::other;
    const char separator = listing_separator();
    const char *last = nullptr;
    for (const char *c = field; c < end; ++c)
        if (*c == separator) last = c;
    if (!last || end - last - 1 < 1) return place;
    std::string_view name(last + 1, static_cast<size_t>(end - last - 1));
    std::string decoded, normal;
    if (plat.long_names) {
        decode_names(name, decoded);
        name = decoded;
        // With nfc the walk sorted the names by their NFC form.
        if (plat.nfc && nfc_form(name, normal)) name = normal;
    }
    if (name.empty() || name.size() > static_cast<size_t>(name_max) || name.find('\0') != std::string_view::npos)
        return place;
    place.kind = listing_place::file;
    place.dir = field;
    place.dir_length = static_cast<size_t>(last - field);
    std::memcpy(place.name, name.data(), name.size());
    return place;
}

// A file line of a long-name listing: "  " path "/" name " \t" details.
listing_place long_place_of(const char *line, size_t length) {
    listing_place place{};
    place.kind = listing_place::other;
    if (line[0] == ' ' && line[1] == ' ') {
        const char *field = line + 2;
        const char *end = std::strrchr(field, '\t');
        if (!end || end == field || end[-1] != ' ') return place;
        return file_place(field, end - 1, long_name_max);
    }
    // Drive (when the root has one), path and "/", with the line break;
    // spaces may be in it.
    size_t text = line[length - 1] == '\n' ? length - 1 : length;
    size_t drive = has_drive(line) ? 2 : 0;
    if (line[0] == '#' || text < drive + 1 || line[text - 1] != '/') return place;
    place.kind = listing_place::directory;
    place.dir = line + drive;
    place.dir_length = text - drive - 1;
    return place;
}

listing_place place_of(const char *line) {
    listing_place place{};
    size_t length = std::strlen(line);
    if (length <= 1) {
        place.kind = listing_place::empty;
        return place;
    }
    if (plat.long_names) return long_place_of(line, length);
    place.kind = listing_place::other;
    if (line[0] == ' ' && line[1] == ' ') {
        // "  " path "\" name, up to the first space.
        const char *field = line + 2;
        const char *end = std::strchr(field, ' ');
        if (!end) return place;
        return file_place(field, end, 12);
    }
    // Drive, path and "\", with the line break.
    size_t text = line[length - 1] == '\n' ? length - 1 : length;
    if (line[1] != ':' || text < 3 || line[text - 1] != '\\' || std::memchr(line, ' ', text)) return place;
    place.kind = listing_place::directory;
    place.dir = line + 2;
    place.dir_length = text - 3;
    return place;
}

// Pre-order of two directory paths: a path before every path below it, and
// below it before its siblings that follow it.
int directory_order(const listing_place &a, const listing_place &b) {
    size_t k = 0;
    while (k < a.dir_length && k < b.dir_length && a.dir[k] == b.dir[k]) ++k;
    if (k == a.dir_length || k == b.dir_length) return (k < a.dir_length) - (k < b.dir_length);
    const char separator = listing_separator();
    auto rank = [separator](char c) { return c == separator ? 0 : static_cast<unsigned char>(c) + 1; };
    return rank(a.dir[k]) - rank(b.dir[k]);
}

// Negative when the saved line comes first in the walk's order; `bytes`
// (the byte order of the two lines) decides for lines of no known kind and
// for empty lines, which it puts before every other line.
int walk_order(const char *saved, const char *fresh, int bytes) {
    listing_place a = place_of(saved), b = place_of(fresh);
    if (a.kind == listing_place::empty || b.kind == listing_place::empty || a.kind == listing_place::other ||
        b.kind == listing_place::other)
        return bytes;
    if (int order = directory_order(a, b)) return order;
    if (a.kind != b.kind) return a.kind == listing_place::directory ? -1 : 1;
    if (a.kind == listing_place::file)
        if (int order = name_compare(a.name, b.name)) return order;
    return bytes;
}


// The end of a file line's entry (its path and name), where its details
// begin; null for a line that is not a file line.
const char *entry_end(const char *line) {
    if (line[0] != ' ' || line[1] != ' ') return nullptr;
    if (plat.long_names) {
        const char *tab = std::strrchr(line, '\t');
        return tab && tab - line > 3 && tab[-1] == ' ' ? tab - 1 : nullptr;
    }
    return std::strchr(line + 2, ' ');
}

// The digest at the end of a file line (after its last space), and where
// it begins: the listing's digest in hexadecimal, or "-" for a file that
// could not be read. False for a line without one (a size is no digest).
bool digest_part(const char *line, size_t &start, size_t &end, bool unread_too = true) {
    const char *entry = entry_end(line);
    if (!entry) return false;
    end = std::strlen(line);
    if (end > 0 && line[end - 1] == '\n') --end;
    size_t k = end;
    while (k > static_cast<size_t>(entry - line) && line[k - 1] != ' ') --k;
    if (k == static_cast<size_t>(entry - line)) return false;
    start = k;
    if (end - k == 1 && line[k] == '-') return unread_too;
    const size_t digits = run.listing_digest == digest_kind::sha256 ? 64 : 32;
    if (end - k != digits) return false;
    for (size_t i = k; i < end; ++i)
        if (!std::strchr("0123456789abcdef", line[i])) return false;
    return true;
}

// Two lines of one entry that differ only in their digests: the same time
// stamp and size, other contents.
bool only_digest_differs(const char *saved, const char *fresh) {
    size_t start_1, end_1, start_2, end_2;
    if (!digest_part(saved, start_1, end_1) || !digest_part(fresh, start_2, end_2)) return false;
    return start_1 == start_2 && std::memcmp(saved, fresh, start_1) == 0;
}

// What a file moved keeps: its size and its digest, the last two words of
// its line. Empty for a line without them, and for a file that could not be
// read: nothing is known of its contents.
std::string move_key(const std::string &line) {
    size_t start, end;
    if (!digest_part(line.c_str(), start, end, false)) return {};
    size_t k = start - 1;  // the space before the digest
    while (k > 0 && line[k - 1] == ' ') --k;
    size_t size_end = k;
    while (k > 0 && line[k - 1] != ' ' && line[k - 1] != '\t') --k;
    if (k == size_end) return {};
    return line.substr(k, size_end - k) + " " + line.substr(start, end - start);
}

// Writes the held report: a line gone and a line new with the same size
// and digest are one file moved, written where the new line stands as
// "> ", the old path and name, " -> " and the new line. Where several files
// share a size and digest, the gone ones pair with the new ones in the
// order of the listings, and the rest stay gone or new.
void write_held() {
    std::unordered_map<std::string, std::deque<size_t>> gone;
    for (size_t i = 0; i < held.size(); ++i) {
        if (held[i].mark != '-') continue;
        std::string key = move_key(held[i].text);
        if (!key.empty()) gone[key].push_back(i);
    }
    std::vector<size_t> moved_from(held.size(), held.size());
    std::vector<bool> moved_away(held.size(), false);
    if (!gone.empty()) {
        for (size_t i = 0; i < held.size(); ++i) {
            if (held[i].mark != '+') continue;
            auto found = gone.find(move_key(held[i].text));
            if (found == gone.end() || found->second.empty()) continue;
            moved_from[i] = found->second.front();
            moved_away[found->second.front()] = true;
            found->second.pop_front();
        }
    }
    for (size_t i = 0; i < held.size(); ++i) {
        const held_line &line = held[i];
        if (moved_away[i]) continue;
        if (moved_from[i] < held.size()) {
            const std::string &old = held[moved_from[i]].text;
            const char *old_end = entry_end(old.c_str());
            std::string text = ">   " + old.substr(2, static_cast<size_t>(old_end - old.c_str()) - 2) + " -> " +
                               line.text.substr(2);
            write_line("", text.c_str());
        } else if (line.mark) {
            write_line(line.mark == '-' ? "- " : "+ ", line.text.c_str());
        } else {
            write_line("", line.text.c_str());
        }
    }
    held.clear();
}

}  // namespace

bool take_saved(FILE *saved) { return take(saved, run.block_buffer_1, "- "); }

bool take_fresh(FILE *fresh) { return take(fresh, run.block_buffer_2, "+ "); }

void compare_listings(FILE *saved, FILE *fresh) {
    char *saved_line = run.block_buffer_1;
    char *fresh_line = run.block_buffer_2;
    std::rewind(saved);
    std::rewind(fresh);
    read_into(saved_line, loop_line_size, saved);
    read_into(fresh_line, loop_line_size, fresh);
    std::fputs(separator_line, settings.out_stream);

    // Not 16 bits: a count that wrapped to 0 would report no difference.
    long diff_count = 0;
    for (;;) {
        // What is left of one listing once the other has ended: every such
        // line but a header is a difference (so a deleted last file counts).
        if (!saved_line[0]) {
            while (fresh_line[0]) {
                if (counts_as_difference(fresh_line)) ++diff_count;
                take_fresh(fresh);
            }
            break;
        }
        if (!fresh_line[0]) {
            while (saved_line[0]) {
                if (counts_as_difference(saved_line)) ++diff_count;
                take_saved(saved);
            }
            break;
        }
        // Header lines are reported, never counted.
        if (saved_line[0] == '#') {
            take_saved(saved);
            continue;
        }
        if (fresh_line[0] == '#') {
            take_fresh(fresh);
            continue;
        }
        // A damaged line stands for no entry and has no place in the walk's
        // order: it is a difference where it is met.
        if (odd_line(saved_line)) {
            ++diff_count;
            take_saved(saved);
            continue;
        }
        if (odd_line(fresh_line)) {
            ++diff_count;
            take_fresh(fresh);
            continue;
        }
        int order = std::strcmp(saved_line, fresh_line);
        if (order == 0) {
            read_into(saved_line, loop_line_size, saved);
            read_into(fresh_line, loop_line_size, fresh);
            continue;
        }
        ++diff_count;
        if (same_entry(saved_line, fresh_line)) {
            ++diff_count;
            if (holding() && only_digest_differs(saved_line, fresh_line)) {
                // Said in so many words: no time stamp or size gives it away.
                std::string line(fresh_line, std::strcspn(fresh_line, "\n"));
                report("X ", (line + " damaged\n").c_str());
            } else {
                report("! ", saved_line);
                report("! ", fresh_line);
            }
            read_into(saved_line, loop_line_size, saved);
            read_into(fresh_line, loop_line_size, fresh);
            continue;
        }
        if (walk_order(saved_line, fresh_line, order) < 0) {
            take_saved(saved);
        } else {
            take_fresh(fresh);
        }
    }
    write_held();
    end_finished_run(diff_count == 0 ? 64 : 0);
}
