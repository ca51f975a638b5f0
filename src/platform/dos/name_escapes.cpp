// Long names as reports and listings show them. A host name may hold any
// byte but "/" and the zero; a report line must stay one line, and a
// listing must give back the very bytes. So a name shows as its bytes but
// for the backslash, which starts an escape, and the control bytes:
//   "\\" a backslash, "\n" a line feed, "\t" a tab,
//   "\" and three octal digits any other byte 0x01-0x1F or 0x7F.
// Everything else (blanks, bytes from 0x80 up, invalid UTF-8 included)
// stays as it is, so ordinary names show unchanged.
#include <cstring>

#include "platform.h"

namespace {

bool needs_escape(unsigned char c) { return c < 0x20 || c == 0x7F || c == '\\'; }

bool is_octal(char c) { return c >= '0' && c <= '7'; }

}  // namespace

bool name_has_escapes(std::string_view name) {
    for (char c : name)
        if (needs_escape(static_cast<unsigned char>(c))) return true;
    return false;
}

void append_encoded_name(std::string_view name, std::string &out) {
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (!needs_escape(u)) {
            out += c;
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            append_octal_byte(u, out);
        }
    }
}

void append_octal_byte(unsigned char byte, std::string &out) {
    out += '\\';
    out += static_cast<char>('0' + (byte >> 6));
    out += static_cast<char>('0' + ((byte >> 3) & 7));
    out += static_cast<char>('0' + (byte & 7));
}

std::string encoded_name(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 8);
    append_encoded_name(name, out);
    return out;
}

// An escape that stands for no byte of a name (a zero, a "/", or a
// backslash before anything else) is taken as the text it is, so a path
// typed by hand with a backslash in it still means what it says.
void decode_names(std::string_view text, std::string &out) {
    out.clear();
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        char next = text[i + 1];
        if (next == '\\' || next == 'n' || next == 't') {
            out += next == 'n' ? '\n' : next == 't' ? '\t' : '\\';
            ++i;
            continue;
        }
        if (i + 3 < text.size() && is_octal(next) && is_octal(text[i + 2]) && is_octal(text[i + 3]) &&
            next <= '3') {
            unsigned value = static_cast<unsigned>((next - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
            if (value != 0 && value != '/') {
                out += static_cast<char>(value);
                i += 3;
                continue;
            }
        }
        out += c;
    }
}
