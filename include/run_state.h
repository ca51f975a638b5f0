// The ground every part of the program stands on: the settings block in
// force, the state of the run, and the tables that are sized from the
// settings' limits. Run control defines and allocates them (run/state.cpp,
// run/tables.cpp); the settings language, the comparison, the scripts and
// the listing comparison read and change them.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform.h"

// Bits of the flag word.
constexpr uint16_t flag_cmp_time = 0x001;
constexpr uint16_t flag_cmp_size = 0x002;
constexpr uint16_t flag_cmp_dif = 0x004;
constexpr uint16_t flag_chk_12 = 0x008;
constexpr uint16_t flag_chk_sb = 0x010;
constexpr uint16_t flag_chk_1 = 0x020;
constexpr uint16_t flag_chk_2 = 0x040;
constexpr uint16_t flag_same = 0x080;
constexpr uint16_t flag_new = 0x100;
constexpr uint16_t flag_old = 0x200;
constexpr uint16_t flag_sb = 0x400;
// Directories are entries of their own, and those only in dir_2 are walked.
constexpr uint16_t flag_dirs = 0x800;
constexpr uint16_t default_flag_word = 0x017B;

/// The settings block; every field starts at its built-in value.
struct settings_block {
    int16_t max_file;
    int16_t max_sb;
    int16_t max_skp;
    int16_t max_pairs;
    uint16_t buffer_size;
    uint16_t flag_word;
    int16_t lead_char;
    int16_t dir_side;
    int16_t page_length;
    FILE *out_stream;
    // Threads that read directories and compare files ahead of the walk:
    // 0 chooses by itself (the machine's cores, at most 8, and none for a
    // small tree), 1 reads everything on the walk's own thread.
    int16_t threads;
    // The digest a listing holds of each file's contents (none at start).
    digest_kind digest;
};
extern settings_block settings;

/// What a run keeps from start to exit: the scripts in force, the reference
/// time stamp, the listings, the block buffers and the outcome so far.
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

/// Puts the settings block and the run's state back to program start
/// (called by reset_program_state). The table pointers are kept.
void reset_run_state();
