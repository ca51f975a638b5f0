/*
 * Builds the tests' fixtures (temporary directories, files, links and times) and runs programs or
 * in-process code with their output captured. A static object isolates the environment before the
 * tests start, and the variables of child_environment are added for started programs. On POSIX the
 * plain and terminal runs meet in run_with(), which forks into exec_in_child() and reads both
 * outputs on threads while it feeds the input; live_run uses the same child code but leaves its
 * readers running while the test acts. run_code() instead swaps this process's own streams, and
 * expect_run() compares the results.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "run.h"
#include "script.h"

namespace fs = std::filesystem;

namespace test {

namespace {

// Sets a variable of this process's environment, which the programs it
// starts inherit; an empty value removes it.
void set_variable(const std::string &name, const std::string &value) {
#ifdef _WIN32
    // Sets the C library's copy of the environment; the wide call below comes last, so that
    // children get the UTF-8 value converted properly and not through the code page.
    _putenv_s(name.c_str(), value.c_str());
    // Widens byte by byte, which is right only for ASCII names.
    std::wstring wide_name(name.begin(), name.end());
    // The length -1 makes the count include the terminating null: "abc" gives 4. The spare null in
    // wide_value does no harm, as it is passed on through c_str().
    int n = MultiByteToWideChar(CP_UTF8, 0, value.c_str(), -1, nullptr, 0);
    std::wstring wide_value(static_cast<size_t>(n > 0 ? n : 1), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, value.c_str(), -1, wide_value.data(), n);
    SetEnvironmentVariableW(wide_name.c_str(), value.empty() ? nullptr : wide_value.c_str());
#else
    // setenv with an empty value would leave the variable set but empty, which a program can tell
    // from a missing one, so it is removed instead.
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

// The list shared by child_environment, which fills and empties it, and exec_in_child(), which
// applies it. It is replaced as a whole, so it holds the variables of one child_environment at a
// time. Being a local static, it exists from its first use, whatever the order of initialization.
std::vector<std::pair<std::string, std::string>> &extra_environment() {
    static std::vector<std::pair<std::string, std::string>> variables;
    return variables;
}

// Applied before any test runs, so that tests of the program's own code
// in this process do not see the user's files either.
const struct user_isolation {
    // Runs during static initialization. That is sound because test_home() builds its directory on
    // first use and does not wait for another static object.
    user_isolation() { isolate_from_user(); }
} isolation;

}  // namespace

const std::string &test_home() {
    // Made on the first call and removed by its destructor at a normal exit of the process. A
    // forked child must therefore leave by _exit, or it would delete the directory under the
    // running tests.
    static temp_dir home;
    return home.path();
}

child_environment::child_environment(std::vector<std::pair<std::string, std::string>> variables) {
    // On POSIX the variables are only stored here and set in the child after the fork, so the test
    // process's own environment does not change.
    extra_environment() = std::move(variables);
#ifdef _WIN32
    // The children inherit this process's environment.
    for (const auto &variable : extra_environment()) set_variable(variable.first, variable.second);
#endif
}

child_environment::~child_environment() {
    extra_environment().clear();
#ifdef _WIN32
    // Puts back the tests' own values of TRALVIK, XDG_CONFIG_HOME, HOME and APPDATA, which the
    // variables may have replaced.
    isolate_from_user();
#endif
}

#ifdef _WIN32
namespace {

std::wstring wide(const std::string &text) {
    // MultiByteToWideChar treats a length of zero as an error, so empty text is answered first.
    // With the length given, no terminating null is counted, and a failed conversion yields an
    // empty string.
    if (text.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string narrow(const std::wstring &text) {
    if (text.empty()) return std::string();
    // The first call only measures, the second converts into a buffer of exactly that size.
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// The file system's path of a UTF-8 path: the narrow form would go through
// the C library's code page.
fs::path fs_path(const std::string &path) { return fs::path(wide(path)); }

std::string forward_slashes(std::string path) {
    for (char &c : path)
        if (c == '\\') c = '/';
    return path;
}

// The temporary directory in its long form: the program shows the names
// it finds, not a file system short name such as ADMINI~1.
std::string temp_root() {
    wchar_t base[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, base);
    // When the buffer is too small, GetTempPathW returns the size it needs, so a value above
    // MAX_PATH is a failure just as 0 is.
    if (n == 0 || n > MAX_PATH) throw std::runtime_error("GetTempPathW failed");
    std::vector<wchar_t> full(32768);
    DWORD m = GetLongPathNameW(base, full.data(), static_cast<DWORD>(full.size()));
    // GetLongPathNameW likewise returns 0 on failure or a size that does not fit; the path is then
    // used as GetTempPathW gave it.
    std::string root = forward_slashes(narrow(m > 0 && m < full.size() ? std::wstring(full.data(), m) : std::wstring(base, n)));
    // Callers append a name directly, so the result must end in a slash.
    if (!root.empty() && root.back() != '/') root += '/';
    return root;
}

}  // namespace

temp_dir::temp_dir() {
    const std::string root = temp_root();
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // The process id keeps test programs running side by side apart, and the counter keeps the
        // directories of one process apart: process 1234 makes tralvik-test-1234-1, then
        // tralvik-test-1234-2.
        std::string path = root + "tralvik-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
        if (CreateDirectoryW(wide(path).c_str(), nullptr)) {
            path_ = path;
            return;
        }
        // Only a name already taken, such as one left by an earlier process with the same id, is
        // worth another number; other errors would repeat.
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    throw std::runtime_error("cannot make a temporary directory");
}

temp_dir::~temp_dir() {
    // The error code forms are used throughout, because an exception must not leave a destructor.
    std::error_code ec;
    // Files made read-only by a test must be removable again.
    for (auto it = fs::recursive_directory_iterator(fs_path(path_), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(fs_path(path_), ec);
}

// The first two characters of the temporary directory's path, "C:" for "C:/Temp/".
std::string drive() { return temp_root().substr(0, 2); }

// The letter asked for is ignored: the answer is the drive that temp_dir makes its directories on.
std::string drive(char) { return drive(); }

std::string dos_path(const std::string &host) {
    // A path of the tests' fake host ("/a/b") has no drive of its own.
    return host.size() >= 2 && host[1] == ':' ? host : "C:" + host;
}
#else
namespace {

fs::path fs_path(const std::string &path) { return fs::path(path); }

}  // namespace

temp_dir::temp_dir() {
    const char *base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the directory would be made in the root.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tralvik-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable buffer with its own
    // terminating null, and the path is read back from that buffer.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

temp_dir::~temp_dir() {
    std::error_code ec;
    // Directories made unreadable by a test must be removable again.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // The iterator gives a directory before it enters it, so the mode is opened in time for
        // the step that follows. Links are left out because chmod follows them and would change a
        // target that may lie outside the tree.
        if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0755);
    }
    // The iterator does not list the root itself, so its mode is restored separately before the
    // removal.
    chmod(path_.c_str(), 0755);
    fs::remove_all(path_, ec);
}

std::string drive() { return "C:"; }

// The letter counts here, unlike on Windows: 'D' gives "D:".
std::string drive(char letter) { return std::string(1, letter) + ":"; }

std::string dos_path(const std::string &host) { return "C:" + host; }
#endif

// Joins with a slash and does not tidy the result, so `relative` is given without a leading slash.
std::string temp_dir::operator/(const std::string &relative) const { return path_ + "/" + relative; }

long long utc(const std::string &when) {
    struct tm tm {};
    // All six numbers must be there: a date without a time of day throws instead of passing as
    // midnight.
    if (sscanf(when.c_str(), "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
               &tm.tm_min, &tm.tm_sec) != 6)
        throw std::runtime_error("bad time: " + when);
    // struct tm counts years from 1900 and months from 0. "1970-01-02 00:00:00" becomes year 70,
    // month 0, day 2, and the result is 86400.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
#ifdef _WIN32
    return static_cast<long long>(_mkgmtime64(&tm));
#else
    // timegm reads the fields as UTC whatever TZ is, which mktime would not, so fixture times are
    // the same on every host.
    return static_cast<long long>(timegm(&tm));
#endif
}

void set_time(const std::string &path, const std::string &when) {
#ifdef _WIN32
    // The link itself, not its target, as on POSIX; a directory opens
    // only with backup semantics.
    HANDLE h = CreateFileW(fs_path(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open to set its time: " + path);
    // A FILETIME counts steps of 100 ns from the year 1601, so the seconds are moved to that start
    // and multiplied: "1970-01-01 00:00:00" is 0, then 11644473600 s, then 116444736000000000
    // steps. The two halves of 32 bits are stored below.
    uint64_t ticks = static_cast<uint64_t>(utc(when) + 11644473600LL) * 10000000u;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    // The creation time is passed as null and stays; the access and write times are set. The
    // handle is closed before a failure is reported, so that the exception does not leak it.
    bool ok = SetFileTime(h, nullptr, &ft, &ft) != 0;
    CloseHandle(h);
    if (!ok) throw std::runtime_error("SetFileTime failed: " + path);
#else
    struct timespec times[2];
    // Access and modification time get the same whole second, with no fraction that a comparison
    // could trip over.
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(utc(when));
    times[0].tv_nsec = times[1].tv_nsec = 0;
    // AT_SYMLINK_NOFOLLOW dates a link itself and leaves the file it points to alone.
    if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("utimensat failed: " + path);
#endif
}

bool make_symlink(const std::string &target, const std::string &link) {
#ifdef _WIN32
    std::wstring to = wide(target);
    for (wchar_t &c : to)
        if (c == L'/') c = L'\\';
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    std::error_code ec;
    // A relative target is meant from the directory that holds the link, not from the current one.
    // Windows keeps file links and directory links apart, so a directory must exist before the
    // link to it is made; a missing target gives a file link.
    fs::path resolved = fs_path(link).parent_path() / fs::path(to);
    if (fs::is_directory(fs::path(to).is_absolute() ? fs::path(to) : resolved, ec)) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    // Failure is reported as false, so that a test can react where links are not permitted.
    return CreateSymbolicLinkW(fs_path(link).c_str(), to.c_str(), flags) != 0;
#else
    // Throws on failure, so on POSIX a return means that the link was made.
    fs::create_symlink(target, link);
    return true;
#endif
}

void make_file(const std::string &path, const std::string &contents, const std::string &when) {
    fs::path p = fs_path(path);
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    // Binary mode writes the contents byte for byte, with no change of line ends on Windows; an
    // existing file is emptied first.
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("cannot write " + path);
    f << contents;
    // The file must be closed before its time is set, since buffered contents written later would
    // give it the current time again.
    f.close();
    if (!when.empty()) set_time(path, when);
}

void make_dir(const std::string &path, const std::string &when) {
    fs::create_directories(fs_path(path));
    // Making an entry in a directory changes the directory's time, so a test that needs this time
    // exact fills the directory first and dates it last.
    if (!when.empty()) set_time(path, when);
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const std::string &path) {
    std::ifstream f(fs_path(path), std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string plain_line_ends(const std::string &text) {
    const std::string end = line_end;
    if (end == "\n") return text;
    std::string plain;
    plain.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            // One bare line feed gives back the whole original text, not a half-converted one:
            // "a\r\nb\r\n" becomes "a\nb\n", but "a\r\nb\n" comes back unchanged. After a
            // conversion the last character is "\n", so "\r\n\n" also counts as having a bare one.
            if (plain.empty() || plain.back() != '\r') return text;  // a bare line feed
            plain.back() = '\n';
        } else {
            plain += text[i];
        }
    }
    return plain;
}

std::string read_text_file(const std::string &path) { return plain_line_ends(read_file(path)); }

#ifdef _WIN32
namespace {

// One argument as the C library's start-up code splits a command line:
// quoted when it holds a space, a tab or a quote (or is empty), each quote
// escaped, and the backslashes before a quote or the closing quote doubled.
void append_argument(std::wstring &line, const std::wstring &arg) {
    if (!line.empty()) line += L' ';
    // Backslashes alone need no quoting, as they are special only in front of a quote: C:\dir
    // passes unchanged.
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
        // Backslashes are held back until the next character shows what they mean. One before a
        // quote becomes three, two for itself and one for the quote; before another character the
        // count stays as it was.
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

// Reads until the last write end of the pipe is closed, which makes ReadFile fail, and then closes
// the handle it was given.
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
    // Both ends are created inheritable, and the one this process keeps is then taken out. A child
    // that inherited the write end of its own input would never see that input end.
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
    // Buffered output must reach the file before the mode changes and the position goes back to
    // the start. The stream stays open, and the caller closes it.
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

bool have_terminal() { return false; }

run_result run_on_terminal(const std::string &, int, const std::vector<std::string> &, const std::string &,
                           const std::string &, int) {
    throw std::runtime_error(no_terminal);
}

FILE *scratch_stream(std::string &path) {
    path = scratch_name();
    // The mode has no D, unlike the one run_code() uses, so the file outlives its closing until
    // the caller removes it. The result is null when the file cannot be opened.
    return _wfopen(wide(path).c_str(), L"w+b");
}

run_result run_program(const std::string &program, const std::vector<std::string> &args,
                       const std::string &cwd, const std::string &input) {
    HANDLE in_read, in_write, out_read, out_write, err_read, err_write;
    make_pipe(in_read, in_write, true);
    make_pipe(out_read, out_write, false);
    make_pipe(err_read, err_write, false);
    // The child gets no environment block of its own and inherits this one, so TZ is set in the
    // test process and stays set.
    SetEnvironmentVariableW(L"TZ", L"UTC");

    std::wstring line;
    // The program's path is also the first argument, as a C program expects in argv[0]. The quoted
    // arguments after it can hold spaces.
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
    // The fifth parameter, TRUE, lets the child inherit the three pipe ends; CreateProcessW may
    // write into the command line, which is why a modifiable buffer is passed.
    BOOL started = CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                  cwd.empty() ? nullptr : dir.c_str(), &si, &pi);
    // This process's copies of the child's ends are closed whether or not the start worked; with a
    // write end still open here, the readers would never finish.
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
    // Both readers run before input is written. Otherwise a program that fills its output pipe
    // would stop reading, and both sides would wait for each other.
    std::thread out_reader([&] { out = drain(out_read); });
    std::thread err_reader([&] { err = drain(err_read); });
    size_t done = 0;
    while (done < input.size()) {
        DWORD n = 0;
        if (!WriteFile(in_write, input.data() + done, static_cast<DWORD>(input.size() - done), &n, nullptr) || n == 0)
            break;  // the program stopped reading
        done += n;
    }
    // Closing the pipe is what ends the child's input, so it must come before the joins: a program
    // that reads to the end would otherwise never finish.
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

// Reads until no write end is open, then closes fd. An interrupted read is repeated, while another
// error counts as the end; on Linux that is how a pseudo-terminal's master reports a closed slave.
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
    // The originals are no longer needed after dup2, and a copy of in_pipe[1] left in the program
    // would keep its own input from ending. This relies on the six numbers lying above 2, as they
    // do while the test process has its standard streams open.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    setenv("TZ", "UTC", 1);
    // Comes after TZ is set, so a test can give the program another time zone through
    // child_environment.
    for (const auto &variable : extra_environment()) set_variable(variable.first, variable.second);
    std::vector<char *> argv;
    // The pointers lead into `program` and `args`, which stay alive until execv replaces the
    // process.
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails; 127 is the shell's code for a command not found. _exit skips
    // the static destructors, which would remove the test home that the parent still uses.
    _exit(127);
}

}  // namespace

namespace {

// A pseudo-terminal: the program gets the slave end, the test reads the
// master. Output is not translated, so a line break stays "\n".
void open_terminal(int &master, int &slave) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) throw std::runtime_error("no pseudo-terminal");
    const char *name = ptsname(master);
    if (!name) throw std::runtime_error("no pseudo-terminal name");
    // O_NOCTTY keeps the test process from taking the slave as its controlling terminal.
    slave = open(name, O_RDWR | O_NOCTTY);
    if (slave < 0) throw std::runtime_error("cannot open the pseudo-terminal");
    struct termios mode;
    if (tcgetattr(slave, &mode) == 0) {
        mode.c_oflag &= static_cast<tcflag_t>(~OPOST);
        tcsetattr(slave, TCSANOW, &mode);
    }
}

run_result run_with(const std::string &program, const std::vector<std::string> &args, const std::string &cwd,
                    const std::string &input, int terminal_fd, int read_delay_ms) {
    // A program that ends before it has read all its input (a usage error)
    // closes the pipe under the writer: that is an answer, not a crash of
    // the test.
    std::signal(SIGPIPE, SIG_IGN);
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) throw std::runtime_error("pipe failed");
    // Any terminal_fd but 1 and 2, such as the 0 from run_program(), means pipes for all streams.
    // The chosen pipe is replaced by a master and slave pair in the same order, so the code below
    // treats both alike.
    int *on_terminal = terminal_fd == 1 ? out_pipe : terminal_fd == 2 ? err_pipe : nullptr;
    if (on_terminal) {
        close(on_terminal[0]);
        close(on_terminal[1]);
        open_terminal(on_terminal[0], on_terminal[1]);
    }
    // The fork comes before the reader threads of this run start, since only the calling thread
    // goes on in a child.
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) exec_in_child(program, args, cwd, in_pipe, out_pipe, err_pipe);
    // The child has its own copies. A write end kept here would hold drain() in its read after the
    // program has ended.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    std::string out, err;
    std::thread out_reader([&] {
        // A reader that is late: the program's writes wait meanwhile.
        if (read_delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(read_delay_ms));
        out = drain(out_pipe[0]);
    });
    std::thread err_reader([&] { err = drain(err_pipe[0]); });
    size_t done = 0;
    while (done < input.size()) {
        ssize_t n = write(in_pipe[1], input.data() + done, input.size() - done);
        // With SIGPIPE ignored, a write to a program that has closed its input returns -1 instead
        // of ending the test process; the rest of the input is dropped.
        if (n <= 0) break;  // the program stopped reading
        done += static_cast<size_t>(n);
    }
    close(in_pipe[1]);
    // Joining before the wait keeps the pipes empty while the program runs on, so it cannot hang
    // on a full one. A program it leaves behind with the output still open prolongs this step.
    out_reader.join();
    err_reader.join();
    int status = 0;
    struct rusage usage {};
    // wait4 is used instead of waitpid because it also gives this one child's resource use, from
    // which the peak memory comes.
    wait4(pid, &status, 0, &usage);
    // A run ended by a signal gets the shell's code: SIGKILL, number 9, gives 137.
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return {code, out, err, usage.ru_maxrss};
}

}  // namespace

run_result run_program(const std::string &program, const std::vector<std::string> &args,
                       const std::string &cwd, const std::string &input) {
    return run_with(program, args, cwd, input, 0, 0);
}

run_result run_on_terminal(const std::string &program, int terminal_fd, const std::vector<std::string> &args,
                           const std::string &cwd, const std::string &input, int read_delay_ms) {
    return run_with(program, args, cwd, input, terminal_fd, read_delay_ms);
}

// The reader threads write the texts and done flags under the lock while the test polls them. The
// members in, out and err are this process's ends of the streams, and in goes back to -1 once it
// is closed.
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

void collect(int fd, std::mutex &lock, std::string &text, bool &done) {
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // Locked only after the read, which may block for long; holding the lock there would stall
        // the test's own checks.
        std::lock_guard<std::mutex> guard(lock);
        if (n <= 0) {
            done = true;
            break;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
}

size_t count_of(const std::string &text, const std::string &piece) {
    size_t n = 0;
    // The search goes on behind each match, so matches do not overlap, and the piece must hold at
    // least one character.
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
        // Output translation is left on, unlike in open_terminal(), so a program's "a\n" is read
        // here as "a\r\n".
        out_pipe[1] = open(ptsname(out_pipe[0]), O_RDWR | O_NOCTTY);
        if (out_pipe[1] < 0) throw std::runtime_error("no pseudo-terminal");
    } else if (pipe(out_pipe)) {
        throw std::runtime_error("pipe failed");
    }
    if (pipe(in_pipe) || pipe(err_pipe)) throw std::runtime_error("pipe failed");
    s_->pid = fork();
    if (s_->pid < 0) throw std::runtime_error("fork failed");
    if (s_->pid == 0) exec_in_child(binary, args, cwd, in_pipe, out_pipe, err_pipe);
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    s_->in = in_pipe[1];
    s_->out = out_pipe[0];
    s_->err = err_pipe[0];
    s_->err_reader = std::thread(collect, s_->err, std::ref(s_->lock), std::ref(s_->err_text), std::ref(s_->err_done));
    // With hold, no thread reads the output yet, which is the state read_output() needs. Standard
    // error is collected in each mode.
    if (output != live_output::hold) drain_output();
}

void live_run::drain_output() {
    // One reader at most is started, so finish() can call this again for a run that is already
    // being collected.
    if (s_->out_reader.joinable() || s_->out < 0) return;
    s_->out_reader = std::thread(collect, s_->out, std::ref(s_->lock), std::ref(s_->out_text), std::ref(s_->out_done));
}

bool live_run::wait_for(const std::string &text, int count) {
    // The limit is counted in sleeps, 10000 rounds of 2 ms, so the real wait can be somewhat
    // longer.
    for (int waited = 0; waited < 20000; waited += 2) {
        {
            std::lock_guard<std::mutex> guard(s_->lock);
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
            // The size is checked first, so enough output from a program that has already ended
            // still counts as success.
            if (s_->out_text.size() >= bytes) return true;
            if (s_->out_done) return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

bool live_run::read_output(size_t bytes) {
    if (s_->out_reader.joinable() || s_->out < 0) return false;
    // The text is read without the lock, as no reader thread touches it in this state. Output from
    // earlier calls counts as already there: with 100 bytes held and 50 asked for, the goal is
    // 150.
    size_t wanted = s_->out_text.size() + bytes;
    for (int waited = 0; waited < 20000 && s_->out_text.size() < wanted;) {
        struct pollfd ready {s_->out, POLLIN, 0};
        int n = poll(&ready, 1, 10);
        // Each round counts as 10 ms, even when data was ready at once, so the limit is 2000
        // rounds.
        waited += 10;
        if (n <= 0) continue;
        char buf[4096];
        // The cap at what is still missing leaves the rest in the pipe, and a program blocked by a
        // full pipe gets only that much room.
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
    // The earlier action is put back, so SIGPIPE is ignored only during this write.
    sigaction(SIGPIPE, &old, nullptr);
}

// The pid belongs to the child only until finish() has waited for it, so signals are sent before
// that.
void live_run::signal(int number) { kill(s_->pid, number); }

run_result live_run::finish() {
    if (!s_->finished) {
        if (s_->in >= 0) close(s_->in);
        s_->in = -1;
        // A held run is released here: if it is blocked on a full pipe, it could not end within
        // the wait below.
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
            // After SIGKILL this wait blocks until the child is reaped, and the joins below can
            // then see the outputs end.
            waitpid(s_->pid, &status, 0);
            s_->code = 124;
        } else {
            s_->code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        s_->out_reader.join();
        s_->err_reader.join();
        s_->finished = true;
    }
    return {s_->code, s_->out_text, s_->err_text};
}

live_run::~live_run() {
    if (!s_->finished) {
        // finish() would otherwise give a still running program up to 20 s.
        kill(s_->pid, SIGKILL);
        finish();
    }
    delete s_;
}

#endif


run_result run_tralvik(const std::vector<std::string> &args, const std::string &cwd, const std::string &input) {
    return run_program(TRALVIK_BINARY, args, cwd, input);
}

run_result run_code(const std::function<void()> &body) {
    // Comes before the redirection, as the stream set in settings below has to outlast it.
    reset_program_state();
#ifdef _WIN32
    // The D in the mode removes the file when it is closed, so no cleanup by name is needed.
    FILE *out = scratch_file(L"w+bD");
    if (!out) throw std::runtime_error("cannot make a scratch file");
    settings.out_stream = out;

    // Standard error is a text stream, as the program's own is.
    std::fflush(stderr);
    FILE *err_file = scratch_file(L"w+tD");
    if (!err_file) throw std::runtime_error("cannot make a scratch file");
    // Duplicates the real standard error, so that descriptor 2 can be put back after the code has
    // run.
    int saved_err = _dup(2);
    _dup2(_fileno(err_file), 2);
#else
    char *out_data = nullptr;
    size_t out_size = 0;
    // The buffer and its size are brought up to date by a flush or a close of the stream, not by
    // each write.
    FILE *out = open_memstream(&out_data, &out_size);
    settings.out_stream = out;

    // Text already buffered belongs to the test's own standard error and must leave before the
    // descriptor is switched.
    std::fflush(stderr);
    char err_name[] = "/tmp/tralvik-stderr-XXXXXX";
    int err_fd = mkstemp(err_name);
    int saved_err = dup(2);
    dup2(err_fd, 2);
#endif

    // Stays -1 unless the code ends by throwing run_end, so a plain return can be told from exit
    // code 0.
    int code = -1;
    try {
        body();
    } catch (const run_end &end) {
        code = end.code;
    }

    // Must happen while descriptor 2 still leads to the scratch file, or the last of the captured
    // text would go to the real standard error.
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
    // Copied by size, so null bytes in the output are kept.
    std::string text(out_data ? out_data : "", out_size);
    // The setting is pointed back at stdout before the stream is closed, so that it does not name
    // a closed stream.
    settings.out_stream = stdout;
    std::fclose(out);
    // The buffer of open_memstream belongs to the caller and is freed only after the stream is
    // closed.
    std::free(out_data);
#endif
    // A second reset keeps what the code changed from reaching the next test.
    reset_program_state();
    return {code, text, err};
}

std::string mask_now(const std::string &text) {
    std::string result;
    const time_t now = time(nullptr);
    size_t i = 0;
    while (i < text.size()) {
        int y, mo, d, h, mi, s, n = 0;
        // A stamp is 10 + 2 + 8 = 20 characters. %n tells how many were used, and asking for 20
        // turns down shorter numbers that %4d and %2d would accept, such as "2024-1-2  3:4:5",
        // which uses 15.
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
            // The stamp is read as UTC, and the margin of 86400 s on either side also takes in one
            // written in local time. With now at noon on May 2, a stamp of 11:59:58 that day
            // differs by 2 and is masked; one of noon on April 30 differs by 172800 and stays.
            if (std::llabs(static_cast<long long>(t - now)) <= 86400) {
                result += "<now>";
                i += 20;
                continue;
            }
        }
        // Text that is no recent stamp is copied one character at a time, so a stamp is found
        // wherever it starts.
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
    // After -c and the script, "sh" becomes $0 and the rest becomes "$@", so arguments with spaces
    // arrive whole. The limits set in the shell carry over through exec to timeout and the binary,
    // and with && a limit that cannot be set keeps the binary from running.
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
    // mkdtemp makes the directory for its owner alone, so without this another user could not
    // reach bin.
    chmod(dir.path().c_str(), 0755);
    return program;
}

run_result run_as_nobody(const std::string &program, const std::vector<std::string> &args,
                         const std::string &cwd) {
    // Takes on user and group 65534 and drops the extra groups, which could otherwise still grant
    // access. setpriv's options must come before the program, as what follows it is passed on as
    // the program's arguments.
    std::vector<std::string> full{"--reuid=65534", "--regid=65534", "--clear-groups", program};
    full.insert(full.end(), args.begin(), args.end());
    return run_program("/usr/bin/setpriv", full, cwd);
}
#endif

void expect_run(const run_result &r, int code, const std::string &out, const std::string &err) {
    // EXPECT rather than ASSERT lets the other comparisons run after a mismatch, so a failed run
    // shows its code and both outputs together.
    EXPECT_EQ(r.code, code);
    EXPECT_EQ(mask_now(r.out), out);
    EXPECT_EQ(r.err, err);
}

}  // namespace test
