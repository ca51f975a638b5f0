// The directories of the Windows host, by their full paths. Private to the
// Windows host.
#pragma once

#include <memory>
#include <string>

#include "platform/hosts/host.h"

namespace win32 {

/// The directory of this full path; null with the reason when it is none.
/// Where links are entries (`links_as_links`), a link in its place (one
/// made since the listing saw a directory) is not gone through: ELOOP.
std::shared_ptr<host_directory> open_directory(const std::string &path, host_error &error, bool links_as_links = false);

}  // namespace win32
