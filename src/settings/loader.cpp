// The script file loader: finds a script file (under its name or beside the
// program), picks the chosen section out of it, and takes a saved "#dir"
// listing in place of a script file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "compare.h"
#include "run_end.h"
#include "run_state.h"
#include "script.h"
#include "settings.h"

namespace {

// Appends text to the buffer; false when it does not fit (the buffer then
// holds what was there before).
bool append(char *buffer, size_t size, const char *text) {
    size_t used = std::strlen(buffer);
    size_t n = std::strlen(text);
    if (used + n >= size) return false;
    std::memcpy(buffer + used, text, n + 1);
    return true;
}

bool is_new_extension(const char *ext) {
    // ext holds the dot; letter case does not count.
    if (ext[0] != '.' || std::strlen(ext) != 4) return false;
    for (int i = 0; i < 3; ++i) {
        char c = ext[i + 1];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != "new"[i]) return false;
    }
    return true;
}

// Enters the 8.3 name under which the search lists the file at path into
// the name table. Should the path not resolve (the fresh listing takes its
// name only at the end of the run), the name as split is entered, as DOS
// would upper-case it: its base name (8 characters at most) and its
// extension.
void enter_listing_name(const char *path, const char *base, const char *extension) {
    name_pattern &entry = cmp.name_table[cmp.name_count++];
    if (!dos_name_of(path, entry)) {
        std::snprintf(entry, sizeof entry, "%.8s%.4s", base, extension);
        dos_upper_in_place(entry, sizeof entry);
    }
}

// Opens a script file as open_script_file does; opened is the path that
// opened: the name as written or one of the fallback paths.
FILE *open_found(const char *name, const char *&opened) {
    opened = name;
    if (FILE *f = dos_open(name, "r")) return f;
    // Why the name as given did not open is what the user needs to hear,
    // not why the places it was looked for next hold nothing.
    const int why = plat.open_error;
    // A user keeps files of their own, such as a tralvik.txt with their
    // modes, in their configuration directory: found before the program's.
    if (!std::strpbrk(name, "/\\:")) {
        std::string own = user_script_dir();
        if (!own.empty() && own.size() + std::strlen(name) < sizeof set.fallback_path) {
            std::snprintf(set.fallback_path, sizeof set.fallback_path, "%s%s", own.c_str(), name);
            opened = set.fallback_path;
            if (FILE *f = dos_open(set.fallback_path, "r")) return f;
        }
    }
    opened = set.fallback_path;
    // Installed, the program lives in <prefix>/bin and its script file in
    // <prefix>/share/tralvik; a build keeps it beside the program.
    program_dir_path(name);
    if (set.fallback_path[0]) {
        if (FILE *f = dos_open(set.fallback_path, "r")) return f;
    }
    program_share_path(name);
    if (set.fallback_path[0]) {
        if (FILE *f = dos_open(set.fallback_path, "r")) return f;
    }
    plat.open_error = why;
    cannot_open(name);
}

// The name the fresh listing takes beside the saved one: the saved
// listing's host name (it may have been found under another letter case
// or its 8.3 name) with its extension replaced by "new", or by "$$$" when
// it is "new". The directory stays as it was written.
void fresh_listing_path(const char *name, const char *opened, const path_parts &parts, char *path, size_t size) {
    std::string host;
    std::string base = parts.name, extension = parts.ext;
    if (opened == name && host_path(name, host)) {
        std::string last = host.substr(host.find_last_of('/') + 1);
        size_t dot = last.find_last_of('.');
        base = dot == std::string::npos || dot == 0 ? last : last.substr(0, dot);
        extension = dot == std::string::npos || dot == 0 ? "" : last.substr(dot);
    }
    path[0] = '\0';
    if (!append(path, size, parts.drive) || !append(path, size, parts.dir) || !append(path, size, base.c_str()) ||
        !append(path, size, is_new_extension(extension.c_str()) ? ".$$$" : ".new")) {
        plat.open_error = ENAMETOOLONG;
        cannot_open(name);
    }
}

// The report, the saved listing and the fresh listing are three files, or
// the run would read back what it writes (an appended report that reads
// its own lines for ever) or write over what it compares: checked by
// identity, before anything has been written, and ended with nothing
// changed on disk.
void check_own_files(const char *fresh_name) {
    const char *report = run.report_name[0] ? run.report_name : "standard output";
    const char *clash = nullptr, *role = nullptr;
    if (same_final_file(settings.out_stream, run.saved_listing)) {
        clash = report;
        role = "the saved listing";
    } else if (same_final_file(run.fresh_listing, run.saved_listing)) {
        clash = fresh_name;
        role = "the saved listing";
    } else if (same_final_file(settings.out_stream, run.fresh_listing)) {
        clash = report;
        role = "the fresh listing";
    }
    if (!clash) return;
    discard_outputs();
    fail(8, "Cannot write %s: it is %s\n", clash, role);
}

// A "#dir" file named from the command line: keep it open as the saved
// listing and create the fresh listing beside it. opened is where the
// saved listing was found: under its name, or beside the program. Both
// listings are left out of the walk as the files they are, not by name: a
// file of the same name elsewhere in the tree is compared as any.
void take_saved_listing(FILE *f, const char *name, const char *opened, bool regular) {
    run.saved_listing = f;
    exclude_from_search(f);
    path_parts parts;
    if (!split_path(name, parts)) {
        plat.open_error = ENAMETOOLONG;
        cannot_open(name);
    }
    std::snprintf(cmp.drive_2, sizeof cmp.drive_2, "%s", parts.drive);
    std::snprintf(cmp.dir_part_2, sizeof cmp.dir_part_2, "%s", parts.dir);

    const char *extension = is_new_extension(parts.ext) ? ".$$$" : ".new";
    fresh_listing_path(name, opened, parts, cmp.full_path_2, sizeof cmp.full_path_2);
    // A listing that came through a pipe (from another machine, say) has
    // no place beside it: the fresh listing is the run's own, anonymous,
    // and no name of the tree is the listing's.
    if (!regular) {
        run.fresh_listing = anonymous_file();
        if (!run.fresh_listing) {
            plat.open_error = errno;
            cannot_open(cmp.full_path_2);
        }
        return;
    }
    // Written to a new file of its own, which takes the name only at the
    // end: two runs at once never read each other's listing, and an
    // interrupted run leaves the last one as it was.
    run.fresh_listing = open_output(cmp.full_path_2, "w+");
    if (!run.fresh_listing) cannot_open(cmp.full_path_2);
    // Written whole, then read back whole beside the saved one. A run
    // has one fresh listing, closed before another run opens its own.
    static char fresh_buffer[1 << 16];
    give_large_buffer(run.fresh_listing, fresh_buffer, sizeof fresh_buffer);
    check_own_files(cmp.full_path_2);

    // The two names come on top of max_skp; the table keeps room for them.
    if (cmp.name_count + 2 > cmp.name_capacity) fail(5, "Too many skip_files in script\n");
    enter_listing_name(opened, parts.name, parts.ext);
    enter_listing_name(cmp.full_path_2, parts.name, extension);
}

}  // namespace

[[noreturn]] void cannot_open(const char *name) {
    fail(8, "Cannot open %s: %s\n", name, host_error_text(plat.open_error ? plat.open_error : ENOENT));
}

void split_name(const char *name, char *base, char *extension) {
    const char *p = name;
    int taken = 0;
    int b = 0;
    while (*p && *p != '.' && taken < 8) {
        // A double-byte character counts as one, but only when both of its
        // bytes fit in the eight; as the eighth a lead byte stands alone.
        if (is_lead_byte(static_cast<unsigned char>(*p)) && taken < 7 && p[1]) base[b++] = *p++;
        base[b++] = *p++;
        ++taken;
    }
    base[b] = '\0';
    if (*p == '.') ++p;
    int e = 0;
    while (*p && e < 3) extension[e++] = *p++;
    extension[e] = '\0';
}

namespace {

// Forms in set.fallback_path the file's 8.3 name in the program's directory,
// or in a directory below it (infix, with its final "/").
void program_relative_path(const char *name, const char *infix) {
    char base[16];
    char extension[4];
    split_name(name, base, extension);
    char *path = set.fallback_path;
    size_t size = sizeof set.fallback_path;
    path[0] = '\0';
    bool fits = append(path, size, run.program_drive) && append(path, size, run.program_dir);
    size_t n = std::strlen(run.program_dir);
    char last = n > 0 ? run.program_dir[n - 1] : '\0';
    if (fits && last != '\\' && last != '/') fits = append(path, size, "\\");
    fits = fits && append(path, size, infix) && append(path, size, base);
    if (fits && extension[0]) fits = append(path, size, ".") && append(path, size, extension);
    // A path that does not fit names no file.
    if (!fits) path[0] = '\0';
}

}  // namespace

void program_dir_path(const char *name) { program_relative_path(name, ""); }

void program_share_path(const char *name) { program_relative_path(name, "../share/tralvik/"); }

namespace {

// Whether a listing head ends its path in "\\" before the two blanks and
// the time of the run ("%4d-%02d-%02d  %02d:%02d:%02d", 20 characters).
bool earlier_long_form(const char *head) {
    size_t length = std::strlen(head);
    if (length > 0 && head[length - 1] == '\n') --length;
    constexpr size_t clock_length = 20;
    if (length < clock_length + 3) return false;
    const char *before = head + length - clock_length - 2;
    return before[0] == ' ' && before[1] == ' ' && before[-1] == '\\';
}

}  // namespace

FILE *open_script_file(const char *name) {
    const char *opened;
    return open_found(name, opened);
}

char *load_script_file(const char *name) {
    const char *opened = name;
    // "-" is standard input; it, and any other stream that can be read
    // only once (a pipe, a FIFO, /dev/stdin), is read whole first, so that
    // a listing's head line, read to tell it from a script, is read again
    // with the rest.
    FILE *f = std::strcmp(name, "-") == 0 ? stdin : open_found(name, opened);
    // A saved listing is read whole, beside the fresh one, through the
    // stream opened here. A file of depth 1 is closed before the next is
    // opened, or is that listing, after which nothing more is loaded.
    static char saved_buffer[1 << 16];
    if (f != stdin && set.nesting_depth == 1) give_large_buffer(f, saved_buffer, sizeof saved_buffer);
    bool regular = true;
    f = read_whole(f, regular);
    if (!f) {
        plat.open_error = errno;
        cannot_open(name);
    }
    // A depth-2 load must leave the depth-1 text in its buffer intact.
    char *buffer = set.nesting_depth == 2 ? run.block_buffer_2 : run.block_buffer_1;
    int size = settings.buffer_size;

    bool has_line = read_line(buffer, size, f) != nullptr;
    if (has_line && set.nesting_depth == 1 && match_word(buffer, "#dir") == 0) {
        // A listing written with long names is read back with them, without
        // a statement: its names are the host's own.
        // Its digest likewise: the head names it, and the fresh listing
        // must hold the same to be compared.
        const char *p = buffer + 4;
        skip_blanks(p);
        run.listing_long_names = match_word(p, long_listing_mark) == 0;
        if (run.listing_long_names) {
            // Long-name listings once had "\\" between the names and local
            // times: compared now, every line of one would look changed.
            if (earlier_long_form(buffer)) {
                std::fclose(f);
                fail(4, "%s is a long-name listing of an earlier form: write it again\n", name);
            }
            set_long_names(true);
            p += sizeof long_listing_mark - 1;
            skip_blanks(p);
        }
        run.listing_dirs = match_word(p, dirs_listing_mark) == 0;
        if (run.listing_dirs) {
            p += sizeof dirs_listing_mark - 1;
            skip_blanks(p);
        }
        run.listing_digest = digest_kind::none;
        if (std::strncmp(p, digest_listing_mark, sizeof digest_listing_mark - 1) == 0) {
            const char *digest = p + sizeof digest_listing_mark - 1;
            size_t length = 0;
            while (digest[length] && !is_blank_byte(static_cast<unsigned char>(digest[length]))) ++length;
            if (!digest_of_name(digest, length, run.listing_digest) || run.listing_digest == digest_kind::none) {
                std::fclose(f);
                fail(4, "%s is not correct input file\n", name);
            }
        }
        settings.digest = run.listing_digest;
        std::snprintf(run.listing_file, sizeof run.listing_file, "%s", name);
        take_saved_listing(f, name, opened, regular);
        return nullptr;
    }
    if (!has_line || match_word(buffer, "#tralvik") != 0) {
        std::fclose(f);
        fail(4, "%s is not correct input file\n", name);
    }

    for (;;) {
        if (!read_line(buffer, size, f)) {
            std::fclose(f);
            fail(6, "Cannot find #begin: %s\n", run.mode_name);
        }
        if (match_word(buffer, "#begin") != 0) continue;
        const char *p = buffer;
        match_keyword(p);
        // The end of the file after "#begin" counts as a blank: such a last
        // line heads the unnamed section.
        bool sought = run.mode_state != 0 ? match_word(p, run.mode_name) == 0
                                          : *p == '\0' || is_blank_byte(static_cast<unsigned char>(*p));
        if (sought) break;
    }

    size_t n = read_text(buffer, static_cast<size_t>(size - 1), f);
    buffer[n] = '\0';
    run.mode_name[0] = '\0';
    std::fclose(f);
    return buffer;
}
