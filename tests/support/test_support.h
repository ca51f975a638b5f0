// Shared helpers of the tests: a scoped temporary directory, a tree of files
// with set contents and modification times, a run of the built binary, and
// a run of program code that catches the end of the run.
#pragma once

#include "posix_shim.h"

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace test {

/// The line end of the program's text output on this host: standard
/// output, standard error, and the reports and listings it writes.
#ifdef _WIN32
constexpr const char *line_end = "\r\n";
#else
constexpr const char *line_end = "\n";
#endif

/// The drive letter and colon of temporary directories as the program
/// names them: "C:" on POSIX, where every drive is the root, else the
/// drive they are on. With a letter: that letter on POSIX, where any drive
/// serves, so that tests of several drives can tell them apart; the
/// temporary directories' drive on Windows, the only one a test can count
/// on.
std::string drive();
std::string drive(char letter);

/// Whether the host has /dev/full, the device on which every write fails
/// for want of room (Windows has none: the tests of a full disk skip there).
#ifdef _WIN32
constexpr bool have_full_device = false;
#else
constexpr bool have_full_device = true;
#endif
constexpr const char *no_full_device = "no device that is always full on this host";

#ifdef _WIN32
/// A new scratch file in the temporary directory, open for reading and
/// writing in binary; its path in `path` (the caller removes it).
FILE *scratch_stream(std::string &path);
#endif

/// A host path (absolute) as the program's DOS path of it: "/tmp/x" gives
/// "C:/tmp/x" on POSIX; on Windows a path with its drive stays as it is
/// (and a path of the fake host, "/a", is on C: there too).
std::string dos_path(const std::string &host);

/// A temporary directory, removed with everything in it at scope end.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
    const std::string &path() const { return path_; }
    /// path() + "/" + relative
    std::string operator/(const std::string &relative) const;

private:
    std::string path_;
};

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

/// Seconds since the epoch of a UTC time written "YYYY-MM-DD HH:MM:SS".
long long utc(const std::string &when);

/// Writes a file (parent directories made as needed) with the given
/// contents and, when `when` is not empty, that modification time (UTC).
void make_file(const std::string &path, const std::string &contents,
               const std::string &when = "2020-01-02 03:04:06");
/// Makes a directory (and its parents) with the given modification time.
void make_dir(const std::string &path, const std::string &when = "");
/// Makes a symbolic link at `link` to `target` (as written: relative to the
/// link's directory, or absolute). False where the host will not make one
/// (Windows without the right to); the parts of a test that need the link
/// are then left out.
bool make_symlink(const std::string &target, const std::string &link);
/// Sets the modification time of an existing file or directory.
void set_time(const std::string &path, const std::string &when);
/// The whole contents of a file ("" when it cannot be read).
std::string read_file(const std::string &path);
/// The contents of a text file the program wrote, with "\n" line ends as
/// run_program gives its output.
std::string read_text_file(const std::string &path);
/// Text with the host's line ends made "\n" (as written when a line feed
/// lacks its carriage return).
std::string plain_line_ends(const std::string &text);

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

/// Whether the machine gives pseudo-terminals (run_on_terminal,
/// live_output::terminal). Windows has none a test can read back: the
/// tests of what the program does at a terminal skip there.
bool have_terminal();
constexpr const char *no_terminal = "no terminal for the tests on this host";

/// Runs a binary as run_program does, but with standard
/// output (terminal_fd 1) or standard error (2) on a pseudo-terminal; what
/// the program writes there comes back as written (no line-end
/// translation). With read_delay_ms, standard output, when it is a pipe, is
/// read only after that many milliseconds: a reader that is late.
run_result run_on_terminal(const std::string &program, int terminal_fd, const std::vector<std::string> &args,
                           const std::string &cwd = "", const std::string &input = "", int read_delay_ms = 0);

#ifndef _WIN32

/// What a live_run's standard output is: a pipe collected as it comes, a
/// pipe held unread (the program blocks once it is full, until
/// drain_output), or a terminal (a pseudo-terminal, collected; line feeds
/// come back as CR LF), which the page pause needs.
enum class live_output { collect, hold, terminal };

/// A run of the built binary that the test steers while it goes on:
/// standard input is a pipe the test writes keys into (a page pause waits
/// for one), standard error is collected as it comes. Runs in `cwd` with
/// TZ=UTC.
class live_run {
public:
    live_run(const std::vector<std::string> &args, const std::string &cwd, live_output output = live_output::collect);
    ~live_run();
    live_run(const live_run &) = delete;
    live_run &operator=(const live_run &) = delete;

    /// Waits (up to 20 s) until standard error has held `text` `count`
    /// times; false when the program ended or the time ran out first.
    bool wait_for(const std::string &text, int count = 1);
    /// Waits (up to 20 s) until standard output holds at least `bytes`
    /// bytes; false when the program ended or the time ran out first.
    bool wait_for_output(size_t bytes);
    /// With output held: reads at least `bytes` bytes of it (up to 20 s),
    /// and holds the rest again. False when the program ended first.
    bool read_output(size_t bytes);
    void send(const std::string &keys);
    void signal(int number);
    /// Starts collecting standard output held so far.
    void drain_output();
    /// Closes standard input and waits (up to 20 s, then the program is
    /// killed and the code is 124) for the end: the exit code, or 128 + the
    /// signal that ended it, with both outputs.
    run_result finish();

private:
    struct state;
    state *s_;
};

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

}  // namespace test
