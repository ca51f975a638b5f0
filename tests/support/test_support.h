// Shared helpers of the tests: a scoped temporary directory, a tree of files
// with set contents and modification times, a run of the built binary, and
// a run of program code that catches the end of the run.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace test {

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

/// Seconds since the epoch of a UTC time written "YYYY-MM-DD HH:MM:SS".
long long utc(const std::string &when);

/// Writes a file (parent directories made as needed) with the given
/// contents and, when `when` is not empty, that modification time (UTC).
void make_file(const std::string &path, const std::string &contents,
               const std::string &when = "2020-01-02 03:04:06");
/// Makes a directory (and its parents) with the given modification time.
void make_dir(const std::string &path, const std::string &when = "");
/// Sets the modification time of an existing file or directory.
void set_time(const std::string &path, const std::string &when);
/// The whole contents of a file ("" when it cannot be read).
std::string read_file(const std::string &path);

struct run_result {
    int code;
    std::string out;
    std::string err;
};

/// Runs the built tralvik binary with the arguments in directory `cwd`
/// (empty: the current one), standard input from `input`, TZ=UTC.
run_result run_tralvik(const std::vector<std::string> &args,
                       const std::string &cwd = "",
                       const std::string &input = "");

/// Runs a binary given by path the same way.
run_result run_program(const std::string &program,
                       const std::vector<std::string> &args,
                       const std::string &cwd = "",
                       const std::string &input = "");

/// Runs a binary as run_program does, but with standard
/// output (terminal_fd 1) or standard error (2) on a pseudo-terminal; what
/// the program writes there comes back as written (no line-end
/// translation). With read_delay_ms, standard output, when it is a pipe, is
/// read only after that many milliseconds: a reader that is late.
run_result run_on_terminal(const std::string &program, int terminal_fd, const std::vector<std::string> &args,
                           const std::string &cwd = "", const std::string &input = "", int read_delay_ms = 0);

/// What a live_run's standard output is: a pipe collected as it comes, a
/// pipe held unread (the program blocks once it is full, until
/// drain_output), or a terminal (a pseudo-terminal, collected; line feeds
/// come back as CR LF), which the page pause needs.
enum class live_output { collect, hold, terminal };

/// Whether the machine gives pseudo-terminals (live_output::terminal).
bool have_terminal();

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

/// Runs program code after reset_program_state(): standard error is
/// captured, out_stream points at an in-memory stream, and the end of the
/// run is caught. `code` is the exit code, or -1 when the code returned.
run_result run_code(const std::function<void()> &body);

/// Replaces every time stamp "YYYY-MM-DD  HH:MM:SS" that lies within a day
/// of the current time (what ^Tc writes) with "<now>", so that reports can
/// be compared exactly. Fixture times are years away from it.
std::string mask_now(const std::string &text);

}  // namespace test
