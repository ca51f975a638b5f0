// DOS name matching and order: the wildcard match the search and the name
// lists use, and the order the lists of 8.3 names are sorted in. Both read
// names under the Shift-JIS rule (a lead byte and the byte after it are one
// character) and never split a character.
#pragma once

/// 0 when name matches the DOS wildcard pattern, non-zero otherwise. "?"
/// stands for one character but not the dot, "*" for the rest of the base
/// or the extension; a "*" reached after the name has ended stands for
/// nothing (A*.* matches A), and the dot of a name whose pattern ended may
/// be passed over.
int wild_match(const char *name, const char *pattern);

/// The program's order of 8.3 names: negative, zero or positive. The dot
/// ranks as a blank, so A sorts before A.B and A.B before A-B.
int name_compare(const char *a, const char *b);

/// 0 when a long name matches the pattern under the wildcard rules of
/// long-name systems, non-zero otherwise: "*" stands for any run of
/// characters, dots included, "?" for one character (a UTF-8 sequence is
/// one), ASCII case is ignored, and a "." or ".*" left over at the end of
/// the name stands for nothing, so "*.*" matches every name.
int long_wild_match(const char *name, const char *pattern);
