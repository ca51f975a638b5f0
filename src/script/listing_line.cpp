// The file lines of the built-in listings, written without the interpreter:
// a listing of a large tree is nearly all such lines, and reading the same
// few escapes again for each of them cost more than the fields themselves.
// Each part is the very text its escape writes (the same functions make
// it), so a line here is the line the interpreter would write.
#include "fields.h"
#include "script.h"

bool listing_line(const file_entry &record_1, const file_entry &record_2, const char *script) {
    // "  ^s1\^F \t^T1 ^L1\n", and with long names "  ^s1/^f \t^T1 ^L1\n".
    // A name field takes record_2 (the letter after it is no side), the
    // rest record_1.
    const bool padded = script == mode_table[1].file;
    if (!padded && script != long_listing_file) return false;
    // Each part goes straight to its place: the line has room for the
    // longest of each.
    char line[2 + text_size + 1 + name_text_size + 2 + time_text_size + 1 + 24];
    size_t length = 0;
    line[length++] = ' ';
    line[length++] = ' ';
    length += dir_field_text(1, line + length);
    // Between two fields the interpreter writes a script's backslash as the
    // host's separator when names are long.
    line[length++] = !padded ? '/' : plat.long_names ? host_separator : '\\';
    length += file_name_text(record_2, padded, line + length);
    line[length++] = ' ';
    line[length++] = '\t';
    length += record_time_text(record_1, line + length);
    line[length++] = ' ';
    length += size_text(record_1.size, line + length);
    put_line(line, length);
    return true;
}
