// The comparison of a saved "#dir" listing with the fresh one written by
// this run: lines only in the saved listing are reported with "- ", lines
// only in the fresh one with "+ ", and two lines of the same entry whose
// details differ with "! ".
//
// This relies on the file line that built-in mode #1 writes: two spaces,
// the path and name (no space in them) up to the first space, then the
// details. Keep the two in step.
#include <cstdio>
#include <cstring>

#include "listing.h"
#include "run.h"
#include "script.h"

namespace {

// The main loop reads shorter pieces than the buffers hold; a longer line
// is read in pieces, each of which counts as a line.
constexpr int loop_line_size = 8192;

// A current line that is absent (its listing has ended) is an empty text:
// every line read holds at least one character.
bool read_into(char *buffer, int size, FILE *f) {
    if (read_line(buffer, size, f) && buffer[0]) return true;
    buffer[0] = 0;
    return false;
}

void report(const char *mark, const char *line) {
    if (std::fprintf(settings.out_stream, "%s%s", mark, line) < 0) write_error();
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
bool same_entry(const char *saved, const char *fresh) {
    size_t fresh_length = std::strlen(fresh);
    size_t k = 1;
    while (saved[k] == ' ') ++k;
    while (saved[k] != ' ' && saved[k] != 0 && k < fresh_length && fresh[k] == saved[k]) ++k;
    return saved[k] == ' ' && k < fresh_length && fresh[k] == ' ';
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
        int order = std::strcmp(saved_line, fresh_line);
        if (order == 0) {
            read_into(saved_line, loop_line_size, saved);
            read_into(fresh_line, loop_line_size, fresh);
            continue;
        }
        ++diff_count;
        if (same_entry(saved_line, fresh_line)) {
            ++diff_count;
            report("! ", saved_line);
            report("! ", fresh_line);
            read_into(saved_line, loop_line_size, saved);
            read_into(fresh_line, loop_line_size, fresh);
            continue;
        }
        if (order < 0) {
            take_saved(saved);
        } else {
            take_fresh(fresh);
        }
    }
    end_run(diff_count == 0 ? 64 : 0);
}
