// The DOS split of a path into drive, directory, name and extension: the
// same on every host.
#include <cstring>

#include "platform.h"

// Finds three cut points in the path and copies the four stretches between them, separators
// included, so that the parts joined in order give back the path. Either all parts fit or all come
// back empty with false.
bool split_path(const char *path, path_parts &parts) {
    parts = path_parts{};
    size_t length = std::strlen(path);
    size_t start = 0;
    if (length >= 2 && has_drive(path)) start = 2;
    size_t file = start;
    for (size_t i = start; i < length; ++i)
        if (path[i] == '\\' || path[i] == '/') file = i + 1;
    // Without a dot the extension is empty; otherwise the last one counts: "c.tar.gz" gives
    // "c.tar" and ".gz".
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
        // Equal is already too long: the ending zero needs a byte.
        if (n >= p.room) {
            parts = path_parts{};
            return false;
        }
        std::memcpy(p.to, path + p.from, n);
        p.to[n] = 0;
    }
    return true;
}
