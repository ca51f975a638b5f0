// The 8.3 names of a directory, their order and the wildcard match. An
// input is a name pattern, a zero byte, then the host names of one
// directory separated by "/". Checked for every input:
// - every host name gets a DOS name of 1 to 12 bytes without a separator,
//   all different, and the same whatever the order of the host names;
// - name_compare is a strict order on them (the sort and the pairing of
//   the two sides rely on that): zero only for the same name, the sign
//   reversed when the names are swapped, and transitive;
// - every name matches itself and "*.*";
// - name_compare is a strict order on the host names themselves too (with
//   long names the scan sorts them as they are, blanks and all);
// - the pattern, upper-cased as the search does it, matches or not
//   without reading past either text, as 8.3 pattern and as long one.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "compare.h"
#include "dos_match.h"
#include "harness.h"
#include "platform.h"

namespace {

// Enough for the quadratic and cubic checks to stay fast.
constexpr size_t most_names = 12;

[[noreturn]] void finding(const char *what, const std::string &a, const std::string &b = "") {
    std::string text = std::string(what) + ": \"" + a + "\" \"" + b + "\"";
    fuzz::finding(text.c_str());
}

int sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *text = reinterpret_cast<const char *>(data);
    const char *zero = static_cast<const char *>(std::memchr(text, 0, size));
    const std::string pattern_text(text, zero ? static_cast<size_t>(zero - text) : size);
    std::set<std::string> unique;
    if (zero) {
        std::string name;
        for (const char *p = zero + 1; p <= text + size; ++p) {
            if (p == text + size || *p == '/' || *p == 0) {
                if (!name.empty() && name != "." && name != "..") unique.insert(name);
                name.clear();
            } else {
                name += *p;
            }
        }
    }
    if (unique.size() > most_names) return 0;
    const std::vector<std::string> host(unique.begin(), unique.end());
    const std::vector<std::string> reversed(host.rbegin(), host.rend());

    const std::vector<std::string> dos = dos_names(host);
    const std::vector<std::string> dos_reversed = dos_names(reversed);
    if (dos.size() != host.size() || dos_reversed.size() != host.size()) finding("a name lost", "");
    for (size_t i = 0; i < dos.size(); ++i) {
        const std::string &n = dos[i];
        if (n.empty() || n.size() > 12) finding("a DOS name of a wrong length", host[i], n);
        if (n.find('\\') != std::string::npos || n.find('/') != std::string::npos)
            finding("a separator in a DOS name", host[i], n);
        if (dos_reversed[host.size() - 1 - i] != n) finding("a DOS name that depends on the order", host[i], n);
        for (size_t j = 0; j < i; ++j)
            if (dos[j] == n) finding("two host names with one DOS name", host[j], host[i]);
    }

    for (const std::string &a : dos) {
        if (name_compare(a.c_str(), a.c_str()) != 0) finding("a name unequal to itself", a);
        if (wild_match(a.c_str(), a.c_str()) != 0) finding("a name that does not match itself", a);
        if (wild_match(a.c_str(), "*.*") != 0) finding("a name that *.* does not match", a);
        for (const std::string &b : dos) {
            if (&a == &b) continue;
            int ab = name_compare(a.c_str(), b.c_str());
            if (ab == 0) finding("two names that compare equal", a, b);
            if (sign(ab) != -sign(name_compare(b.c_str(), a.c_str()))) finding("an order that is not reversed", a, b);
            for (const std::string &c : dos) {
                if (ab < 0 && name_compare(b.c_str(), c.c_str()) < 0 && name_compare(a.c_str(), c.c_str()) >= 0)
                    finding("an order that is not transitive", a, c);
            }
        }
    }

    for (const std::string &a : host) {
        for (const std::string &b : host) {
            if (&a == &b) continue;
            int ab = name_compare(a.c_str(), b.c_str());
            if (ab == 0) finding("two long names that compare equal", a, b);
            if (sign(ab) != -sign(name_compare(b.c_str(), a.c_str())))
                finding("a long-name order that is not reversed", a, b);
            for (const std::string &c : host) {
                if (ab < 0 && name_compare(b.c_str(), c.c_str()) < 0 && name_compare(a.c_str(), c.c_str()) >= 0)
                    finding("a long-name order that is not transitive", a, c);
            }
        }
        long_wild_match(a.c_str(), pattern_text.c_str());
        if (long_wild_match(a.c_str(), "*.*") != 0) finding("a long name that *.* does not match", a);
    }

    // The name table holds patterns of 12 bytes; the search upper-cases
    // them as DOS does.
    name_pattern pattern{};
    std::memcpy(pattern, pattern_text.data(), pattern_text.size() < 12 ? pattern_text.size() : 12);
    dos_upper_in_place(pattern, sizeof pattern);
    for (const std::string &n : dos) wild_match(n.c_str(), pattern);
    // Any bytes as a name too: a saved listing's names are read as written.
    name_pattern as_name{};
    std::memcpy(as_name, pattern_text.data(), pattern_text.size() < 12 ? pattern_text.size() : 12);
    wild_match(as_name, pattern);
    for (const std::string &n : dos) name_compare(as_name, n.c_str());
    return 0;
}
