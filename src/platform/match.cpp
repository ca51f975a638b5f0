// DOS name matching and order, shared by the search and the name lists.
#include "dos_match.h"

#include "platform.h"

int wild_match(const char *name, const char *pattern) {
    const unsigned char *n = reinterpret_cast<const unsigned char *>(name);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(pattern);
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
    if (*x == '.') return 32 - *y;
    if (*y == '.') return *x - 32;
    return *x - *y;
}
