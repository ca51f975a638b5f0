// Unicode NFC of a name, by utf8proc.
#include <cstdlib>
#include <utf8proc.h>

#include "platform/hosts/host.h"

bool host_nfc_form(std::string_view name, std::string &out) {
    utf8proc_uint8_t *normal = nullptr;
    // Null for bytes that are not UTF-8: such a name is taken as it is.
    utf8proc_ssize_t length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t *>(name.data()),
                                           static_cast<utf8proc_ssize_t>(name.size()), &normal,
                                           static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    if (length < 0 || !normal) return false;
    std::string_view result(reinterpret_cast<const char *>(normal), static_cast<size_t>(length));
    const bool changed = result != name;
    if (changed) out.assign(result);
    std::free(normal);
    return changed;
}
