// The script interpreter: the character loop, the escape dispatch, the
// conditions and the two ways a line or a script is cut short. The fields
// are in formats.cpp (the prefixes and the last step of each), paths.cpp
// (names, paths, levels), fields.cpp (size, digest, time) and variables.cpp.
#include <cstdio>
#include <cstring>

#include "run_end.h"
#include "run_state.h"
#include "script.h"
#include "fields.h"

void operand_error(int letter, int operand) { fail(5, "\nError: ^%c%c in script\n", letter, operand); }

void script_error(int letter, const char *rest) {
    progress_clear();
    std::fprintf(stderr, "\nError: ^%c in script\n", letter);
    std::printf("%s", rest);
    end_run(6);
}

int take_operand(script_call &call) {
    int c = static_cast<unsigned char>(*call.position);
    if (c) ++call.position;
    return c;
}

void skip_line(const char *&position) {
    // A report's file script is mostly lines of other sides, passed over
    // for every entry: the library's scan is the quick one.
    const char *end = std::strchr(position, '\n');
    position = end ? end + 1 : position + std::strlen(position);
}

namespace {

// A begun output line is ended unless the script goes on with ^R right here.
void end_begun_line(const char *position) {
    if (scr.out_column > 0 && !(position[0] == '^' && position[1] == 'R')) new_line();
}

void skip_rest(script_call &call) {
    end_begun_line(call.position);
    skip_line(call.position);
}

// Time stamps compare as stamp_order has it (the DOS words, or with long
// names the host's seconds).
int compare_records(const file_entry &a, const file_entry &b) { return stamp_order(stamp_of(a), stamp_of(b)); }

int compare_reference(const file_entry &a) {
    return stamp_order(stamp_of(a), time_stamp{run.org_mtime, run.org_date, run.org_time});
}

enum class step { go_on, skip, end_script, leave };

step content_test(script_call &call) {
    if (call.side != 0) return step::skip;  // the letter stays unconsumed
    int letter = take_operand(call);
    if (letter != 'd' && letter != 'e') return step::skip;
    bool differs = call.record_1.size != call.record_2.size || content_differs(call.record_1, call.record_2) != 0;
    return differs == (letter == 'd') ? step::go_on : step::skip;
}

step time_test(script_call &call, const file_entry &chosen) {
    int operand = take_operand(call);
    switch (operand) {
    case '1': return compare_records(call.record_1, call.record_2) > 0 ? step::go_on : step::skip;
    case '2': return compare_records(call.record_2, call.record_1) > 0 ? step::go_on : step::skip;
    case 'n': case 'o': case 'N': case 'O': break;
    default: operand_error('t', operand);
    }
    if (run.org_date == 0) return step::go_on;
    int order = compare_reference(chosen);
    switch (operand) {
    case 'n': return order > 0 ? step::go_on : step::skip;
    case 'o': return order < 0 ? step::go_on : step::skip;
    case 'N': return order > 0 ? step::go_on : step::leave;
    default: return order < 0 ? step::go_on : step::end_script;
    }
}

// ^Kd and ^Kf: whether the record is a directory or a file, ^Km whether
// it is a file moved; in upper case a failed test ends the script instead
// of the line.
step kind_test(script_call &call, const file_entry &chosen) {
    int operand = take_operand(call);
    bool directory = chosen.attributes & attr_directory;
    switch (operand) {
    case 'm': return call.moved ? step::go_on : step::skip;
    case 'M': return call.moved ? step::go_on : step::end_script;
    case 'd': return directory ? step::go_on : step::skip;
    case 'f': return directory ? step::skip : step::go_on;
    case 'D': return directory ? step::go_on : step::end_script;
    case 'F': return directory ? step::end_script : step::go_on;
    default: operand_error('K', operand);
    }
    return step::go_on;
}

// ^C and ^I leave their operands in place when they fail, so a begun line
// is always ended there.
step variable_test(script_call &call, int letter) {
    int target;
    int64_t value;
    read_source(call, letter, target, value);
    if (scr.script_vars[target] <= value) {
        call.position += 3;
        return step::go_on;
    }
    return letter == 'C' ? step::skip : step::end_script;
}

// Interprets the escape whose letter is at the position.
step run_escape(script_call &call) {
    int letter = static_cast<unsigned char>(*call.position);
    while (letter == ':' || letter == '.') {
        ++call.position;
        read_format_prefix(call, letter);
        letter = static_cast<unsigned char>(*call.position);
    }
    if (letter == 0) return step::leave;  // a caret that ends the script
    file_entry &chosen = call.position[1] == '1' ? call.record_1 : call.record_2;
    ++call.position;
    switch (letter) {
    case '^': case '#': put_char(letter); break;
    case '_': put_char(' '); break;
    case '!': put_tab(); break;
    case 'r': new_line(); break;
    case 'R':
        if (*call.position == '\n') ++call.position;
        break;
    case '0': case '1': case '2': return call.side == letter - '0' ? step::go_on : step::skip;
    case ';': return step::skip;
    case 'c': return content_test(call);
    case 't': return time_test(call, chosen);
    case 'K': return kind_test(call, chosen);
    case 'i': return step::end_script;
    case 'j': call.json_flag = true; break;
    case 'H': call.html_flag = true; break;
    case 'u': {
        int operand = take_operand(call);
        if (operand < '1' || operand > '9') operand_error('u', operand);
        int d = operand - '0';
        return scr.script_vars[d - 1] >= scr.script_vars[d] ? step::go_on : step::skip;
    }
    case 'w': {
        int d = digit_operand('w', take_operand(call));
        return scr.script_vars[d] != 0 ? step::go_on : step::skip;
    }
    case 'C': case 'I': return variable_test(call, letter);
    case 'f': case 'F': case 'n': case 'e': name_field(call, letter, chosen); break;
    case 'd': case 's': case 'q': case 'p': case 'o': path_field(call, letter); break;
    case 'm': level_escape(call); break;
    case 'l': case 'L': size_field(call, letter, chosen); break;
    case 'T': time_field(call, chosen); break;
    case 'h': digest_field(call); break;
    case 'x': case 'y': variable_field(call, letter); break;
    case 'v': case 'V': case 'z': change_variable(call, letter); break;
    case 'A': case 'S': case 'M': case 'D': case 'E': arithmetic(call, letter); break;
    default: script_error(letter, call.position - 1);
    }
    return step::go_on;
}

}  // namespace

void run_script(file_entry &record_1, file_entry &record_2, const char *script, int side, bool moved) {
    // The first script run in a new directory brings that directory's sub
    // script first, even when it is itself absent or empty.
    if (sub_script_due()) run_script(blank_record(), blank_record(), run.sub_script, settings.dir_side);
    // The pairing runs the file script, and only it, once for every file it
    // selects; the head, sub and foot scripts are other texts.
    if (script == run.script) {
        ++scr.file_runs;
        progress_tick();
    }
    if (!script || listing_line(record_1, record_2, script)) return;

    script_call call(record_1, record_2, side, script, moved);
    while (*call.position) {
        unsigned char c = static_cast<unsigned char>(*call.position);
        if (c == '\n') {
            new_line();
            ++call.position;
        } else if (c == '\t') {
            ++call.position;
            put_tab();
        } else if (is_lead_byte(c) && call.position[1] != 0) {
            // The second byte is written as it is: it never starts an escape.
            put_byte(c);
            put_char(static_cast<unsigned char>(call.position[1]));
            call.position += 2;
        } else if (c == '^') {
            ++call.position;
            switch (run_escape(call)) {
            case step::go_on: break;
            case step::skip: skip_rest(call); break;
            case step::end_script: end_begun_line(call.position); return;
            case step::leave: return;
            }
        } else if (c == '\\' && plat.long_names) {
            // Scripts were written for DOS, where a backslash between two
            // fields is the separator: with long names it is the host's.
            put_char(host_separator);
            ++call.position;
        } else {
            // A run of plain text goes out in one write: a page's markup
            // is most of what it holds.
            const char *first = call.position;
            do {
                ++call.position;
                c = static_cast<unsigned char>(*call.position);
            } while (c && c != '\n' && c != '\t' && c != '^' && c != '\\' && !is_lead_byte(c));
            put_text(first, static_cast<size_t>(call.position - first));
        }
    }
}
