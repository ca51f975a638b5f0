// The records of the walk: one directory entry as the comparison keeps it
// and the scripts print it, and the names it goes by. The comparison and
// the script interpreter both include this; it depends on the host layer
// alone.
#pragma once

#include <cstdint>

#include "platform.h"

/// One directory entry as the comparison keeps it and a report prints it.
struct file_entry {
    uint8_t attributes;  // 0x10 directory; 0x02 / 0x04 cache the content test
    uint16_t time;       // DOS packed time
    uint16_t date;       // DOS packed date
    int64_t size;
    char name[13];       // 8.3 name; empty for a record that is not a file
    // The host's own name, which decides what pairs with what: two host
    // names may share an 8.3 name, and one host name may get different 8.3
    // names on the two sides. Null: the same as `name`. Lives in the side's
    // name_pool until that side's next scan.
    const char *host;
    int64_t mtime;  // the host's time stamp, seconds since 1970 (UTC)
    // With nfc, the NFC form of the host name where it differs (null: the
    // name itself), by which the record pairs and sorts; in the name_pool.
    const char *nfc;
};

/// A record's time stamp, as stamp_order compares it.
inline time_stamp stamp_of(const file_entry &entry) { return time_stamp{entry.mtime, entry.date, entry.time}; }

/// The host name a record stands for.
inline const char *host_name_of(const file_entry &entry) { return entry.host ? entry.host : entry.name; }

/// The name a record pairs by: its NFC form when nfc has given it one,
/// else its host name.
inline const char *pairing_name(const file_entry &entry) { return entry.nfc ? entry.nfc : host_name_of(entry); }

/// The name an entry is shown, sorted, filtered and reached by: its 8.3
/// name, or with long names its host name (when it has one).
inline const char *shown_name(const char *dos_name, const char *host_name) {
    return plat.long_names && host_name ? host_name : dos_name;
}

inline const char *entry_name(const file_entry &entry) { return shown_name(entry.name, entry.host); }
