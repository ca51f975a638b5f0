// The support's own bridge to the Windows API, shared by its files: text
// in UTF-8 as the API's wide text, and the temporary directory.
#pragma once

#ifdef _WIN32
#include <string>

namespace test {

/// A UTF-8 text as the wide text of the API.
std::wstring wide(const std::string &text);

/// The temporary directory in its long form, with forward slashes and a
/// slash at the end.
std::string temp_root();

}  // namespace test
#endif
