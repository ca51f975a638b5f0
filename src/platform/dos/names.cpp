// 8.3 names for host names. A name that already is a valid DOS name keeps
// its letters (upper-cased); every other name is cut down and given a hash
// of its bytes, so that a saved listing still matches the tree tomorrow.
// The result depends only on the set of names in the directory.
#include "platform/dos/names.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform.h"
#include "platform/hosts/host.h"

namespace {

constexpr uint32_t fnv_offset = 2166136261u;
constexpr uint32_t fnv_prime = 16777619u;
constexpr uint32_t hash_range = 36u * 36u * 36u * 36u;  // four base-36 digits

bool is_name_symbol(unsigned char c) {
    return c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

// The second byte of a Shift-JIS double-byte character.
bool is_trail_byte(unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }

// Whether `host` upper-cased is a valid DOS name; if so, that name in out.
bool clean_name(std::string_view host, short_name &out) {
    size_t n = host.size();
    if (n == 0 || n > 12) return false;
    size_t part = 0, limit = 8, o = 0;
    bool in_extension = false;
    for (size_t i = 0; i < n;) {
        unsigned char c = static_cast<unsigned char>(host[i]);
        if (c == '.') {
            if (in_extension || part == 0) return false;
            in_extension = true;
            part = 0;
            limit = 3;
            out[o++] = '.';
            ++i;
            continue;
        }
        size_t width = 1;
        if (is_lead_byte(c)) {
            // Only a real Shift-JIS second byte: anything else after a lead
            // byte (a line feed, a Ctrl-Z, a blank, the dot) would break the
            // listing line the name is written on. Never the backslash
            // either, which every path would take for a separator.
            if (i + 1 >= n) return false;
            unsigned char second = static_cast<unsigned char>(host[i + 1]);
            if (!is_trail_byte(second) || second == '\\') return false;
            width = 2;
        } else if (c >= 'a' && c <= 'z') {
            c = static_cast<unsigned char>(c - 'a' + 'A');
        } else if (c < 0x80 && !(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9') && !is_name_symbol(c)) {
            return false;
        }
        if (part + width > limit) return false;
        out[o++] = static_cast<char>(c);
        if (width == 2) out[o++] = host[i + 1];
        part += width;
        i += width;
    }
    if (part == 0) return false;  // "NAME." has an empty extension
    out[o] = 0;
    return true;
}

// The letters and digits of a host name part, upper-cased, at most 3.
size_t kept_characters(std::string_view part, char *to) {
    size_t kept = 0;
    for (unsigned char c : part) {
        if (kept == 3) break;
        if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) to[kept++] = static_cast<char>(c);
    }
    return kept;
}

// The mangled name of `host` for attempt k (0: the plain hash; k > 0 adds
// k's bytes to the hashed bytes, a single byte for every k below 256).
void mangled_name(std::string_view host, uint32_t k, short_name &out) {
    uint32_t h = fnv_offset;
    for (unsigned char c : host) {
        h ^= c;
        h *= fnv_prime;
    }
    for (uint32_t rest = k; rest != 0; rest >>= 8) {
        h ^= rest & 0xFF;
        h *= fnv_prime;
    }
    uint32_t v = h % hash_range;

    size_t dot = host.rfind('.');
    std::string_view base = dot == std::string_view::npos ? host : host.substr(0, dot);
    std::string_view extension = dot == std::string_view::npos ? std::string_view() : host.substr(dot + 1);

    size_t o = kept_characters(base, out.data());
    if (o == 0) out[o++] = '_';
    out[o++] = '~';
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (int d = 3; d >= 0; --d) {
        out[o + static_cast<size_t>(d)] = digits[v % 36];
        v /= 36;
    }
    o += 4;
    char kept[3];
    size_t n = kept_characters(extension, kept);
    if (n > 0) {
        out[o++] = '.';
        for (size_t i = 0; i < n; ++i) out[o++] = kept[i];
    }
    out[o] = 0;
}

uint32_t name_hash(std::string_view name) {
    uint32_t h = fnv_offset;
    for (unsigned char c : name) {
        h ^= c;
        h *= fnv_prime;
    }
    return h;
}

}  // namespace

void short_name_index::clear(size_t count) {
    // At most half full, so that a probe for a missing name ends soon.
    size_t size = 8;
    while (size < 2 * count) size *= 2;
    slots_.assign(size, -1);
}

bool short_name_index::insert(const std::vector<short_name> &names, int i) {
    std::string_view name(names[static_cast<size_t>(i)].data());
    size_t mask = slots_.size() - 1;
    for (size_t s = name_hash(name) & mask;; s = (s + 1) & mask) {
        int held = slots_[s];
        if (held < 0) {
            slots_[s] = i;
            return true;
        }
        if (name == names[static_cast<size_t>(held)].data()) return false;
    }
}

int short_name_index::find(const std::vector<short_name> &names, std::string_view name) const {
    if (slots_.empty()) return -1;
    size_t mask = slots_.size() - 1;
    for (size_t s = name_hash(name) & mask;; s = (s + 1) & mask) {
        int held = slots_[s];
        if (held < 0) return -1;
        if (name == names[static_cast<size_t>(held)].data()) return held;
    }
}

void dos_upper_in_place(char *text, size_t size, bool slashes) {
    unsigned char *c = reinterpret_cast<unsigned char *>(text);
    for (size_t k = 0; k < size && c[k]; ++k) {
        if (is_lead_byte(c[k])) {
            ++k;  // its second byte stays
            if (k == size || !c[k]) break;
        } else if (c[k] >= 'a' && c[k] <= 'z') {
            c[k] = static_cast<unsigned char>(c[k] - 'a' + 'A');
        } else if (slashes && c[k] == '/') {
            c[k] = '\\';
        }
    }
}

std::string dos_upper(std::string_view text) {
    std::string upper(text);
    dos_upper_in_place(upper.data(), upper.size());
    return upper;
}

void assign_short_names(const std::vector<std::string_view> &sorted, std::vector<short_name> &out,
                        short_name_index &taken) {
    size_t n = sorted.size();
    out.assign(n, short_name{});
    taken.clear(n);
    std::vector<char> done(n, 0);

    // Clean names first, so that a mangled name never takes the name a
    // plain DOS file shows under; of two clean names that differ only in
    // case, the first in byte order keeps it.
    for (size_t i = 0; i < n; ++i) {
        short_name name;
        if (!clean_name(sorted[i], name)) continue;
        out[i] = name;
        if (taken.insert(out, static_cast<int>(i))) done[i] = 1;
    }
    for (size_t i = 0; i < n; ++i) {
        if (done[i]) continue;
        // Every possible name of this shape taken cannot happen in a real
        // directory; the bound only keeps the loop finite.
        for (uint32_t k = 0; k <= hash_range; ++k) {
            mangled_name(sorted[i], k, out[i]);
            if (taken.insert(out, static_cast<int>(i))) break;
        }
    }
}

std::vector<std::string> dos_names(const std::vector<std::string> &host_names) {
    std::vector<size_t> order(host_names.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return host_names[a] < host_names[b]; });

    std::vector<std::string_view> sorted;
    sorted.reserve(order.size());
    for (size_t i : order) sorted.emplace_back(host_names[i]);
    std::vector<short_name> names;
    short_name_index taken;
    assign_short_names(sorted, names, taken);

    std::vector<std::string> result(host_names.size());
    for (size_t i = 0; i < order.size(); ++i) result[order[i]] = names[i].data();
    return result;
}

bool nfc_form(std::string_view name, std::string &out) {
    // Names of ASCII alone (most of them) are their own NFC: the host is
    // asked only of the others.
    for (char c : name)
        if (static_cast<unsigned char>(c) >= 0x80) return host_nfc_form(name, out);
    return false;
}
