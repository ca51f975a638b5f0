// Runs for the tests: programs started with their standard streams
// captured, TZ=UTC and the tests' own environment (never the user's
// defaults), on Windows through CreateProcess; program code run in this
// process with its end caught; and the exact comparison of what a run gave.
#include "processes.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "win32_text.h"
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "run.h"
#include "script.h"

namespace test {

namespace {

// Sets a variable of this process's environment, which the programs it
// starts inherit; an empty value removes it.
void set_variable(const std::string &name, const std::string &value) {
#ifdef _WIN32
    _putenv_s(name.c_str(), value.c_str());
    std::wstring wide_name(name.begin(), name.end());
    int n = MultiByteToWideChar(CP_UTF8, 0, value.c_str(), -1, nullptr, 0);
    std::wstring wide_value(static_cast<size_t>(n > 0 ? n : 1), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, value.c_str(), -1, wide_value.data(), n);
    SetEnvironmentVariableW(wide_name.c_str(), value.empty() ? nullptr : wide_value.c_str());
#else
    if (value.empty())
        unsetenv(name.c_str());
    else
        setenv(name.c_str(), value.c_str(), 1);
#endif
}

// The variables of the user's defaults, as every test starts with them.
void isolate_from_user() {
    set_variable("TRALVIK", "");
    set_variable("XDG_CONFIG_HOME", "");
    set_variable("HOME", test_home());
#ifdef _WIN32
    set_variable("APPDATA", test_home());
#endif
}

std::vector<std::pair<std::string, std::string>> &extra_environment() {
    static std::vector<std::pair<std::string, std::string>> variables;
    return variables;
}

// Applied before any test runs, so that tests of the program's own code
// in this process do not see the user's files either.
const struct user_isolation {
    user_isolation() { isolate_from_user(); }
} isolation;

}  // namespace

const std::string &test_home() {
    static temp_dir home;
    return home.path();
}

child_environment::child_environment(std::vector<std::pair<std::string, std::string>> variables) {
    extra_environment() = std::move(variables);
#ifdef _WIN32
    // The children inherit this process's environment.
    for (const auto &variable : extra_environment()) set_variable(variable.first, variable.second);
#endif
}

child_environment::~child_environment() {
    extra_environment().clear();
#ifdef _WIN32
    isolate_from_user();
#endif
}

#ifdef _WIN32
namespace {

// One argument as the C library's start-up code splits a command line:
// quoted when it holds a space, a tab or a quote (or is empty), each quote
// escaped, and the backslashes before a quote or the closing quote doubled.
void append_argument(std::wstring &line, const std::wstring &arg) {
    if (!line.empty()) line += L' ';
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

std::string drain(HANDLE h) {
    std::string text;
    char buf[65536];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) text.append(buf, n);
    CloseHandle(h);
    return text;
}

// A pipe whose one end the child inherits.
void make_pipe(HANDLE &read_end, HANDLE &write_end, bool child_reads) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    if (!CreatePipe(&read_end, &write_end, &sa, 0)) throw std::runtime_error("CreatePipe failed");
    SetHandleInformation(child_reads ? write_end : read_end, HANDLE_FLAG_INHERIT, 0);
}

unsigned scratch_count = 0;

std::string scratch_name() {
    return temp_root() + "tralvik-scratch-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++scratch_count);
}

// A scratch file in the temporary directory, removed when it is closed.
FILE *scratch_file(const wchar_t *mode) { return _wfopen(wide(scratch_name()).c_str(), mode); }

// The whole of a scratch file, as its bytes lie.
std::string read_stream(FILE *f) {
    std::fflush(f);
    _setmode(_fileno(f), _O_BINARY);
    std::rewind(f);
    std::string text;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    return text;
}

}  // namespace

FILE *scratch_stream(std::string &path) {
    path = scratch_name();
    return _wfopen(wide(path).c_str(), L"w+b");
}

run_result run_program(const std::string &program, const std::vector<std::string> &args,
                       const std::string &cwd, const std::string &input) {
    HANDLE in_read, in_write, out_read, out_write, err_read, err_write;
    make_pipe(in_read, in_write, true);
    make_pipe(out_read, out_write, false);
    make_pipe(err_read, err_write, false);
    SetEnvironmentVariableW(L"TZ", L"UTC");

    std::wstring line;
    append_argument(line, wide(program));
    for (const auto &a : args) append_argument(line, wide(a));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in_read;
    si.hStdOutput = out_write;
    si.hStdError = err_write;
    PROCESS_INFORMATION pi{};
    std::wstring dir = wide(cwd);
    std::wstring application = wide(program);
    BOOL started = CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                  cwd.empty() ? nullptr : dir.c_str(), &si, &pi);
    CloseHandle(in_read);
    CloseHandle(out_write);
    CloseHandle(err_write);
    if (!started) {
        CloseHandle(in_write);
        CloseHandle(out_read);
        CloseHandle(err_read);
        return {127, "", ""};
    }
    std::string out, err;
    std::thread out_reader([&] { out = drain(out_read); });
    std::thread err_reader([&] { err = drain(err_read); });
    size_t done = 0;
    while (done < input.size()) {
        DWORD n = 0;
        if (!WriteFile(in_write, input.data() + done, static_cast<DWORD>(input.size() - done), &n, nullptr) || n == 0)
            break;  // the program stopped reading
        done += n;
    }
    CloseHandle(in_write);
    out_reader.join();
    err_reader.join();
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return {static_cast<int>(code), plain_line_ends(out), plain_line_ends(err)};
}
#else
namespace {

std::string drain(int fd) {
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    close(fd);
    return text;
}

// In a child made by fork: the three pipes become its standard streams,
// and the program runs in `cwd` with TZ=UTC and the default SIGPIPE, as
// from a shell (the tests ignore SIGPIPE while they feed a program).
[[noreturn]] void exec_in_child(const std::string &program, const std::vector<std::string> &args,
                                const std::string &cwd, const int in_pipe[2], const int out_pipe[2],
                                const int err_pipe[2]) {
    std::signal(SIGPIPE, SIG_DFL);
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    setenv("TZ", "UTC", 1);
    for (const auto &variable : extra_environment()) set_variable(variable.first, variable.second);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
}

}  // namespace

pid_t start_child(const std::string &program, const std::vector<std::string> &args, const std::string &cwd,
                  const int in_pipe[2], const int out_pipe[2], const int err_pipe[2]) {
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) exec_in_child(program, args, cwd, in_pipe, out_pipe, err_pipe);
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    return pid;
}

run_result run_child(const std::string &program, const std::vector<std::string> &args, const std::string &cwd,
                     const std::string &input, int in_pipe[2], int out_pipe[2], int err_pipe[2], int read_delay_ms) {
    // A program that ends before it has read all its input (a usage error)
    // closes the pipe under the writer: that is an answer, not a crash of
    // the test.
    std::signal(SIGPIPE, SIG_IGN);
    pid_t pid = start_child(program, args, cwd, in_pipe, out_pipe, err_pipe);
    std::string out, err;
    std::thread out_reader([&] {
        if (out_pipe[0] < 0) return;  // standard output goes elsewhere
        // A reader that is late: the program's writes wait meanwhile.
        if (read_delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(read_delay_ms));
        out = drain(out_pipe[0]);
    });
    std::thread err_reader([&] { err = drain(err_pipe[0]); });
    size_t done = 0;
    while (done < input.size()) {
        ssize_t n = write(in_pipe[1], input.data() + done, input.size() - done);
        if (n <= 0) break;  // the program stopped reading
        done += static_cast<size_t>(n);
    }
    close(in_pipe[1]);
    out_reader.join();
    err_reader.join();
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return {code, out, err, usage.ru_maxrss};
}

run_result run_program(const std::string &program, const std::vector<std::string> &args,
                       const std::string &cwd, const std::string &input) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) throw std::runtime_error("pipe failed");
    return run_child(program, args, cwd, input, in_pipe, out_pipe, err_pipe, 0);
}

run_result run_to_file(const std::string &program, const std::vector<std::string> &args, const std::string &cwd,
                       const std::string &out_path) {
    int in_pipe[2], out_pipe[2] = {-1, -1}, err_pipe[2];
    if (pipe(in_pipe) || pipe(err_pipe)) throw std::runtime_error("pipe failed");
    out_pipe[1] = open(out_path.c_str(), O_WRONLY | O_CREAT, 0644);
    if (out_pipe[1] < 0) throw std::runtime_error("cannot open " + out_path);
    return run_child(program, args, cwd, "", in_pipe, out_pipe, err_pipe, 0);
}
#endif

run_result run_tralvik(const std::vector<std::string> &args, const std::string &cwd, const std::string &input) {
    return run_program(TRALVIK_BINARY, args, cwd, input);
}

run_result run_code(const std::function<void()> &body) {
    reset_program_state();
#ifdef _WIN32
    FILE *out = scratch_file(L"w+bD");
    if (!out) throw std::runtime_error("cannot make a scratch file");
    settings.out_stream = out;

    // Standard error is a text stream, as the program's own is.
    std::fflush(stderr);
    FILE *err_file = scratch_file(L"w+tD");
    if (!err_file) throw std::runtime_error("cannot make a scratch file");
    int saved_err = _dup(2);
    _dup2(_fileno(err_file), 2);
#else
    char *out_data = nullptr;
    size_t out_size = 0;
    FILE *out = open_memstream(&out_data, &out_size);
    settings.out_stream = out;

    std::fflush(stderr);
    char err_name[] = "/tmp/tralvik-stderr-XXXXXX";
    int err_fd = mkstemp(err_name);
    int saved_err = dup(2);
    dup2(err_fd, 2);
#endif

    int code = -1;
    try {
        body();
    } catch (const run_end &end) {
        code = end.code;
    }

    std::fflush(stderr);
#ifdef _WIN32
    _dup2(saved_err, 2);
    _close(saved_err);
    // Read back in binary, so the line ends are seen as written.
    std::string err = plain_line_ends(read_stream(err_file));
    std::fclose(err_file);
    std::fflush(out);
    std::string text = read_stream(out);
    settings.out_stream = stdout;
    std::fclose(out);
#else
    dup2(saved_err, 2);
    close(saved_err);
    std::string err = read_file(err_name);
    close(err_fd);
    unlink(err_name);

    std::fflush(out);
    std::string text(out_data ? out_data : "", out_size);
    settings.out_stream = stdout;
    std::fclose(out);
    std::free(out_data);
#endif
    reset_program_state();
    return {code, text, err};
}

std::string mask_now(const std::string &text) {
    std::string result;
    const time_t now = time(nullptr);
    size_t i = 0;
    while (i < text.size()) {
        int y, mo, d, h, mi, s, n = 0;
        if (i + 20 <= text.size() &&
            sscanf(text.c_str() + i, "%4d-%2d-%2d  %2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &n) == 6 && n == 20) {
            struct tm tm {};
            tm.tm_year = y - 1900;
            tm.tm_mon = mo - 1;
            tm.tm_mday = d;
            tm.tm_hour = h;
            tm.tm_min = mi;
            tm.tm_sec = s;
#ifdef _WIN32
            time_t t = static_cast<time_t>(_mkgmtime64(&tm));
#else
            time_t t = timegm(&tm);
#endif
            if (std::llabs(static_cast<long long>(t - now)) <= 86400) {
                result += "<now>";
                i += 20;
                continue;
            }
        }
        result += text[i++];
    }
    return result;
}

#ifndef _WIN32
run_result run_timed(const std::vector<std::string> &args, const std::string &cwd, const std::string &seconds) {
    std::vector<std::string> full{seconds, TRALVIK_BINARY};
    full.insert(full.end(), args.begin(), args.end());
    return run_program("/usr/bin/timeout", full, cwd);
}

run_result run_limited(const std::string &ulimits, const std::vector<std::string> &args, const std::string &cwd) {
    std::vector<std::string> full{"-c", ulimits + " && exec \"$@\"", "sh", "/usr/bin/timeout", "20", TRALVIK_BINARY};
    full.insert(full.end(), args.begin(), args.end());
    return run_program("/bin/sh", full, cwd);
}

std::string public_copy(const temp_dir &dir) {
    const std::string program = dir / "bin/tralvik";
    std::filesystem::create_directories(dir / "bin");
    std::filesystem::copy_file(TRALVIK_BINARY, program, std::filesystem::copy_options::overwrite_existing);
    chmod(program.c_str(), 0755);
    chmod((dir / "bin").c_str(), 0755);
    chmod(dir.path().c_str(), 0755);
    return program;
}

run_result run_as_nobody(const std::string &program, const std::vector<std::string> &args,
                         const std::string &cwd) {
    std::vector<std::string> full{"--reuid=65534", "--regid=65534", "--clear-groups", program};
    full.insert(full.end(), args.begin(), args.end());
    return run_program("/usr/bin/setpriv", full, cwd);
}
#endif

void expect_run(const run_result &r, int code, const std::string &out, const std::string &err) {
    EXPECT_EQ(r.code, code);
    EXPECT_EQ(mask_now(r.out), out);
    EXPECT_EQ(r.err, err);
}

}  // namespace test
