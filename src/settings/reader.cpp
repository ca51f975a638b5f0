// The statement reader: the small routines that read a settings text at a
// reading position and advance it. Every fault ends the run here; nothing is
// handed back to the caller.
#include <cstdio>
#include <cstring>

#include "run_end.h"
#include "run_state.h"
#include "script.h"
#include "settings.h"

namespace {

bool is_separator(int c) { return c == ':' || c == '='; }

// Only spaces and tabs may stand between a keyword, its separator and the
// value; a line feed there would carry the value onto the next line.
void skip_spaces(const char *&p) {
    while (*p == ' ' || *p == '\t') ++p;
}

}  // namespace

int32_t parse_number(const char *text) {
    const char *p = text;
    while (is_blank_byte(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // Unsigned arithmetic wraps, so a value beyond 32 bits keeps exactly its
    // low 32 bits.
    uint32_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) value = value * 10u + static_cast<uint32_t>(*p - '0');
    if (negative) value = 0u - value;
    return static_cast<int32_t>(value);
}

int match_word(const char *text, const char *word) {
    size_t n = std::strlen(word);
    if (std::strncmp(text, word, n) != 0) return 1;
    int c = static_cast<unsigned char>(text[n]);
    return c == '\0' || is_blank_byte(c) || is_separator(c) ? 0 : 1;
}

void skip_to_line(const char *&position, const char *word) {
    skip_line(position);
    while (*position && match_word(position, word) != 0) skip_line(position);
}

void skip_blanks(const char *&position) {
    while (is_blank_byte(static_cast<unsigned char>(*position))) ++position;
}

int read_word(const char *&position, char *buffer, int max) {
    int length = 0;
    while (*position && !is_blank_byte(static_cast<unsigned char>(*position))) {
        if (length == max) parameter_error();
        buffer[length++] = *position++;
    }
    buffer[length] = '\0';
    return length;
}

void set_flag(int c, unsigned bit) {
    if (c == '+')
        settings.flag_word = static_cast<uint16_t>(settings.flag_word | bit);
    else if (c == '-')
        settings.flag_word = static_cast<uint16_t>(settings.flag_word & ~bit);
    else
        parameter_error();
}

int match_keyword(const char *&position) {
    if (*position != settings.lead_char)
        fail(2, "Expected %c for option: %s\n", settings.lead_char, position);
    const char *s = position + 1;
    if (is_blank_byte(static_cast<unsigned char>(*s))) {
        position = s;
        return keyword_comment;
    }
    for (int k = 0; k < keyword_count; ++k) {
        size_t n = std::strlen(keyword_table[k].name);
        if (std::strncmp(s, keyword_table[k].name, n) != 0) continue;
        const char *e = s + n;
        const char *v = e;
        skip_spaces(v);
        if (is_separator(*v)) {
            ++v;
            skip_spaces(v);
        }
        // A keyword that merely begins a longer word is not taken, so
        // chk_12 is never read as chk_1 nor more as m.
        if (v != e || *v == '\0' || *v == '\n') {
            position = v;
            return k;
        }
    }
    return keyword_none;
}

void parameter_error() {
    name_statement_origin();
    std::fputs("Error in parameter: ", stderr);
    if (const char *p = set.statement_start) {
        for (; *p; ++p) {
            std::fputc(static_cast<unsigned char>(*p), stderr);
            if (*p == '\n') break;
        }
    }
    std::fputc('\n', stderr);
    end_run(6);
}
