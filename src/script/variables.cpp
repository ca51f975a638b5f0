// The ten script variables: the fields that print them and the escapes
// that count, add and compute with them.
#include <cstdint>

#include "fields.h"
#include "run_end.h"
#include "run_state.h"
#include "script.h"

namespace {

// A variable's value after an operation: in the 8.3 view 32 bits, as DOS
// kept them, with long names 64 (a sum of file sizes never wraps); either
// way the arithmetic wraps in two's complement.
int64_t wrap(uint64_t value) {
    if (plat.long_names) return static_cast<int64_t>(value);
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

}  // namespace

int digit_operand(int letter, int operand) {
    if (!is_digit(operand)) operand_error(letter, operand);
    return operand - '0';
}

void variable_field(script_call &call, int letter) {
    int d = digit_operand(letter, take_operand(call));
    int64_t value = scr.script_vars[d];
    if (letter == 'y') value = wrap(static_cast<uint64_t>(value) + 1u);
    emit_number(call, value, "%lld", true);
}

void change_variable(script_call &call, int letter) {
    int d = digit_operand(letter, take_operand(call));
    int64_t &var = scr.script_vars[d];
    switch (letter) {
    case 'v': var = wrap(static_cast<uint64_t>(var) + 1u); break;
    case 'V': var = wrap(static_cast<uint64_t>(var) + static_cast<uint64_t>(call.record_1.size)); break;
    default: var = 0; break;
    }
}

void read_source(const script_call &call, int letter, int &target, int64_t &value) {
    const char *p = call.position;
    int t = static_cast<unsigned char>(p[0]);
    if (!is_digit(t)) operand_error(letter, t);
    if (p[1] != ':' && p[1] != '=') operand_error(letter, t);
    int source = static_cast<unsigned char>(p[2]);
    if (is_digit(source)) {
        value = scr.script_vars[source - '0'];
    } else if (source == 'C') {
        value = scr.out_column;
    } else if (source == 'L') {
        value = scr.out_line;
    } else if (source == 'S') {
        value = wrap(static_cast<uint64_t>(call.record_1.size));
    } else {
        operand_error(letter, t);
    }
    target = t - '0';
}

void arithmetic(script_call &call, int letter) {
    int target;
    int64_t value;
    read_source(call, letter, target, value);
    int64_t &var = scr.script_vars[target];
    const uint64_t a = static_cast<uint64_t>(var), b = static_cast<uint64_t>(value);
    switch (letter) {
    case 'A': var = wrap(a + b); break;
    case 'S': var = wrap(a - b); break;
    case 'M': var = wrap(a * b); break;
    case 'D':
        if (value == 0) fail(6, "Divided by 0 in ^D\n");
        // The one quotient that does not fit wraps, as the other results do.
        var = value == -1 ? wrap(0u - a) : wrap(static_cast<uint64_t>(var / value));
        break;
    default: var = value; break;
    }
    call.position += 3;
}
