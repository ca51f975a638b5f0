// The state of the run that every subsystem reads: the settings block with
// its built-in values, and the run's own state.
#include <cstdio>

#include "run.h"

namespace {

// Built-in values of the settings block; the report starts on standard
// output.
settings_block built_in_settings() {
    settings_block s{};
    s.max_file = 2000;
    s.max_sb = 300;
    s.max_skp = 1000;
    s.max_pairs = 50;
    s.buffer_size = 16384;
    s.flag_word = default_flag_word;
    s.lead_char = '-';
    s.dir_side = 1;
    s.page_length = 0x7FFF;
    s.out_stream = stdout;
    s.threads = 0;
    return s;
}

}  // namespace

settings_block settings = built_in_settings();

run_state run;

void reset_run_state() {
    settings = built_in_settings();
    // The tables stay: reset_program_state frees them before calling this.
    run_state fresh{};
    fresh.block_buffer_1 = run.block_buffer_1;
    fresh.block_buffer_2 = run.block_buffer_2;
    fresh.tables_allocated = run.tables_allocated;
    fresh.usage_buffer = run.usage_buffer;
    run = fresh;
}
