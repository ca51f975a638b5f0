// Temporary trees and their files: made with set contents and times, read
// back, removed at the end whatever a test did to their rights; on Windows
// through the wide API, so that a UTF-8 name is the name on disk.
#include "tree_fixtures.h"

#ifdef _WIN32
#include <windows.h>

#include "win32_text.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace test {

#ifdef _WIN32
std::wstring wide(const std::string &text) {
    if (text.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

namespace {

std::string narrow(const std::wstring &text) {
    if (text.empty()) return std::string();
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

}  // namespace

// The temporary directory in its long form: the program shows the names
// it finds, not a file system short name such as ADMINI~1.
std::string temp_root() {
    wchar_t base[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, base);
    if (n == 0 || n > MAX_PATH) throw std::runtime_error("GetTempPathW failed");
    std::vector<wchar_t> full(32768);
    DWORD m = GetLongPathNameW(base, full.data(), static_cast<DWORD>(full.size()));
    std::string root = forward_slashes(narrow(m > 0 && m < full.size() ? std::wstring(full.data(), m) : std::wstring(base, n)));
    if (!root.empty() && root.back() != '/') root += '/';
    return root;
}

temp_dir::temp_dir() {
    const std::string root = temp_root();
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string path = root + "tralvik-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
        if (CreateDirectoryW(wide(path).c_str(), nullptr)) {
            path_ = path;
            return;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    throw std::runtime_error("cannot make a temporary directory");
}

temp_dir::~temp_dir() {
    std::error_code ec;
    // Files made read-only by a test must be removable again.
    for (auto it = fs::recursive_directory_iterator(fs_path(path_), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(fs_path(path_), ec);
}

std::string drive() { return temp_root().substr(0, 2); }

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
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tralvik-test-XXXXXX";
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
        if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0755);
    }
    chmod(path_.c_str(), 0755);
    fs::remove_all(path_, ec);
}

std::string drive() { return "C:"; }

std::string drive(char letter) { return std::string(1, letter) + ":"; }

std::string dos_path(const std::string &host) { return "C:" + host; }
#endif

std::string temp_dir::operator/(const std::string &relative) const { return path_ + "/" + relative; }

long long utc(const std::string &when) {
    struct tm tm {};
    if (sscanf(when.c_str(), "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
               &tm.tm_min, &tm.tm_sec) != 6)
        throw std::runtime_error("bad time: " + when);
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
#ifdef _WIN32
    return static_cast<long long>(_mkgmtime64(&tm));
#else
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
    uint64_t ticks = static_cast<uint64_t>(utc(when) + 11644473600LL) * 10000000u;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    bool ok = SetFileTime(h, nullptr, &ft, &ft) != 0;
    CloseHandle(h);
    if (!ok) throw std::runtime_error("SetFileTime failed: " + path);
#else
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(utc(when));
    times[0].tv_nsec = times[1].tv_nsec = 0;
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
    fs::path resolved = fs_path(link).parent_path() / fs::path(to);
    if (fs::is_directory(fs::path(to).is_absolute() ? fs::path(to) : resolved, ec)) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    return CreateSymbolicLinkW(fs_path(link).c_str(), to.c_str(), flags) != 0;
#else
    fs::create_symlink(target, link);
    return true;
#endif
}

void make_file(const std::string &path, const std::string &contents, const std::string &when) {
    fs::path p = fs_path(path);
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("cannot write " + path);
    f << contents;
    f.close();
    if (!when.empty()) set_time(path, when);
}

void make_dir(const std::string &path, const std::string &when) {
    fs::create_directories(fs_path(path));
    if (!when.empty()) set_time(path, when);
}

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
            if (plain.empty() || plain.back() != '\r') return text;  // a bare line feed
            plain.back() = '\n';
        } else {
            plain += text[i];
        }
    }
    return plain;
}

std::string read_text_file(const std::string &path) { return plain_line_ends(read_file(path)); }

}  // namespace test
