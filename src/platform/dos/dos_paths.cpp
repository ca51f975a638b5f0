// DOS paths taken apart, byte by byte (not Shift-JIS aware, so that a path
// typed in UTF-8 splits where its user sees a separator; no 8.3 name holds
// a "\" byte in return).
#include <cstring>
#include <string>
#include <string_view>

#include "platform.h"
#include "platform/dos/dos_layer.h"

namespace {

// Where a path splits: at "\\" and "/", but in the walk's own paths with
// long names at "/" only, as a name may hold a backslash there.
bool is_separator(char c) { return c == '/' || (c == '\\' && !plat.walk_paths); }

}  // namespace

const char *raw_path(const char *path, std::string &scratch) {
    if (!plat.walk_paths || !std::strchr(path, '\\')) return path;
    decode_names(path, scratch);
    return scratch.c_str();
}

void parse_path(const char *path, parsed_path &parsed) {
    std::string_view rest(path);
    if (rest.size() >= 2 && has_drive(path)) {
        parsed.drive = static_cast<char>(path[0] >= 'a' ? path[0] - 'a' + 'A' : path[0]);
        rest.remove_prefix(2);
    }
    parsed.absolute = !rest.empty() && is_separator(rest[0]);
    size_t begin = 0;
    for (size_t i = 0; i <= rest.size(); ++i) {
        if (i < rest.size() && !is_separator(rest[i])) continue;
        std::string_view part = rest.substr(begin, i - begin);
        if (i == rest.size())
            parsed.last = part;
        else if (!part.empty())
            parsed.dirs.push_back(part);
        begin = i + 1;
    }
}

void split_last(const char *dos_path, std::string_view &prefix, std::string_view &last) {
    std::string_view path(dos_path);
    size_t start = path.size() >= 2 && has_drive(dos_path) ? 2 : 0;
    size_t cut = path.size();
    while (cut > start && !is_separator(path[cut - 1])) --cut;
    prefix = path.substr(0, cut);
    last = path.substr(cut);
}

bool split_path(const char *path, path_parts &parts) {
    parts = path_parts{};
    size_t length = std::strlen(path);
    size_t start = 0;
    if (length >= 2 && has_drive(path)) start = 2;
    size_t file = start;
    for (size_t i = start; i < length; ++i)
        if (path[i] == '\\' || path[i] == '/') file = i + 1;
    size_t dot = length;
    for (size_t i = file; i < length; ++i)
        if (path[i] == '.') dot = i;

    struct part {
        char *to;
        size_t room;
        size_t from, end;
    } const split[] = {
        {parts.drive, sizeof parts.drive, 0, start},
        {parts.dir, sizeof parts.dir, start, file},
        {parts.name, sizeof parts.name, file, dot},
        {parts.ext, sizeof parts.ext, dot, length},
    };
    for (const part &p : split) {
        size_t n = p.end - p.from;
        if (n >= p.room) {
            parts = path_parts{};
            return false;
        }
        std::memcpy(p.to, path + p.from, n);
        p.to[n] = 0;
    }
    return true;
}
