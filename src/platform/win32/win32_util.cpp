// Conversions shared by the Windows host.
#include "win32_util.h"

#include <cerrno>
#include <climits>
#include <vector>

namespace win32 {

std::wstring wide(std::string_view text) {
    // A zero length makes MultiByteToWideChar fail, and a length above INT_MAX would not survive
    // the cast to int.
    if (text.empty() || text.size() > static_cast<size_t>(INT_MAX)) return std::wstring();
    // With no output buffer the call only measures. The explicit length means no terminator is
    // counted, so n is exactly the size of the result.
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view text) {
    if (text.empty() || text.size() > static_cast<size_t>(INT_MAX)) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring long_path(const std::string &full) {
    std::wstring path = wide(full);
    // Must precede the share test: this prefix also starts with two backslashes and would get a
    // second one.
    if (path.size() >= 4 && path.compare(0, 4, L"\\\\?\\") == 0) return path;
    if (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\') return L"\\\\?\\UNC\\" + path.substr(2);
    // The prefix turns off path normalisation, so full must already be absolute and use
    // backslashes.
    return L"\\\\?\\" + path;
}

std::string plain_path(std::wstring_view path) {
    // Tested before the shorter prefix, which also matches and would leave "UNC\server\share". On
    // a short path substr just yields less, so no length check is needed.
    if (path.substr(0, 8) == L"\\\\?\\UNC\\") return "\\\\" + narrow(path.substr(8));
    if (path.substr(0, 4) == L"\\\\?\\") return narrow(path.substr(4));
    return narrow(path);
}

int64_t unix_seconds(const FILETIME &ft) {
    // File times count 100 ns steps from 1601-01-01; the 369 years to 1970
    // are 11644473600 seconds.
    uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // Dividing before subtracting rounds down before 1970 too: 116444735999999999 ticks give
    // 11644473599, hence -1.
    return static_cast<int64_t>(ticks / 10000000u) - INT64_C(11644473600);
}

std::string final_path(HANDLE h) {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
        if (n == 0) return std::string();
        // On success n leaves out the terminator; when the buffer is too small it is the needed
        // size including it, so n < buf.size() means the path fitted.
        if (n < buf.size()) return plain_path(std::wstring_view(buf.data(), n));
        buf.resize(n + 1);
    }
}

uint64_t path_identity(std::string_view final) {
    // FNV-1a, 64 bits, over the path with ASCII letters folded (the file
    // system does not tell names apart by case).
    uint64_t h = UINT64_C(14695981039346656037);
    for (char c : final) {
        unsigned char b = static_cast<unsigned char>(c);
        // UTF-8 bytes of non-ASCII characters are 0x80 or above and pass unchanged.
        if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 'a' + 'A');
        h = (h ^ b) * UINT64_C(1099511628211);
    }
    return h;
}

int errno_of_last_error() {
    // Call this straight after the failure, since another system call may replace the code.
    switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_DRIVE:
        case ERROR_NOT_READY: return ENOENT;
        case ERROR_DIRECTORY: return ENOTDIR;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return EACCES;
        case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        default: return EIO;
    }
}

}  // namespace win32
