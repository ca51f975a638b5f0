// What every fuzz target shares: a private directory made once per process,
// an output stream that counts and drops what is written, and one run of
// program code from program start with the end of the run caught, so that
// every error path is taken again and again without a new process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace fuzz {

/// Makes the process's private directory (with the shipped tralvik.txt in
/// it) and points standard input and output at /dev/null, so that no run
/// waits for a key or fills the terminal. Call from LLVMFuzzerInitialize;
/// it also gives libFuzzer an absolute artifact prefix (the working
/// directory of the start) unless one was given, since runs take place in
/// the private directory. The directory is removed at exit.
void initialize(int *argc, char ***argv);

/// The private directory, absolute, without a final "/".
const std::string &sandbox();

/// Writes a file of the private directory (name relative to it).
void write_file(const std::string &name, const void *data, size_t size);

/// Writes a file with a modification time (seconds since the epoch).
void write_file_at(const std::string &name, const std::string &contents, long long when);

/// Runs body from program start, in the private directory: every
/// subsystem reset, out_stream at the counting stream, max_file 100 and
/// max_sb 20, the tables allocated when `with_tables`. Catches the end of the run; returns its
/// exit code, or -1 when body returned. Aborts (a finding) when one run
/// writes more to out_stream than any report of such a small input can
/// need.
int run_from_start(bool with_tables, const std::function<void()> &body);

/// The output channel's stream of the runs: counts the bytes, keeps none.
FILE *counting_stream();

/// Bytes written to the counting stream since the current run began.
size_t written();

/// Reports a finding of a check of a target (after the sanitizers' own
/// report, where libFuzzer shows it) and aborts, which libFuzzer takes as
/// a crash and keeps the input of.
[[noreturn]] void finding(const char *what);

/// Splits the input at its zero bytes (a piece for each, the last one
/// without a zero too).
std::vector<std::string> split_at_zeros(const uint8_t *data, size_t size);

}  // namespace fuzz
