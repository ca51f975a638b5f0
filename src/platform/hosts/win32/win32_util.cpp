// Conversions shared by the Windows host.
#include "platform/hosts/win32/win32_util.h"

#include <cerrno>
#include <climits>
#include <vector>

namespace win32 {

// Names go between UTF-16 and the program's bytes exactly: a surrogate
// that stands alone in a name (Windows allows it) is written as the three
// bytes its code point would take (WTF-8), and read back so; every other
// unit as UTF-8 has it. The system's own conversions would put U+FFFD in
// its place, and the file could then never be opened by its name.
std::wstring wide(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned c = p[i];
        auto follows = [&](size_t k) { return i + k < n && (p[i + k] & 0xC0) == 0x80; };
        unsigned code = 0xFFFD;
        size_t used = 1;
        if (c < 0x80) {
            code = c;
        } else if (c >= 0xC2 && c < 0xE0 && follows(1)) {
            code = ((c & 0x1F) << 6) | (p[i + 1] & 0x3F);
            used = 2;
        } else if (c >= 0xE0 && c < 0xF0 && follows(1) && follows(2)) {
            code = ((c & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
            used = 3;
            if (code < 0x800) code = 0xFFFD;  // too long a form
        } else if (c >= 0xF0 && c < 0xF5 && follows(1) && follows(2) && follows(3)) {
            code = ((c & 0x07) << 18) | ((p[i + 1] & 0x3F) << 12) | ((p[i + 2] & 0x3F) << 6) | (p[i + 3] & 0x3F);
            used = 4;
            if (code < 0x10000 || code > 0x10FFFF) code = 0xFFFD;
        }
        // A byte that starts nothing becomes U+FFFD: such a name cannot be
        // the name of a file on this host, so it finds nothing.
        if (code >= 0x10000) {
            code -= 0x10000;
            out += static_cast<wchar_t>(0xD800 + (code >> 10));
            out += static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<wchar_t>(code);
        }
        i += used;
    }
    return out;
}

std::string narrow(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned code = static_cast<unsigned>(text[i]) & 0xFFFF;
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size()) {
            const unsigned low = static_cast<unsigned>(text[i + 1]) & 0xFFFF;
            if (low >= 0xDC00 && low < 0xE000) {
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

std::wstring long_path(const std::string &full) {
    std::wstring path = wide(full);
    if (path.size() >= 4 && path.compare(0, 4, L"\\\\?\\") == 0) return path;
    if (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\') return L"\\\\?\\UNC\\" + path.substr(2);
    return L"\\\\?\\" + path;
}

std::string plain_path(std::wstring_view path) {
    if (path.substr(0, 8) == L"\\\\?\\UNC\\") return "\\\\" + narrow(path.substr(8));
    if (path.substr(0, 4) == L"\\\\?\\") return narrow(path.substr(4));
    return narrow(path);
}

int64_t unix_seconds(const FILETIME &ft) {
    // File times count 100 ns steps from 1601-01-01; the 369 years to 1970
    // are 11644473600 seconds.
    uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return static_cast<int64_t>(ticks / 10000000u) - INT64_C(11644473600);
}

std::string final_path(HANDLE h) {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
        if (n == 0) return std::string();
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
        if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 'a' + 'A');
        h = (h ^ b) * UINT64_C(1099511628211);
    }
    return h;
}

int errno_of_last_error() {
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
