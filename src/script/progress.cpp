// The progress line: a long comparison whose report goes to a file or a
// pipe would otherwise show nothing for seconds. One line on standard
// error, only when that is a terminal and the report is not (a report on
// the screen shows its own progress), only after about a second (a quick
// run stays silent), redrawn in place and erased before anything else is
// written there and at the end of the walk.
#include <cstdio>
#include <cstring>
#include <string>

#include "run_state.h"
#include "script.h"

namespace {

constexpr int64_t quiet_ms = 1000;   // a run shorter than this shows nothing
constexpr int64_t redraw_ms = 200;   // the line changes at most this often
constexpr unsigned ticks_per_look = 64;  // ticks between two looks at the clock

progress_state &state() { return scr.progress; }

// Decided at the first directory, when the report's stream is known: with
// a saved listing the walk writes the fresh listing, and the report is the
// stream kept aside.
bool decide() {
    progress_state &p = state();
    if (p.decision == 0) {
        FILE *report = run.report_stream ? run.report_stream : settings.out_stream;
        bool wanted = stream_is_terminal(stderr) && !stream_is_terminal(report);
        p.decision = wanted ? 1 : -1;
        if (p.start_ms == 0) p.start_ms = clock_ms();
    }
    return p.decision > 0;
}

// The last `room` bytes of text, with "..." before them when cut; never
// splits a UTF-8 sequence.
std::string tail_of(const std::string &text, size_t room) {
    if (text.size() <= room) return text;
    if (room < 4) return std::string();
    size_t from = text.size() - (room - 3);
    while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
    return "..." + text.substr(from);
}

void draw(int64_t now) {
    progress_state &p = state();
    int columns = error_columns();
    if (columns <= 0) columns = 80;
    // The last column stays free: a line that fills it wraps on some
    // terminals, and "\r" would then go back to the wrong line.
    size_t width = static_cast<size_t>(columns - 1);
    std::string line = std::to_string(p.directories) + " directories, " + std::to_string(p.files) + " files  ";
    if (line.size() > width) line.resize(width);
    std::string where = std::string(reported_drive(1)) + reported_dir_part(1);
    line += tail_of(where, width - line.size());
    std::fputs("\r", stderr);
    std::fputs(line.c_str(), stderr);
    std::fputs("\033[K", stderr);
    std::fflush(stderr);
    p.drawn = true;
    p.last_draw_ms = now;
}

void maybe_draw() {
    progress_state &p = state();
    int64_t now = clock_ms();
    if (now - p.start_ms < quiet_ms) return;
    if (p.drawn && now - p.last_draw_ms < redraw_ms) return;
    draw(now);
}

}  // namespace

void progress_begin() { state().start_ms = clock_ms(); }

bool progress_wanted() { return decide(); }

void progress_directory() {
    if (!decide()) return;
    ++state().directories;
    maybe_draw();
}

void progress_files(long count) {
    if (state().decision > 0) state().files += count;
}

void progress_tick() {
    progress_state &p = state();
    if (p.decision <= 0 || ++p.ticks % ticks_per_look != 0) return;
    maybe_draw();
}

void progress_clear() {
    progress_state &p = state();
    if (!p.drawn) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    p.drawn = false;
}
