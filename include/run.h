// Run control: the built-in values of the settings block, the run sequence
// with its tables and exit codes, the usage text and the mode listing.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform.h"
#include "run_end.h"
#include "script.h"
#include "settings.h"

/// What the rest of run control keeps from start to exit.
struct run_state {
    // The scripts in force: built-in texts or statement copies. Null is an
    // absent script, distinct from an empty one.
    const char *head_script;
    const char *script;
    const char *sub_script;
    const char *foot_script;

    char mode_name[33];
    int16_t mode_state;

    // Reference time stamp; org_date 0 means none is set.
    uint16_t org_time;
    uint16_t org_date;
    int64_t org_mtime;  // the host's seconds of the same stamp

    // The saved "#dir" listing and the fresh one written beside it.
    FILE *saved_listing;
    FILE *fresh_listing;
    // The saved listing was written with long names (its head says so),
    // and the name it was given by.
    bool listing_long_names;
    // The saved listing holds every directory (its head says so): the
    // fresh one is written the same way, whatever the statements say.
    bool listing_dirs;
    // The digest its file lines hold (its head says so).
    digest_kind listing_digest;
    char listing_file[path_size];

    // Drive and directory of the program's own file (a host directory with
    // its final "/"; the drive stays empty on this host).
    char program_drive[3];
    char program_dir[path_size];

    // The two block buffers of settings.buffer_size bytes.
    char *block_buffer_1;
    char *block_buffer_2;

    // What run control allocated and must free: every table (alloc_tables),
    // or only block_buffer_1 (the usage text shown before the tables).
    bool tables_allocated;
    bool usage_buffer;

    // The report's own stream while out_stream points at the fresh listing.
    FILE *report_stream;
    // The report's file as the out statement named it (empty: standard
    // output).
    char report_name[80];

    // exit_none: a run whose file script ran for no file ends with exit
    // code 64, so that a shell script can tell "nothing differs" apart.
    bool exit_none;
    // need_org: a mode that selects by the reference time stamp cannot run
    // without one; checked once every statement has been applied.
    bool need_org;

    // Where the statement being applied came from when that is not the
    // command line or a script file: the environment variable's name,
    // which an error message then begins with.
    const char *statement_origin;

    // A directory or file of the trees could not be read: the report is
    // not the whole truth, and the run must not end as a success.
    bool read_failed;
    // A walk before the report's own (the one that looks for moved files):
    // what cannot be read there is told of once, by the report's walk.
    bool quiet_reads;
    // A root was missing or no directory: the run is no answer at all.
    bool root_missing;
    // The run did all it was asked (end_finished_run, or the sequence's
    // end): only then do the files it wrote replace earlier ones.
    bool work_done;

    // --help: the help listing answers what was asked, and ends with exit
    // code 0 where the other help requests end with 1.
    bool help_asked;
};
extern run_state run;

/// Writes "<variable>: " to standard error when the statement being applied
/// came from the user's defaults in the environment (error messages begin so).
void name_statement_origin();

/// The program entry: runs the whole sequence and returns the exit code.
int tralvik_main(int argc, char **argv);

/// Checks the limits ("Bad %s number", exit 5) and allocates every table
/// once ("Insufficient memory for %u files\n", exit 7).
void alloc_tables(int max_file, int max_sb);

/// Re-sizes the tables after a statement changed max_file, max_sb or
/// max_skp, with the same checks and messages as alloc_tables. Does nothing
/// before alloc_tables has run. The entries in use of the name table are
/// kept; the file lists and the subdirectory list start empty.
void resize_tables();

/// Doubles the name table, keeping its entries (long names: the table grows
/// as the lists need). "Insufficient memory for %u files\n" (exit 7). Does
/// nothing to tables alloc_tables did not make.
void grow_name_table();

/// Frees what alloc_tables (or the usage text) allocated and clears the
/// table pointers; tables installed by anyone else are left alone.
void free_tables();

/// The usage text, then the section names of the default script file.
/// Never returns (exit 1, or the code of an error).
[[noreturn]] void show_usage();

/// --help: the usage text and the section names of the default script file,
/// all on standard output and without a pause. Never returns (exit 0, or
/// the code of an error).
[[noreturn]] void show_help();

/// --version: the program's name and version, and its licence, on standard
/// output. Never returns (exit 0).
[[noreturn]] void show_version();

/// The version that --version and the package give.
constexpr char program_version[] = "1.0";

/// The help listing of a script file (null: the default "tralvik.txt").
/// Never returns (exit 1, or the code of an error).
[[noreturn]] void list_modes(const char *file);

/// Puts every subsystem's state back to program start: frees the tables and
/// closes the saved and fresh listings when they are open (out_stream is
/// left to whoever opened it).
void reset_program_state();

/// Resets only this subsystem's state, the settings block included (called
/// by reset_program_state). The table pointers are kept.
void reset_run_state();
