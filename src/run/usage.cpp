// The help: the usage text, and the listing of what a script file offers
// (the names of its sections, every section with its comments, or the
// comments of one section).
#include <cstdio>
#include <new>

#include "run.h"
#include "script.h"
#include "settings.h"

namespace {

const char usage_1[] =
    "\t\t<<< tralvik: Compare two directories  Ver.1.0 >>>\n"
    "Usage: tralvik [-<options>] [-h] [dir_1 [dir_2]]\n"
    "\n"
    "Options: <f> is + or -  / <n> is a number / <File> can be wildcards.\n"
    "\t-?\t\t\tShow this help message\n"
    "\t-h[=<mode>]\t\tShow <mode> from <file> given by -in=\n"
    "\t-=<mode>\t\tChoose script from tralvik.txt\n"
    "\t-m=<mode>|#<n>\t\tChoose script by <mode> [<n>=0,...,%d]\n"
    "\t-in=<file>\t\tRead script [tralvik.txt]\n"
    "\t-out=[+]<file>\t\tOutput file [+ append]\n"
    "\t-skp_file=<File>\tFile to be excluded\n"
    "\t-def_file=<File>\tFile to be chosen [*.*]\n"
    "\t-skp_dir=<File>\t\tDirectory name to be excluded\n"
    "\t-chk_sb=<f>\t\tFiles in subdirectories\t[+]\n"
    "\t-chk_1=<f>\t\tFiles only in dir1\t[+]\n"
    "\t-chk_2=<f>\t\tFiles only in dir2\t[+]\n"
    "\t-chk_12=<f>\t\tFiles both in dir1/dir2\t[+]\n"
    "\t-cmp_time=<f>\t\t Compare time stamp\t[+]\n"
    "\t-cmp_size=<f>\t\t Compare file size\t[+]\n"
    "\t-cmp_dif=<f>\t\t Compare contents\t[-]\n"
    "\t-flg_same=<f>\t\t Choose same files\t[-]\n"
    "\t-more[=<n>]\t\tStop after every <n> lines\n";

const char usage_2[] =
    "\t-org_file=<file>\tGet time stamp\n"
    "\t-flg_new=<f>\t\t Choose newer files\t[+]\n"
    "\t-flg_old=<f>\t\t Choose older files\t[-]\n"
    "\t-flg_sb=<f>\t\tChoose all subdirectories [-]\n"
    "\t-max_file=<n>\t\tFiles in a directory [%d]\n"
    "\t-max_sb=<n>\t\tSubdirectories\t      [%d]\n"
    "\t-max_skp=<n>\t\tSkipped files in a script [%d]\n"
    "\t-threads=<n>\t\tThreads reading ahead [0=auto]\n"
    "\t-head_script=<s>\tScript for start\n"
    "\t-sub_script=<s>\t\tScript for subdirectories\n"
    "\t-script=<s>\t\tScript for files\n"
    "\t-foot_script=<s>\tScript for end\n"
    "\t-exit_none=<f>\t\tExit code 64 when no file is chosen [-]\n"
    "\t-lfn=<f>\t\tLong names as the host has them [-]\n"
    "\t-digest=<d>\t\tDigests in listings: xxh128, sha256 [-]\n"
    "\t-dirs=<f>\t\tDirectories as entries, dir2's too [-]\n"
    "\t-time_window=<n>\tTimes within <n> seconds are equal [0]\n"
    "\t-time_hour=<f>\t\tTimes one hour apart are equal [-]\n"
    "\t-links=<f>\t\tFollow symbolic links (- : as entries) [+]\n"
    "\t-nfc=<f>\t\tNames paired by their Unicode NFC form [-]\n"
    "\n"
    "\tTRALVIK=<options>\tEnvironment: options before these\n"
    "\tScript files from ., the user's config, the program's\n"
    "\n"
    "\t-m= -in=<file>\t\tDefault script from <file>\n"
    "\t-m=#2 dir_1 dir_2\tPick up files only in dir_1\n"
    "\t-m=#3 dir_1 dir_2\tPick up files in dir_1 newer than in dir_2\n"
    "\n"
    "\t\t\t<<< tralvik.txt >>>\n";

const char introduction[] =
    "\tUse -h=<mode> option to get more information\n"
    "\n"
    "\tExample:\ttralvik -h=short\n"
    "\t\t\ttralvik -in=my.txt -h=backup\n"
    "\t\t\ttralvik -h\n"
    "\n"
    "\t\t\t--- List of <mode> ---\n"
    "\n";

const char default_script_file[] = "tralvik.txt";

const char licence_line[] =
    "Copyright (c) 2027 the tralvik developers\n"
    "MIT License: free to use, copy, change and pass on, without warranty.\n";

constexpr int highest_mode = 3;
constexpr int section_name_max = 32;

// Closes the script file on every way out of the listing, the run's end
// included.
struct file_closer {
    FILE *file;
    ~file_closer() { std::fclose(file); }
};

// The listing's line buffer; the usage text shown before the tables were
// allocated brings its own.
void need_line_buffer() {
    if (run.block_buffer_1) return;
    run.block_buffer_1 = new (std::nothrow) char[settings.buffer_size];
    if (!run.block_buffer_1) fail(7, "Insufficient memory for %u files\n", static_cast<unsigned>(settings.max_file));
    run.usage_buffer = true;
}

}  // namespace

namespace {

// The usage text on `stream`, paused after each piece or not, then the
// section names of the default script file.
[[noreturn]] void usage_then_names(FILE *stream, bool pause) {
    std::fprintf(stream, usage_1, highest_mode);
    if (pause) more_prompt();
    std::fprintf(stream, usage_2, settings.max_file, settings.max_sb, settings.max_skp);
    if (pause) more_prompt();
    run.mode_name[0] = 0;
    // Called before the tables were allocated: the listing still needs a
    // line buffer.
    if (run.mode_state >= 0) need_line_buffer();
    run.mode_state = -1;
    list_modes(nullptr);
}

}  // namespace

void show_usage() { usage_then_names(stderr, true); }

void show_help() {
    // Read by a pager or a script: all on standard output, no pause, and a
    // success.
    run.help_asked = true;
    usage_then_names(stdout, false);
}

void show_version() {
    std::printf("tralvik %s\n%s", program_version, licence_line);
    end_run(0);
}

void list_modes(const char *file) {
    if (run.mode_state == 0) {
        run.mode_state = -1;
        show_usage();
    }
    // An empty -in= value stands for the default file, as it does for in.
    const char *name = file && file[0] ? file : default_script_file;
    file_closer script{open_script_file(name)};
    settings.lead_char = '#';

    enum { names, all_sections, one_section } shown;
    if (run.mode_name[0]) {
        shown = one_section;
    } else if (run.mode_state == -1) {
        shown = names;
        std::fputs(introduction, stdout);
    } else {
        shown = all_sections;
    }

    // The pauses are for a reader at a terminal: into a pager or a file they
    // would only wait for keys meant for someone else.
    const bool pause = stdout_is_terminal();

    need_line_buffer();
    char *line = run.block_buffer_1;
    const int size = settings.buffer_size;
    int comment_lines = 0;     // written since the last pause
    bool in_section = false;   // inside a section whose comments are shown
    while (read_line(line, size, script.file)) {
        if (match_word(line, "#begin") == 0) {
            const char *position = line;
            match_keyword(position);  // onto the name
            if (shown == names) {
                char section[section_name_max + 1];
                set.statement_start = line;
                read_word(position, section, section_name_max);
                std::printf("%s\t", section[0] ? section : "<NULL>");
            } else if (shown == all_sections) {
                if (comment_lines != 0) {
                    if (pause) more_prompt();
                    comment_lines = 0;
                }
                std::printf("%s-m=%s", separator_line, position);
                in_section = true;
            } else {
                // The section after the one shown ends the listing.
                if (in_section) break;
                in_section = match_word(position, run.mode_name) == 0;
            }
            continue;
        }
        if (!in_section || match_word(line, "#comment") != 0) continue;
        if (comment_lines != 0) {
            if (pause) more_prompt();
            comment_lines = 0;
        }
        while (read_line(line, size, script.file) && match_word(line, "#endcomment") != 0) {
            std::printf("%s", line);
            ++comment_lines;
        }
    }
    // The names stand on one line; for --help, read in a shell or a pager,
    // that line is ended.
    if (run.help_asked) {
        if (shown == names) std::putchar('\n');
        end_finished_run(0);
    }
    end_finished_run(1);
}
