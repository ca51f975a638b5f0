// Unicode NFC of a name, by the system's NormalizeString.
#include <windows.h>

#include <vector>

#include "platform/hosts/host.h"

// Takes the name from UTF-8 to UTF-16, composes it and converts it back, setting `out` only when
// the bytes differ; false means either a failure or a name already in NFC, with `out` untouched.
bool host_nfc_form(std::string_view name, std::string &out) {
    if (name.size() > 0x7FFFFFF) return false;
    const int bytes = static_cast<int>(name.size());
    // Bytes that are not UTF-8 stay as they are.
    int wide = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), bytes, nullptr, 0);
    // An empty name ends here too, as its length converts to 0.
    if (wide <= 0) return false;
    std::vector<wchar_t> text(static_cast<size_t>(wide));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), bytes, text.data(), wide);
    // Without a buffer the call only estimates the length, so the loop may have to grow it.
    int room = NormalizeString(NormalizationC, text.data(), wide, nullptr, 0);
    for (int tries = 0; room > 0 && tries < 4; ++tries) {
        std::vector<wchar_t> normal(static_cast<size_t>(room));
        int length = NormalizeString(NormalizationC, text.data(), wide, normal.data(), room);
        if (length > 0) {
            int size = WideCharToMultiByte(CP_UTF8, 0, normal.data(), length, nullptr, 0, nullptr, nullptr);
            if (size <= 0) return false;
            std::string result(static_cast<size_t>(size), '\0');
            WideCharToMultiByte(CP_UTF8, 0, normal.data(), length, result.data(), size, nullptr, nullptr);
            // "e" with U+0301 (3 bytes) comes back as U+00E9 (2 bytes) and passes.
            if (result == name) return false;
            out = std::move(result);
            return true;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
        // A length of -12 makes the next buffer 12 units; 0 ends the loop.
        room = -length;  // the estimate the call gives back
    }
    return false;
}
