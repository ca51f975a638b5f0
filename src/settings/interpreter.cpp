// The settings interpreter: applies a command-line option or the statements
// of a script-file section, one keyword action each.
#include <cstdio>
#include <cstring>
#include <new>

#include "compare.h"
#include "run_end.h"
#include "run_state.h"
#include "script.h"
#include "settings.h"

settings_state set;

void reset_settings_state() {
    set.statement_start = nullptr;
    set.pair_count = 0;
    set.nesting_depth = 0;
    set.fallback_path[0] = '\0';
    set.script_copies.clear();
    // set.pairs belongs to run control's tables and stays as it is.
}

namespace {


constexpr int file_name_max = 79;
constexpr int drive_max = 2;
constexpr int pair_path_max = 67;
int pair_path_limit() { return plat.long_names ? long_path_size - 1 : pair_path_max; }
constexpr int mode_name_max = 32;

const char default_script_file[] = "tralvik.txt";

// Loads a section and applies it one level deeper. False when the file was
// a saved listing: then nothing more is applied from the current text.
bool load_and_apply(const char *name) {
    if (set.nesting_depth >= 2) fail(5, "Too many nesting of #in:\n");
    ++set.nesting_depth;
    int16_t outer_lead = settings.lead_char;
    settings.lead_char = '#';
    char *text = load_script_file(name);
    if (!text) {
        settings.lead_char = outer_lead;
        set.nesting_depth = 0;
        return false;
    }
    apply_settings(text);
    settings.lead_char = outer_lead;
    --set.nesting_depth;
    return true;
}

void redirect_report(const char *&p) {
    // The first out that takes effect stays: the command line's -out is
    // applied before any section could name another file.
    if (settings.out_stream != stdout) return;
    char name[file_name_max + 1];
    read_word(p, name, file_name_max);
    // Named exactly: -out=report.txt never writes into Report.txt. The
    // host layer leaves the report out of the tree it describes.
    FILE *f = name[0] == '+' ? open_output(name + 1, "a") : open_output(name, "w");
    if (!f) cannot_open(name);
    // A run has one report, closed before another run opens its own.
    static char report_buffer[1 << 16];
    give_large_buffer(f, report_buffer, sizeof report_buffer);
    std::snprintf(run.report_name, sizeof run.report_name, "%s", name[0] == '+' ? name + 1 : name);
    settings.out_stream = f;
}

void start_pair(const char *&p) {
    if (set.pair_count >= settings.max_pairs - 1) fail(5, "Too many #dir1\n");
    dir_pair &pair = set.pairs[set.pair_count++];
    pair.dir_2[0] = '\0';
    read_word(p, pair.dir_1, pair_path_limit());
}

void end_pair(const char *&p) {
    if (set.pair_count == 0 || set.pairs[set.pair_count - 1].dir_1[0] == '\0')
        fail(6, "No pair #dir1 for #dir2\n");
    read_word(p, set.pairs[set.pair_count - 1].dir_2, pair_path_limit());
}

void reference_time(const char *&p) {
    char name[file_name_max + 1];
    read_word(p, name, file_name_max);
    find_record rec;
    if (!find_first(name, 0, rec)) {
        const int why = plat.search_error;
        program_dir_path(name);
        if (set.fallback_path[0] == '\0' || !find_first(set.fallback_path, 0, rec)) {
            plat.open_error = why;
            cannot_open(name);
        }
    }
    run.org_time = rec.time;
    run.org_date = rec.date;
    run.org_mtime = rec.mtime;
}

// Stores a limit and re-sizes its table at once, so that no table is ever
// filled past the size it was given.
void set_limit(int16_t &limit, const char *p) {
    limit = static_cast<int16_t>(parse_number(p));
    resize_tables();
}

// m and the empty keyword. True when the empty keyword should go on to load
// the section from the default script file.
bool select_mode_name(const char *&p, statement k) {
    read_word(p, run.mode_name, mode_name_max);
    if (run.mode_name[0] == '#') {
        auto n = static_cast<uint16_t>(parse_number(run.mode_name + 1));
        if (n < 4) {
            select_mode(n);
            run.mode_name[0] = '\0';
            run.mode_state = 0;
            return false;
        }
    }
    if (k == statement::m || run.saved_listing) return false;
    ++run.mode_state;
    return true;
}

void set_variable(const char *&p) {
    int n = static_cast<int16_t>(parse_number(p));
    if (n < 0 || n > 9) parameter_error();
    while (*p != ':' && *p != '=') {
        if (*p == '\0') parameter_error();
        ++p;
    }
    ++p;
    skip_blanks(p);
    scr.script_vars[n] = parse_number(p);
}

// An on/off setting kept outside the flag word: "+" or "-".
// A switch statement's value: "+" on, "-" off.
bool switch_value(const char *p) {
    if (*p != '+' && *p != '-') parameter_error();
    return *p == '+';
}

void set_page_length(const char *p) {
    if (!stdout_is_terminal()) return;
    int16_t n = *p >= '0' && *p <= '9' ? static_cast<int16_t>(parse_number(p)) : 0;
    settings.page_length = n == 0 ? 23 : n;
    scr.paging = true;
}

// The count is checked here, not left to the run: a typing slip such as
// -threads=800 must not start hundreds of threads.
void set_threads(const char *p) {
    // Digits only: -threads=1x is a slip, not one thread.
    const char *end = p;
    while (*end >= '0' && *end <= '9') ++end;
    if (end == p || end - p > 9 || (*end && !is_blank_byte(static_cast<unsigned char>(*end)))) parameter_error();
    int32_t n = parse_number(p);
    if (n < 0 || n > max_threads) parameter_error();
    settings.threads = static_cast<int16_t>(n);
}

// Seconds within which two time stamps are equal: digits only, at most
// nine of them (some thirty years), so that no sum with it can overflow.
void set_time_window(const char *p) {
    if (*p < '0' || *p > '9') parameter_error();
    int64_t n = 0;
    for (int digits = 0; *p >= '0' && *p <= '9'; ++p) {
        if (++digits > 9) parameter_error();
        n = n * 10 + (*p - '0');
    }
    if (*p && !is_blank_byte(static_cast<unsigned char>(*p))) parameter_error();
    plat.time_window = n;
}

// The digest a listing holds of each file: a name this program knows, or
// none ("" or "-").
void set_digest(const char *&p) {
    char name[16];
    int length = read_word(p, name, sizeof name - 1);
    if (!digest_of_name(name, static_cast<size_t>(length), settings.digest)) parameter_error();
}

// Long names change what the search returns and how names and paths are
// held, so the host layer learns of the statement at once.
}  // namespace

void capture_script(const char *&position, const char *&slot) {
    // In a section the script starts on the line after its keyword.
    if (settings.lead_char == '#') skip_line(position);
    const char *start = position;
    while (*position && *position != '#') skip_line(position);
    size_t length = static_cast<size_t>(position - start);
    std::unique_ptr<char[]> copy(new (std::nothrow) char[length + 1]);
    if (!copy) fail(7, "Not enough memory for script\n");
    std::memcpy(copy.get(), start, length);
    copy[length] = '\0';
    slot = copy.get();
    set.script_copies.push_back(std::move(copy));
}

void read_name_list(const char *&position, int &first, int &end) {
    first = cmp.name_count;
    const char *p = position;
    while (cmp.name_count < settings.max_skp || plat.long_names) {
        skip_blanks(p);
        if (*p == '#' || *p == '\0') break;
        // The table keeps room for the two listing names behind max_skp;
        // with long names it grows instead, and a pattern may be as long as
        // a host name.
        if (cmp.name_count >= cmp.name_capacity - 2 && plat.long_names) grow_name_table();
        if (cmp.name_count >= cmp.name_capacity - 2) fail(5, "Too many skip_files in script\n");
        set.statement_start = p;
        read_word(p, cmp.name_table[cmp.name_count], plat.long_names ? long_name_max : 12);
        ++cmp.name_count;
    }
    end = cmp.name_count;
    if (cmp.name_count >= settings.max_skp && !plat.long_names) fail(5, "Too many skip_files in script\n");
}

void apply_settings(const char *text) {
    const char *p = text;
    char name[file_name_max + 1];
    while (*p) {
        // In a section only a "#" begins a statement.
        if (*p != '#' && settings.lead_char != '-') {
            skip_line(p);
            continue;
        }
        set.statement_start = p;
        int k = match_keyword(p);
        if (k == keyword_none) parameter_error();
        if (k == keyword_comment) {
            // The lead character and a blank: a comment line.
            if (settings.lead_char == '-') return;
            continue;
        }
        const keyword_row &row = keyword_table[k];
        switch (row.kind) {
        case statement::begin:
            return;
        case statement::comment:
            skip_to_line(p, "#endcomment");
            if (*p) ++p;  // onto the "e", so the line is passed over
            break;
        case statement::endcomment:
            parameter_error();
        case statement::in:
            if (run.saved_listing) break;
            read_word(p, name, file_name_max);
            if (!load_and_apply(name[0] ? name : default_script_file)) return;
            break;
        case statement::out:
            redirect_report(p);
            break;
        case statement::drive1:
            read_word(p, cmp.drive_1, drive_max);
            break;
        case statement::drive2:
            read_word(p, cmp.drive_2, drive_max);
            break;
        case statement::dir1:
            start_pair(p);
            break;
        case statement::dir2:
            end_pair(p);
            break;
        case statement::def_file:
            read_name_list(p, cmp.def_first, cmp.def_end);
            break;
        case statement::skp_file:
            read_name_list(p, cmp.skp_first, cmp.skp_end);
            break;
        case statement::skp_dir:
            read_name_list(p, cmp.skd_first, cmp.skd_end);
            break;
        case statement::org_file:
            reference_time(p);
            break;
        case statement::max_file:
            set_limit(settings.max_file, p);
            break;
        case statement::max_sb:
            set_limit(settings.max_sb, p);
            break;
        case statement::max_skp:
            set_limit(settings.max_skp, p);
            break;
        case statement::head_script:
            capture_script(p, run.head_script);
            break;
        case statement::sub_script:
            capture_script(p, run.sub_script);
            break;
        case statement::script:
            capture_script(p, run.script);
            break;
        case statement::foot_script:
            capture_script(p, run.foot_script);
            break;
        case statement::m:
        case statement::empty:
            if (select_mode_name(p, row.kind) && !load_and_apply(default_script_file)) return;
            break;
        case statement::x:
            set_variable(p);
            break;
        case statement::more:
            set_page_length(p);
            break;
        case statement::threads:
            set_threads(p);
            break;
        case statement::exit_none:
            run.exit_none = switch_value(p);
            break;
        case statement::need_org:
            run.need_org = switch_value(p);
            break;
        case statement::lfn:
            set_long_names(switch_value(p));
            break;
        case statement::links:
            plat.links_as_links = !switch_value(p);
            break;
        case statement::digest:
            set_digest(p);
            break;
        case statement::time_window:
            set_time_window(p);
            break;
        case statement::time_hour:
            plat.time_hour = switch_value(p);
            break;
        case statement::nfc:
            plat.nfc = switch_value(p);
            break;
        case statement::flag:
            set_flag(static_cast<unsigned char>(*p), row.flag_bit);
            break;
        }
        // A command-line option is exactly one statement.
        if (settings.lead_char == '-') return;
    }
}
