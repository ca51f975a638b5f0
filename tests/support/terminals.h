// Runs at a terminal: standard output or error on a pseudo-terminal, and
// runs of the built binary that a test steers while they go on (keys into
// standard input, signals, output held back or watched as it comes).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "processes.h"

namespace test {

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

#endif

}  // namespace test
