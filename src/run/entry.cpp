// The program entry: the whole run sequence from the command line to the
// exit code, and the one path by which every run ends.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "compare.h"
#include "listing.h"
#include "run.h"
#include "script.h"
#include "settings.h"

namespace {

// The missing operand: a dir_2 of "#" is the listing mode.
const char no_operand[] = "#";

constexpr int mode_name_max = 32;

// Keeps at most the first 32 characters of an option value and fills the
// rest of the name with zero bytes.
void take_mode_name(const char *value) {
    size_t length = strnlen(value, mode_name_max);
    std::memset(run.mode_name, 0, sizeof run.mode_name);
    std::memcpy(run.mode_name, value, length);
}

void upper_case_names() {
    // Only single-byte letters: the names the search reports keep the second
    // byte of a double-byte character as it is, so a pattern must too, or
    // skp_file=<0x83 0x62>.TXT would skip <0x83 0x42>.TXT instead.
    for (int i = 0; i < cmp.name_count; ++i) dos_upper_in_place(cmp.name_table[i], sizeof(name_pattern));
}

// Puts a pair path into a root buffer: over the whole buffer when it has a
// drive of its own, else behind the two characters that hold the drive.
void place_path(char (&buffer)[long_path_size], const char *path, const char *drive) {
    // With long names a pair path may be a host path, and a side without a
    // drive has none to keep.
    size_t at = (path[0] && path[1] == ':') || (plat.long_names && !drive[0]) ? 0 : 2;
    const size_t limit = static_cast<size_t>(path_limit());
    size_t length = strnlen(path, limit + 1);
    if (at + length > limit) fail(5, "Path too long: %s\n", path);
    std::memmove(buffer + at, path, length);
    buffer[at + length] = 0;
}

void walk_pairs(const char *dir_1, const char *dir_2) {
    if (std::strlen(dir_1) == 2) std::memcpy(cmp.drive_1, dir_1, 3);
    if (std::strlen(dir_2) == 2) std::memcpy(cmp.drive_2, dir_2, 3);
    if (cmp.drive_1[0]) std::memcpy(cmp.full_path_1, cmp.drive_1, sizeof cmp.drive_1);
    if (cmp.drive_2[0]) std::memcpy(cmp.full_path_2, cmp.drive_2, sizeof cmp.drive_2);
    for (int i = 0; i < set.pair_count; ++i) {
        const dir_pair &pair = set.pairs[i];
        place_path(cmp.full_path_1, pair.dir_1, cmp.drive_1);
        // A pair without a dir_2 compares its dir_1 with itself.
        if (pair.dir_2[0]) {
            place_path(cmp.full_path_2, pair.dir_2, cmp.drive_2);
        } else {
            char source[long_path_size];
            std::memcpy(source, cmp.full_path_1, sizeof source);
            place_path(cmp.full_path_2, source, cmp.drive_2);
        }
        set_roots(nullptr, nullptr);
        walk_tree();
    }
}

// True when the stream lost output: a flush that fails, or a write that
// failed earlier without being noticed.
bool flush_failed(FILE *f) { return std::fflush(f) != 0 || std::ferror(f); }

// A drive alone (A:) stands for the current directory of that drive (A:.).
const char *drive_alone(const char *dir, char *buffer) {
    if (dir[0] && dir[1] == ':' && dir[2] == 0) {
        std::memcpy(buffer, dir, 2);
        std::memcpy(buffer + 2, ".", 2);
        return buffer;
    }
    return dir;
}

// The environment variable whose statements come before the command line's.
const char defaults_variable[] = "TRALVIK";

// The statements of the user's defaults, split at blanks; the texts live to
// the end of the run, as statements may keep pointers into them.
std::vector<const char *> &user_defaults() {
    static std::string text;
    static std::vector<const char *> words;
    words.clear();
    const char *value = std::getenv(defaults_variable);
    text = value ? value : "";
    for (size_t at = 0; at < text.size();) {
        while (at < text.size() && is_blank_byte(static_cast<unsigned char>(text[at]))) text[at++] = 0;
        if (at == text.size()) break;
        words.push_back(text.data() + at);
        while (at < text.size() && !is_blank_byte(static_cast<unsigned char>(text[at]))) ++at;
    }
    return words;
}

void run_sequence(int argc, char **argv) {
    // 1. The program's own directory, where script files are looked for
    //    when they are not found under the name given.
    path_parts parts;
    std::string own_path = program_file_path(argv[0]);
    if (split_path(own_path.c_str(), parts)) {
        std::snprintf(run.program_drive, sizeof run.program_drive, "%s", parts.drive);
        std::snprintf(run.program_dir, sizeof run.program_dir, "%s", parts.dir);
    }

    // 2. The options are every argument up to the last one that begins
    //    with "-"; the operands follow it.
    int last_option = 0;
    for (int i = argc - 1; i >= 1; --i) {
        if (argv[i][0] == '-') {
            last_option = i;
            break;
        }
    }

    //    --help and --version answer before anything else is looked at,
    //    wherever they stand among the options.
    for (int i = 1; i <= last_option; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) show_help();
        if (std::strcmp(argv[i], "--version") == 0) show_version();
    }

    // 3. No arguments, or more than two operands.
    if (argc == 1 || last_option + 3 < argc) show_usage();

    // 4. Operands and base mode.
    int operands = argc - 1 - last_option;
    const char *dir_1 = operands >= 1 ? argv[last_option + 1] : no_operand;
    const char *dir_2 = no_operand;
    if (operands == 1) {
        select_mode(1);
    } else {
        select_mode(0);
        if (operands == 2) dir_2 = argv[last_option + 2];
    }

    //    The user's defaults come first, so that every option given
    //    overrides them.
    std::vector<const char *> &options = user_defaults();
    const size_t defaults = options.size();
    for (int i = 1; i <= last_option; ++i) options.push_back(argv[i]);

    // 5. First pass: the help request, the script file of the help, the
    //    mode name, and the output file, which is open before any script
    //    file can name another.
    int help_request = 0;
    const char *in_file = nullptr;
    for (size_t i = 0; i < options.size(); ++i) {
        const char *arg = options[i];
        run.statement_origin = i < defaults ? defaults_variable : nullptr;
        if (arg[0] != '-') fail(2, "Wrong parameter %s\n", arg);
        if (arg[1] == '?') {
            help_request = 2;
        } else if (match_word(arg, "-h") == 0) {
            help_request = 1;
            if (arg[2]) {
                ++run.mode_state;
                take_mode_name(arg + 3);
            }
        } else if (match_word(arg, "-in") == 0) {
            if (arg[3]) in_file = arg + 4;
        } else if (match_word(arg, "-m") == 0) {
            if (arg[2]) {
                ++run.mode_state;
                take_mode_name(arg + 3);
            }
        } else if (match_word(arg, "-out") == 0) {
            apply_settings(arg);
        }
    }
    run.statement_origin = nullptr;

    // 6. The tables, sized by the limits in force before any option.
    alloc_tables(settings.max_file, settings.max_sb);

    // 7. The help listing.
    if (help_request != 0) {
        if (help_request == 1 && run.mode_name[0] == 0) run.mode_state = -2;
        list_modes(in_file);
    }

    // 8. Second pass: every option as one statement, in order.
    for (size_t i = 0; i < options.size(); ++i) {
        run.statement_origin = i < defaults ? defaults_variable : nullptr;
        apply_settings(options[i]);
    }
    run.statement_origin = nullptr;

    // A mode that selects by the reference time stamp and got none would
    // report every file, or none, as if that were the answer.
    if (run.need_org && run.org_date == 0)
        fail(6, "No reference time stamp: give the reference file with -org_file=<file>\n");

    // 9. The listing mode: dir_2 is never used, and without the files only
    //    in dir_1 the directory lines need no empty line before them.
    if (run.head_script == mode_table[1].head) {
        dir_2 = no_operand;
        if (!(settings.flag_word & flag_chk_1)) run.sub_script = mode_table[1].sub + 1;
    }

    //     With long names the listing says so in its head and keeps every
    //     name whole; a saved listing must be read in the mode it was
    //     written in, or every name would look changed.
    //     A listing made with dirs holds every directory, empty ones too,
    //     and says so; a saved listing is compared with a fresh one made
    //     the same way, or every directory line would count as news.
    if (run.saved_listing)
        settings.flag_word = static_cast<uint16_t>(run.listing_dirs ? settings.flag_word | flag_dirs
                                                                    : settings.flag_word & ~flag_dirs);
    const bool dirs = settings.flag_word & flag_dirs;
    if (run.head_script == mode_table[1].head && (plat.long_names || dirs || settings.digest != digest_kind::none)) {
        run.head_script = listing_head(plat.long_names, dirs, settings.digest);
        if (run.script == mode_table[1].file) run.script = listing_file(plat.long_names, settings.digest);
        if (plat.long_names) {
            if (run.sub_script == mode_table[1].sub) run.sub_script = long_listing_sub;
            if (run.sub_script == mode_table[1].sub + 1) run.sub_script = long_listing_sub + 1;
            scr.listing_form = true;
        }
    }
    if (run.saved_listing && run.listing_long_names != plat.long_names)
        fail(6, "%s is a listing written with -lfn=%c: it cannot be compared with -lfn=%c\n", run.listing_file,
             run.listing_long_names ? '+' : '-', plat.long_names ? '+' : '-');
    if (run.saved_listing && run.listing_digest != settings.digest)
        fail(6, "%s is a listing written with -digest=%s: it cannot be compared with -digest=%s\n", run.listing_file,
             digest_name(run.listing_digest), digest_name(settings.digest));

    // 10. The scan's names are upper case.
    upper_case_names();

    // 11. With a saved listing the walk writes the fresh listing.
    if (run.saved_listing) {
        run.report_stream = settings.out_stream;
        settings.out_stream = run.fresh_listing;
    }

    // 12. The walk: every #dir1/#dir2 pair, or the two operands.
    if (set.pair_count != 0 && std::strlen(dir_1) <= 2 && std::strlen(dir_2) <= 2) {
        walk_pairs(dir_1, dir_2);
    } else {
        dir_1 = drive_alone(dir_1, run.block_buffer_1);
        dir_2 = drive_alone(dir_2, run.block_buffer_2);
        set_roots(dir_1, dir_2);
        walk_tree();
    }

    // 13. The listing comparison ends the run itself. A fresh listing that
    //     lost lines would make it report differences that are not there.
    if (run.saved_listing) {
        settings.out_stream = run.report_stream;
        run.report_stream = nullptr;
        if (flush_failed(run.fresh_listing)) write_error();
        compare_listings(run.saved_listing, run.fresh_listing);
    }

    // 14. Nothing selected: with exit_none the shell can tell.
    if (run.exit_none && scr.file_runs == 0) end_finished_run(64);
}

// Flushes and closes the report and the listings. False when any of them
// could not be written completely.
bool finish_streams(FILE *start_stream, bool finished) {
    bool ok = true;
    if (run.report_stream) {
        // The run ended during the walk into the fresh listing.
        settings.out_stream = run.report_stream;
        run.report_stream = nullptr;
    }
    if (run.fresh_listing) {
        if (!close_output(run.fresh_listing, finished)) ok = false;
        run.fresh_listing = nullptr;
    }
    if (run.saved_listing) {
        std::fclose(run.saved_listing);
        run.saved_listing = nullptr;
    }
    FILE *out = settings.out_stream;
    if (out) {
        if (flush_failed(out)) ok = false;
        // The stream the entry was given (standard output) stays open for
        // whoever gave it; a file named by out is closed here.
        if (out != start_stream && out != stdout && out != stderr) {
            if (!close_output(out, finished)) ok = false;
            settings.out_stream = start_stream;
        }
    }
    // The mode listing goes to standard output whatever out_stream is.
    if (out != stdout && flush_failed(stdout)) ok = false;
    return ok;
}

}  // namespace

void end_run(int code) { throw run_end{code}; }

void end_finished_run(int code) {
    run.work_done = true;
    end_run(code);
}

void name_statement_origin() {
    if (run.statement_origin) std::fprintf(stderr, "%s: ", run.statement_origin);
}

void report_unreadable(const char *shown, int error) {
    // The host had no memory to open or read it: not the tree's fault, and
    // the run cannot go on as if it were.
    if (error == ENOMEM) throw std::bad_alloc();
    if (run.quiet_reads) return;
    progress_clear();
    std::fprintf(stderr, "Cannot read %s: %s\n", message_path(shown).c_str(), host_error_text(error));
    run.read_failed = true;
}

void fail(int code, const char *format, ...) {
    progress_clear();
    name_statement_origin();
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    end_run(code);
}

namespace {

// Telling that memory ran out takes memory too: the exception that carries
// it up to the entry is allocated when it is thrown. A block held from the
// start is given back at the first failed allocation, so that there is
// room for it.
void *memory_reserve = nullptr;
constexpr size_t reserve_size = 64 * 1024;

void out_of_memory() {
    std::free(memory_reserve);
    memory_reserve = nullptr;
    std::set_new_handler(nullptr);
    throw std::bad_alloc();
}

[[noreturn]] void no_memory_at_all() {
    std::fprintf(stderr, "Insufficient memory for %u files\n", static_cast<unsigned>(settings.max_file));
    std::exit(7);
}

}  // namespace

int tralvik_main(int argc, char **argv) {
    // Standard output on a regular file is written as a report file is, in
    // blocks of 64 KiB: at the file system's 4 KiB a listing of 100,000
    // files took some 1,900 kernel calls, a fifth of the walk's thread.
    // Not where standard error goes to the same file, whose messages then
    // keep their places among the lines.
    static bool stdout_buffered = false;
    if (!stdout_buffered) {
        stdout_buffered = true;
        static char stdout_buffer[1 << 16];
        if (!same_final_file(stdout, stderr)) give_large_buffer(stdout, stdout_buffer, sizeof stdout_buffer);
    }
    // Without even the reserve nothing could be told later: the run ends
    // before it has opened or written anything.
    if (!memory_reserve) memory_reserve = std::malloc(reserve_size);
    if (!memory_reserve) no_memory_at_all();
    std::set_new_handler(out_of_memory);
    FILE *start_stream = settings.out_stream;
    int code = 0;
    progress_begin();
    try {
        run_sequence(argc, argv);
        run.work_done = true;
    } catch (const run_end &end) {
        code = end.code;
    } catch (const std::bad_alloc &) {
        // Wherever the walk's thread ran out of memory (a table, a list
        // that grows, a listing, a name), the run ends as when the tables
        // could not be had, and what it wrote is no answer: its new files
        // go, and the earlier ones stay.
        progress_clear();
        std::fprintf(stderr, "Insufficient memory for %u files\n", static_cast<unsigned>(settings.max_file));
        discard_outputs();
        code = 7;
    }
    progress_clear();

    // The files written replace earlier ones only when the run did all it
    // was asked: a run that stopped early, or found a root missing, leaves
    // them as they were. Entries inside the roots that could not be read
    // are told of on standard error; the rest is the whole answer.
    const bool finished = run.work_done && !run.root_missing;
    // A report lost to a full disk is never a success. An end that has
    // already written its own error message keeps its code.
    if (!finish_streams(start_stream, finished) && (code == 0 || code == 1 || code == 64)) {
        std::fputs("Error in writing a file\n", stderr);
        code = 10;
    }
    // A tree that could not be read whole has not been compared whole:
    // neither "differences found" nor "no difference" would be true.
    if (run.read_failed && (code == 0 || code == 64)) code = 8;
    return code;
}

void reset_program_state() {
    free_tables();
    if (run.fresh_listing) std::fclose(run.fresh_listing);
    if (run.saved_listing) std::fclose(run.saved_listing);
    run.fresh_listing = nullptr;
    run.saved_listing = nullptr;
    reset_platform();
    reset_compare_state();
    reset_script_state();
    reset_settings_state();
    reset_run_state();
}
