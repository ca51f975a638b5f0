// Files written beside their final name and put in place at the end of the
// run, and what an interrupt must undo before the program dies of it: the
// POSIX host's half of create_new, rename_new and remove_new.
#include "platform/hosts/posix/posix_new_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// New files to remove when the program is interrupted before they are put
// in place: each with its own descriptor of its directory and its name,
// prepared before the file exists, so that the handler only has to unlink
// them (an async-signal-safe call). A handful at most: the report and the
// fresh listing.
struct new_file_guard {
    volatile sig_atomic_t active;
    int dir_fd;
    char name[320];
};
constexpr size_t guard_slots = 4;
new_file_guard guards[guard_slots];

// The terminal's mode while the page pause reads a key with it changed: an
// interrupt then puts it back too.
struct termios paused_terminal;
volatile sig_atomic_t terminal_changed = 0;

extern "C" void remove_new_files(int number) {
    for (new_file_guard &guard : guards)
        if (guard.active) unlinkat(guard.dir_fd, guard.name, 0);
    if (terminal_changed) tcsetattr(0, TCSANOW, &paused_terminal);
    // The signal's own action, so that whoever started the program sees it
    // end by that signal.
    signal(number, SIG_DFL);
    raise(number);
}

// Every signal whose default action ends the process: whichever ends the
// run (an interrupt, a reader that went away, a limit of time or file
// size, a fault), the new files go first. Under a sanitizer the faults
// stay its own, so that it can report them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TRALVIK_FAULTS_TO_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TRALVIK_FAULTS_TO_SANITIZER 1
#endif
#endif
// Those that come from outside, at any moment, apart from those a thread
// brings on itself by what it does.
constexpr int outside_signals[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ,
    SIGVTALRM, SIGPROF,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
constexpr int fault_signals[] = {
    SIGTRAP, SIGSYS,
#ifndef TRALVIK_FAULTS_TO_SANITIZER
    SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE,
#endif
};

void guard_signal(int number) {
    struct sigaction old {};
    if (sigaction(number, nullptr, &old) != 0) return;
    // Only a signal left at its default action is taken over: one ignored
    // by whoever started the program (nohup) stays ignored, and one that a
    // program around the run handles (a test harness, a fuzzer's timer)
    // stays that program's.
    if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) return;
    struct sigaction action {};
    action.sa_handler = remove_new_files;
    sigfillset(&action.sa_mask);
    sigaction(number, &action, nullptr);
}

void guard_interrupts() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int number : outside_signals) guard_signal(number);
    for (int number : fault_signals) guard_signal(number);
}

new_file_guard *free_guard() {
    for (new_file_guard &guard : guards)
        if (!guard.active) return &guard;
    return nullptr;
}

void release_guard(const std::string &name) {
    for (new_file_guard &guard : guards) {
        if (guard.active && guard.dir_fd >= 0 && name == guard.name) {
            guard.active = 0;
            close(guard.dir_fd);
            guard.dir_fd = -1;
        }
    }
}

// A word that differs from run to run and from call to call: with the
// process id it makes a name no other run picks at the same time (and
// O_EXCL makes sure).
unsigned long name_word() {
    static unsigned long counter = 0;
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned long word = static_cast<unsigned long>(now.tv_nsec) * 2654435761UL ^ static_cast<unsigned long>(now.tv_sec);
    return (word ^ (++counter * 40503UL)) & 0xFFFFFFFFUL;
}

}  // namespace

void posix_terminal_changed(const struct termios &saved) {
    guard_interrupts();
    paused_terminal = saved;
    terminal_changed = 1;
}

void posix_terminal_restored() { terminal_changed = 0; }

void posix_keep_signals_away() {
    sigset_t set;
    sigemptyset(&set);
    for (int number : outside_signals) sigaddset(&set, number);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

FILE *posix_create_new(int dir, const char *hint, const char *mode, const char *like, std::string &made) {
    struct stat st;
    bool have_like = like && fstatat(dir, like, &st, 0) == 0 && S_ISREG(st.st_mode);
    guard_interrupts();
    new_file_guard *guard = free_guard();
    if (!guard) {
        errno = EMFILE;
        return nullptr;
    }
    int dir_fd = fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (dir_fd < 0) return nullptr;
    // Hidden, so that no search lists it, and short enough for any
    // host's name limit whatever the final name's length.
    const std::string base = "." + std::string(hint).substr(0, 200);
    int flags = (std::strchr(mode, '+') ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL | O_CLOEXEC;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[64];
        snprintf(suffix, sizeof suffix, ".tmp%ld.%08lx", static_cast<long>(getpid()), name_word());
        made = base + suffix;
        if (made.size() >= sizeof guard->name) break;
        // Known to the handler before it exists: an interrupt between
        // the open and a later registration would leave it behind.
        std::memcpy(guard->name, made.c_str(), made.size() + 1);
        guard->dir_fd = dir_fd;
        guard->active = 1;
        int fd = openat(dir, made.c_str(), flags, have_like ? 0600 : 0666);
        if (fd >= 0) {
            // The earlier file's owner and group where the host lets us
            // give them (root, or a group of the user's), then its bits:
            // a change of owner may clear the set-id ones.
            if (have_like) {
                // Where neither is allowed the file stays the user's own.
                if (fchown(fd, st.st_uid, st.st_gid) != 0) (void)!fchown(fd, static_cast<uid_t>(-1), st.st_gid);
                fchmod(fd, st.st_mode & 07777);
            }
            FILE *f = fdopen(fd, mode);
            if (f) return f;
            int error = errno;
            close(fd);
            unlinkat(dir, made.c_str(), 0);
            guard->active = 0;
            close(dir_fd);
            guard->dir_fd = -1;
            errno = error;
            return nullptr;
        }
        int error = errno;
        guard->active = 0;
        if (error != EEXIST) {
            close(dir_fd);
            guard->dir_fd = -1;
            errno = error;
            return nullptr;
        }
    }
    close(dir_fd);
    guard->dir_fd = -1;
    errno = EEXIST;
    return nullptr;
}

bool posix_rename_new(int dir, const std::string &made, const char *name) {
    bool ok = renameat(dir, made.c_str(), dir, name) == 0;
    int error = errno;
    release_guard(made);
    errno = error;
    return ok;
}

void posix_remove_new(int dir, const std::string &made) {
    unlinkat(dir, made.c_str(), 0);
    release_guard(made);
}
