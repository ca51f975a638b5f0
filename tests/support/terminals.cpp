// Runs at a terminal: the program's standard output or error on a
// pseudo-terminal, and runs of the built binary that a test steers while
// they go on (keys for a page pause, signals, a reader that holds back).
// Windows gives no terminal a test can read back.
#include "terminals.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace test {

#ifdef _WIN32
bool have_terminal() { return false; }

run_result run_on_terminal(const std::string &, int, const std::vector<std::string> &, const std::string &,
                           const std::string &, int) {
    // Throwing, rather than giving back an empty result, makes a test that did not ask
    // have_terminal() first fail with a clear message.
    throw std::runtime_error(no_terminal);
}
#else
namespace {

// A pseudo-terminal: the program gets the slave end, the test reads the
// master. Output is not translated, so a line break stays "\n".
void open_terminal(int &master, int &slave) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    // The slave can be opened only after grantpt and unlockpt have succeeded on the master.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) throw std::runtime_error("no pseudo-terminal");
    const char *name = ptsname(master);
    if (!name) throw std::runtime_error("no pseudo-terminal name");
    slave = open(name, O_RDWR | O_NOCTTY);
    if (slave < 0) throw std::runtime_error("cannot open the pseudo-terminal");
    struct termios mode;
    // OPOST must be off before the child starts, or the terminal would turn each "\n" the child
    // writes into "\r\n".
    if (tcgetattr(slave, &mode) == 0) {
        mode.c_oflag &= static_cast<tcflag_t>(~OPOST);
        tcsetattr(slave, TCSANOW, &mode);
    }
}

}  // namespace

run_result run_on_terminal(const std::string &program, int terminal_fd, const std::vector<std::string> &args,
                           const std::string &cwd, const std::string &input, int read_delay_ms) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) throw std::runtime_error("pipe failed");
    // A terminal_fd other than 1 or 2 leaves all three streams as pipes. For a terminal, both pipe
    // ends are closed and the array is refilled with the master in [0] and the slave in [1], so it
    // keeps the layout of a pipe.
    int *on_terminal = terminal_fd == 1 ? out_pipe : terminal_fd == 2 ? err_pipe : nullptr;
    if (on_terminal) {
        close(on_terminal[0]);
        close(on_terminal[1]);
        open_terminal(on_terminal[0], on_terminal[1]);
    }
    return run_child(program, args, cwd, input, in_pipe, out_pipe, err_pipe, read_delay_ms);
}

// The lock guards the two texts and the two done flags, which the reader threads write while the
// test polls them.
struct live_run::state {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;
    std::mutex lock;
    std::string out_text, err_text;
    bool out_done = false, err_done = false;
    std::thread out_reader, err_reader;
    bool finished = false;
    int code = -1;
};

namespace {

// Runs as a reader thread that owns fd and closes it at the end. The lock is taken only after read
// returns, so a silent program does not keep wait_for() from looking at the text. An error counts
// as the end: on Linux a pseudo-terminal's master gives EIO, not 0, once the slave is closed.
void collect(int fd, std::mutex &lock, std::string &text, bool &done) {
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        std::lock_guard<std::mutex> guard(lock);
        if (n <= 0) {
            done = true;
            break;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
}

// Counts without overlap: "aaaa" holds "aa" twice. The piece must not be empty, since the search
// moves on by its length.
size_t count_of(const std::string &text, const std::string &piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
    return n;
}

}  // namespace

bool have_terminal() {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) return false;
    close(master);
    return true;
}

live_run::live_run(const std::vector<std::string> &args, const std::string &cwd, live_output output)
    : s_(new state) {
    const std::string binary = TRALVIK_BINARY;
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (output == live_output::terminal) {
        out_pipe[0] = posix_openpt(O_RDWR | O_NOCTTY);
        if (out_pipe[0] < 0 || grantpt(out_pipe[0]) != 0 || unlockpt(out_pipe[0]) != 0)
            throw std::runtime_error("no pseudo-terminal");
        out_pipe[1] = open(ptsname(out_pipe[0]), O_RDWR | O_NOCTTY);
        if (out_pipe[1] < 0) throw std::runtime_error("no pseudo-terminal");
    } else if (pipe(out_pipe)) {
        throw std::runtime_error("pipe failed");
    }
    if (pipe(in_pipe) || pipe(err_pipe)) throw std::runtime_error("pipe failed");
    // The child's ends must be closed in this process after the start, or the readers would not
    // see the end of the output.
    s_->pid = start_child(binary, args, cwd, in_pipe, out_pipe, err_pipe);
    s_->in = in_pipe[1];
    s_->out = out_pipe[0];
    s_->err = err_pipe[0];
    s_->err_reader = std::thread(collect, s_->err, std::ref(s_->lock), std::ref(s_->err_text), std::ref(s_->err_done));
    if (output != live_output::hold) drain_output();
}

void live_run::drain_output() {
    // A second call, such as the one finish() makes, does nothing once a reader has been started,
    // so two threads do not share the descriptor.
    if (s_->out_reader.joinable() || s_->out < 0) return;
    s_->out_reader = std::thread(collect, s_->out, std::ref(s_->lock), std::ref(s_->out_text), std::ref(s_->out_done));
}

bool live_run::wait_for(const std::string &text, int count) {
    for (int waited = 0; waited < 20000; waited += 2) {
        {
            std::lock_guard<std::mutex> guard(s_->lock);
            // The text is checked before the done flag, so a match in the program's last output
            // still counts.
            if (count_of(s_->err_text, text) >= static_cast<size_t>(count)) return true;
            if (s_->err_done) return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

bool live_run::wait_for_output(size_t bytes) {
    for (int waited = 0; waited < 20000; waited += 2) {
        {
            std::lock_guard<std::mutex> guard(s_->lock);
            if (s_->out_text.size() >= bytes) return true;
            if (s_->out_done) return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

bool live_run::read_output(size_t bytes) {
    if (s_->out_reader.joinable() || s_->out < 0) return false;
    size_t wanted = s_->out_text.size() + bytes;
    for (int waited = 0; waited < 20000 && s_->out_text.size() < wanted;) {
        struct pollfd ready {s_->out, POLLIN, 0};
        int n = poll(&ready, 1, 10);
        waited += 10;
        if (n <= 0) continue;
        char buf[4096];
        // Takes no more than is still wanted, so the rest stays held: for 5000 bytes, a first read
        // of 4096 leaves at most 904 for the next.
        ssize_t got = read(s_->out, buf, std::min(sizeof buf, wanted - s_->out_text.size()));
        if (got <= 0) return false;
        std::lock_guard<std::mutex> guard(s_->lock);
        s_->out_text.append(buf, static_cast<size_t>(got));
    }
    return s_->out_text.size() >= wanted;
}

void live_run::send(const std::string &keys) {
    if (s_->in < 0) return;
    // A program that has ended reads no more: that is no failure here.
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    ssize_t written = write(s_->in, keys.data(), keys.size());
    (void)written;
    sigaction(SIGPIPE, &old, nullptr);
}

void live_run::signal(int number) { kill(s_->pid, number); }

run_result live_run::finish() {
    if (!s_->finished) {
        if (s_->in >= 0) close(s_->in);
        s_->in = -1;
        // Must come before the wait: a program blocked on a full, held pipe cannot end until its
        // output is read.
        drain_output();
        int status = 0;
        bool ended = false;
        for (int waited = 0; waited < 20000 && !ended; waited += 2) {
            if (waitpid(s_->pid, &status, WNOHANG) == s_->pid) {
                ended = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (!ended) {
            kill(s_->pid, SIGKILL);
            waitpid(s_->pid, &status, 0);
            s_->code = 124;
        } else {
            s_->code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        s_->out_reader.join();
        s_->err_reader.join();
        s_->finished = true;
    }
    // A repeated call comes straight here, as a child that has been waited for cannot be waited
    // for again.
    return {s_->code, s_->out_text, s_->err_text};
}

live_run::~live_run() {
    if (!s_->finished) {
        // Killing first spares an abandoned run the wait of up to 20 s in finish(), which still
        // reaps the child and joins the readers.
        kill(s_->pid, SIGKILL);
        finish();
    }
    delete s_;
}

#endif

}  // namespace test
