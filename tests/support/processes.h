// Runs for the tests: the built binary or another program started with
// its standard streams captured (through pipes, or standard output into a
// file), under a time or resource limit, as another user; program code run
// in this process with the end of the run caught; the environment every
// program a test starts gets; and the exact comparison of a run's result.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/types.h>
#endif

#include "tree_fixtures.h"

namespace test {

#ifdef _WIN32
/// A new scratch file in the temporary directory, open for reading and
/// writing in binary; its path in `path` (the caller removes it).
FILE *scratch_stream(std::string &path);
#endif

/// The home directory every test program gives itself and every program it
/// starts: empty, its own, removed at its end. No test sees the user's
/// defaults: TRALVIK and XDG_CONFIG_HOME are unset, and HOME (on Windows
/// also APPDATA) is this directory.
const std::string &test_home();

/// While it lives, every program a test starts gets these variables in its
/// environment over the tests' own (an empty value removes the variable).
class child_environment {
public:
    explicit child_environment(std::vector<std::pair<std::string, std::string>> variables);
    ~child_environment();
    child_environment(const child_environment &) = delete;
    child_environment &operator=(const child_environment &) = delete;
};

struct run_result {
    int code;
    std::string out;
    std::string err;
    long peak_kb = 0;  // the child's peak resident memory (POSIX runs of run_program)
};

/// Whether the tests and the binary run under a sanitizer, whose shadow
/// memory makes a bound on a run's memory meaningless.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

/// Runs the built tralvik binary with the arguments in directory `cwd`
/// (empty: the current one), standard input from `input`, TZ=UTC. Output
/// and error are given with "\n" line ends: on a host whose line end is
/// CR LF, every line feed written must follow a carriage return (else the
/// text is given as written, and no comparison with it can pass).
run_result run_tralvik(const std::vector<std::string> &args,
                       const std::string &cwd = "",
                       const std::string &input = "");

/// Runs a binary given by path the same way.
run_result run_program(const std::string &program,
                       const std::vector<std::string> &args,
                       const std::string &cwd = "",
                       const std::string &input = "");

#ifndef _WIN32

/// The built binary with `args` in `cwd`, ended after `seconds`
/// (timeout's code 124 then).
run_result run_timed(const std::vector<std::string> &args, const std::string &cwd,
                     const std::string &seconds = "20");

/// The same under the shell's `ulimits` ("ulimit -n 64", say).
run_result run_limited(const std::string &ulimits, const std::vector<std::string> &args, const std::string &cwd);

/// The built binary copied into `dir`/bin, where any user may run it (the
/// directories on the way opened to all): its path.
std::string public_copy(const temp_dir &dir);

/// Runs `program` with `args` in `cwd` as the user nobody, through
/// setpriv: code 127, or an error that names setpriv, when that cannot be
/// done.
run_result run_as_nobody(const std::string &program, const std::vector<std::string> &args,
                         const std::string &cwd);

/// Runs `program` as run_program does, but with standard output written
/// into the file `out_path` (made when missing, not emptied: a device such
/// as /dev/full stays what it is); `out` is then empty.
run_result run_to_file(const std::string &program, const std::vector<std::string> &args, const std::string &cwd,
                       const std::string &out_path);
#endif

/// Runs program code after reset_program_state(): standard error is
/// captured, out_stream points at an in-memory stream, and the end of the
/// run is caught. `code` is the exit code, or -1 when the code returned.
run_result run_code(const std::function<void()> &body);

/// Replaces every time stamp "YYYY-MM-DD  HH:MM:SS" that lies within a day
/// of the current time (what ^Tc writes) with "<now>", so that reports can
/// be compared exactly. Fixture times are years away from it.
std::string mask_now(const std::string &text);

/// Expects a run's exit code, standard output (the time of the run masked
/// as mask_now does) and standard error, each exactly.
void expect_run(const run_result &r, int code, const std::string &out, const std::string &err = "");

#ifndef _WIN32
// For the other runs of the support (at a terminal, steered while they go
// on), which make their child's streams themselves.

/// Starts `program` with `args` in a child whose standard input, output
/// and error are the child's ends of `in_pipe` ([0]), `out_pipe` and
/// `err_pipe` ([1]), in `cwd` with TZ=UTC, the variables of
/// child_environment and the default SIGPIPE; the child's ends are closed
/// here. The child's process id.
pid_t start_child(const std::string &program, const std::vector<std::string> &args, const std::string &cwd,
                  const int in_pipe[2], const int out_pipe[2], const int err_pipe[2]);

/// Runs `program` as run_program does, with the streams given (a pipe or a
/// terminal each; no end of output to read, out_pipe[0] < 0, when standard
/// output goes elsewhere). With read_delay_ms, standard output is read only
/// after that many milliseconds: a reader that is late.
run_result run_child(const std::string &program, const std::vector<std::string> &args, const std::string &cwd,
                     const std::string &input, int in_pipe[2], int out_pipe[2], int err_pipe[2], int read_delay_ms);
#endif

}  // namespace test
