// DOS name matching and order, shared by the search and the name lists.
#include "dos_match.h"

#include "platform.h"

#include <cstddef>

int wild_match(const char *name, const char *pattern) {
    const unsigned char *n = reinterpret_cast<const unsigned char *>(name);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(pattern);
    // "*.*", the pattern of every search below a root and the default list
    // of files, asked of every entry: a name of single-byte characters with
    // at most one dot matches it, as the rules below say. Other names go
    // the long way.
    if (p[0] == '*' && p[1] == '.' && p[2] == '*' && p[3] == 0) {
        int dots = 0;
        const unsigned char *at = n;
        while (*at && *at < 0x80) dots += *at++ == '.';
        if (*at == 0 && dots <= 1) return 0;
    }
    bool trail = false;  // the next name byte is the second byte of a character
    while (*n) {
        if (*n == *p) {
            trail = trail ? false : is_lead_byte(*n);
            ++n;
            ++p;
        } else if (trail) {
            // A wildcard never stands for half a character.
            return 1;
        } else if (*p == 0) {
            // The dot of a name whose pattern ended may be passed over:
            // NAME matches NAME. and the pattern NAME.
            if (*n != '.') return 1;
            ++n;
        } else if (*p == '?') {
            if (*n == '.') return 1;
            if (is_lead_byte(*n)) {
                if (n[1] == 0) return 1;
                n += 2;
            } else {
                ++n;
            }
            ++p;
        } else if (*p == '*') {
            ++p;
            while (*n && *n != '.') n += (is_lead_byte(*n) && n[1]) ? 2 : 1;
        } else {
            return 1;
        }
    }
    // A "*" reached after the name has ended stands for nothing, so A*.*
    // matches A as it matches AB.
    if (*p == '*') ++p;
    if (*p == '.') ++p;
    if (*p == 0 || (p[0] == '*' && p[1] == 0)) return 0;
    return 1;
}

int name_compare(const char *a, const char *b) {
    const unsigned char *x = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *y = reinterpret_cast<const unsigned char *>(b);
    bool trail = false;
    while (*x && *x == *y) {
        trail = trail ? false : is_lead_byte(*x);
        ++x;
        ++y;
    }
    if (*x == 0) return 0 - *y;
    if (trail) return *x - *y;
    // The dot ranks as a blank: after the end of a name, before every
    // character a name may hold, so A sorts before A.B and A.B before A-B.
    // A blank, which only long names hold, comes right after the dot: were
    // the two equal, "a b" and "a.b" would be one name to the sort, and
    // their order would be the host's.
    auto rank = [](unsigned char c) { return c == '.' ? 2 * ' ' - 1 : 2 * c; };
    return rank(*x) - rank(*y);
}

namespace {

unsigned char fold(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c; }

// The length of the character at n: a UTF-8 lead byte with the
// continuation bytes that follow it, else one byte.
size_t char_length(const unsigned char *n) {
    size_t length = 1;
    if (*n >= 0xC0)
        while (n[length] >= 0x80 && n[length] < 0xC0 && length < 4) ++length;
    return length;
}

bool matches_nothing(const unsigned char *p) {
    while (*p == '*') ++p;
    if (*p == '.') {
        ++p;
        while (*p == '*') ++p;
    }
    return *p == 0;
}

}  // namespace

int long_wild_match(const char *name, const char *pattern) {
    const unsigned char *n = reinterpret_cast<const unsigned char *>(name);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(pattern);
    // The last "*" and the name position it was tried at: on a mismatch it
    // takes one more character, so the match is linear in practice and
    // never worse than the pattern's length times the name's.
    const unsigned char *star = nullptr, *resume = nullptr;
    while (*n) {
        if (*p == '*') {
            star = ++p;
            resume = n;
        } else if (*p == '?') {
            n += char_length(n);
            ++p;
        } else if (*p && fold(*p) == fold(*n)) {
            ++n;
            ++p;
        } else if (star) {
            resume += char_length(resume);
            n = resume;
            p = star;
        } else {
            return 1;
        }
    }
    return matches_nothing(p) ? 0 : 1;
}
