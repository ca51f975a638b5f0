// The fields that name a record and its directories: ^f ^F ^n ^e, the
// paths ^d ^s ^q ^o ^p, and the level escape ^m.
#include <cstring>
#include <string>
#include <string_view>

#include "fields.h"
#include "run_state.h"
#include "script.h"

namespace {

// The level text of ^m reaches this length only when it is too long.
constexpr int level_limit = 79;

// Where a long name's extension begins: its last dot, or its end.
size_t last_dot(const char *name) {
    const char *dot = std::strrchr(name, '.');
    return dot ? static_cast<size_t>(dot - name) : std::strlen(name);
}

// The first dot of a name, read character by character, or its end.
size_t find_dot(const char *name) {
    size_t i = 0;
    while (name[i] && name[i] != '.') i = next_char(name, i);
    return i;
}

const char *dir_part(int which) { return reported_dir_part(which); }

const char *relative_part(int which) {
    const char *dir = dir_part(which);
    int root_len = reported_root_length(which);
    size_t length = strnlen(dir, long_path_size - 1);
    if (root_len < 0) root_len = 0;
    return dir + (static_cast<size_t>(root_len) < length ? static_cast<size_t>(root_len) : length);
}

// With long names a path shows the host's separator; the walk's own form
// has "/", which a listing keeps on every host.
void host_form(char *text) {
    if (host_separator == '/' || !plat.long_names || scr.listing_form) return;
    for (; *text; ++text)
        if (*text == '/') *text = host_separator;
}

// The separator a report writes after a directory's name: "\", with long
// names the host's (a listing's "/" on every host).
const char *separator_text() {
    if (!plat.long_names) return "\\";
    return scr.listing_form || host_separator == '/' ? "/" : "\\";
}

// Appends a record's name as a path field shows it: a long name encoded.
void append_shown_name(char *work, size_t size, const file_entry &record) {
    const char *name = entry_name(record);
    std::string_view raw(name, strnlen(name, long_name_max));
    if (plat.long_names && record.host && name_has_escapes(raw))
        append_bounded(work, size, encoded_name(raw).c_str(), size);
    else
        append_bounded(work, size, name, long_name_max);
}

}  // namespace

namespace {

// A record's name as the name fields show it, with a directory's separator
// for ^f and ^F; its length.
size_t whole_name(const file_entry &chosen, int letter, char *name) {
    // A long name is printed whole, encoded: padded like an 8.3 name when
    // shorter, never cut. Its extension starts at its last dot.
    size_t length;
    if (plat.long_names && chosen.host) {
        const char *host = entry_name(chosen);
        std::string_view raw(host, strnlen(host, long_name_max));
        if (name_has_escapes(raw))
            length = copy_bounded(name, name_text_size, encoded_name(raw).c_str(), name_text_size - 1);
        else
            length = copy_bounded(name, name_text_size, host, long_name_max);
    } else {
        length = copy_bounded(name, name_text_size, entry_name(chosen), 12);
    }
    // A directory's name ends in the separator, so that no report can
    // take it for a file of that name.
    if ((letter == 'f' || letter == 'F') && (chosen.attributes & attr_directory))
        length = append_bounded(name, name_text_size, separator_text(), 1);
    return length;
}

}  // namespace

size_t file_name_text(const file_entry &chosen, bool padded, char *text) {
    size_t length = whole_name(chosen, padded ? 'F' : 'f', text);
    if (padded && length < 13) {
        // As "%-13s": the name, then blanks to 13.
        std::memset(text + length, ' ', 13 - length);
        length = 13;
        text[length] = 0;
    }
    return length;
}

size_t dir_field_text(int which, char *text) {
    // Without the trailing backslash: the root's own part is empty.
    size_t length = copy_bounded(text, text_size, dir_part(which), long_path_size - 1);
    if (length) text[--length] = 0;
    // Separators change, the length stays.
    host_form(text);
    return length;
}

void name_field(script_call &call, int letter, const file_entry &chosen) {
    char name[name_text_size];
    if (letter == 'f' || letter == 'F') {
        const size_t length = file_name_text(chosen, letter == 'F', name);
        emit_text(call, name, length);
        return;
    }
    // ^n and ^e: only these two look for the extension.
    whole_name(chosen, letter, name);
    const size_t dot = plat.long_names && chosen.host ? last_dot(name) : find_dot(name);
    char *work = call.work_text;
    const size_t length = letter == 'n' ? copy_bounded(work, sizeof call.work_text, name, dot)
                                        : copy_bounded(work, sizeof call.work_text, name + dot, name_text_size - 1);
    emit_text(call, work, length);
}

void path_field(script_call &call, int letter) {
    int which = side_operand(call, letter);
    char *work = call.work_text;
    const size_t size = sizeof call.work_text;
    size_t length;
    switch (letter) {
    case 'd': length = copy_bounded(work, size, reported_drive(which), 2); break;
    case 's': emit_text(call, work, dir_field_text(which, work)); return;
    case 'q':
        // Without the trailing backslash: the root's own part is empty.
        length = copy_bounded(work, size, relative_part(which), long_path_size - 1);
        if (length) work[--length] = 0;
        break;
    default: {
        // ^o: the path from the root, what stays the same when the trees
        // move; ^p: from the drive's root.
        copy_bounded(work, size, letter == 'o' ? relative_part(which) : dir_part(which), long_path_size - 1);
        const file_entry &record = which == 1 ? call.record_1 : call.record_2;
        append_shown_name(work, size, record);
        if (record.attributes & attr_directory) append_bounded(work, size, separator_text(), 1);
        length = std::strlen(work);
        break;
    }
    }
    // Separators change, the length stays.
    host_form(work);
    emit_text(call, work, length);
}

void level_escape(script_call &call) {
    const char *letter_m = call.position - 1;
    const char *p = call.position;
    size_t length = 0;
    while (!(p[0] == '^' && (p[1] == 's' || p[1] == 'q'))) {
        // A script that ends inside the level text is refused like one
        // whose level text is too long.
        if (!*p) script_error('m', letter_m);
        size_t n = next_char(p, 0);
        std::memcpy(call.work_text + length, p, n);
        length += n;
        p += n;
        if (length >= level_limit) script_error('m', letter_m);
    }
    call.work_text[length] = 0;
    const char *caret = p;
    int kind = p[1];
    p += 2;
    if (*p != '1' && *p != '2') script_error('^', caret);
    int which = *p++ - '0';
    const bool keep_line = p[0] == '^' && p[1] == 'R';

    char *path = call.lower_text;
    copy_bounded(path, sizeof call.lower_text, kind == 's' ? dir_part(which) : relative_part(which),
                 long_path_size - 1);
    // With long names the levels are cut at the walk's "/" (a backslash
    // there belongs to an encoded name).
    const char separator = plat.long_names ? '/' : '\\';
    char shown[text_size];
    size_t i = next_char(path, 0);
    if (path[0] == '.') i = next_char(path, i);
    for (; path[i]; i = next_char(path, i)) {
        if (path[i] != separator) continue;
        path[i] = 0;
        run_script(call.record_1, call.record_2, call.work_text, call.side);
        const size_t length = copy_bounded(shown, sizeof shown, path, sizeof shown - 1);
        host_form(shown);
        put_field_bytes("%s", shown, length);
        if (!keep_line) put_byte('\n');
        path[i] = separator;
        scr.out_line = static_cast<int16_t>(scr.out_line + 1);
        scr.out_column = 0;
    }
    call.position = p;
    skip_line(call.position);
}
