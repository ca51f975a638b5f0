// What the Windows host knows of entries: full paths and their parts, the
// facts of what a path or a found entry leads to (links and junctions
// followed, or seen as links where they are entries), and the identity of
// a file by its final path. Private to the Windows host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/hosts/host.h"
#include "platform/hosts/win32/win32_util.h"

namespace win32 {

/// A drive's root ("C:\") or a share's ("\\server\share\").
bool is_root_path(const std::string &path);

/// `name` in the directory of full path `dir`.
std::string join(const std::string &dir, const std::string &name);

/// The parent of a full path: the root stays the root.
std::string parent_of(const std::string &path);

/// The system's full form of a path: separators made "\", "." and ".."
/// worked out, a drive's current directory filled in. Empty when it has
/// none.
std::string full_path(const std::wstring &path);

/// An open handle on a file or directory for its facts alone: no access
/// asked for, so a file another program holds open without sharing still
/// gives them; backup semantics open a directory too. Links are followed.
HANDLE open_for_facts(const std::string &path);

/// An open handle on the link at `path` itself, never what it leads to.
HANDLE open_link_itself(const std::string &path);

/// A handle closed at the end of its scope.
struct scoped_handle {
    HANDLE h;
    explicit scoped_handle(HANDLE handle) : h(handle) {}
    scoped_handle(const scoped_handle &) = delete;
    scoped_handle &operator=(const scoped_handle &) = delete;
    ~scoped_handle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    bool ok() const { return h != INVALID_HANDLE_VALUE; }
};

/// The program's own open files that have more names than one (hard links),
/// by the system's identity of them (volume and file index). An entry that
/// is one of them takes the identity of the open file, so the search leaves
/// it out as it leaves out the file itself. Only while there are such files
/// is a listed file asked for its index: one call per file, which a run
/// pays only when its own listing or report has a second name. Built on
/// first use, so that no constructor runs at program start.
struct linked_file {
    DWORD volume;
    uint64_t index;
    uint64_t identity;
};

std::vector<linked_file> &linked_files();

/// The system's index of a file on its volume.
uint64_t file_index(const BY_HANDLE_FILE_INFORMATION &info);

/// The facts of what `path` leads to, links followed, with the identity of
/// its final path. False when it leads nowhere.
bool facts_at(const std::string &path, host_entry &entry);

/// Whether a found entry is a symbolic link or a junction: a link the
/// host follows, or holds as a link where links are entries.
bool is_followed_link(const WIN32_FIND_DATAW &data);

/// The target text of the link at `path` (its print name, as the link's
/// maker wrote it), in UTF-8; false when it is no link.
bool link_target(const std::string &path, std::string &target);

/// The facts of one entry that a directory search found in the directory
/// `dir`, whose final path is `final_dir`. False for a link that leads
/// nowhere. With `links_as_links`, a link is an entry of its own.
bool facts_of_found(const WIN32_FIND_DATAW &data, const std::string &dir, const std::string &final_dir,
                    const std::string &name, host_entry &entry, bool links_as_links = false);

}  // namespace win32
