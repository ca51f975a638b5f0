// The facts of entries on the Windows host: a path's parts, what a path or
// an entry a directory search found leads to, the target text of a link,
// and the identity of a file. The identity is that of the file's final
// path, the path the system resolves links and junctions to: a directory
// reached again through a junction is known as the one it is, and the
// program's own listing is left out of the walk by whatever directory path
// the walk comes to it, and by every other name it has (see linked_file).
#include "platform/hosts/win32/win32_entries.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

// After windows.h, which win32_util.h brings.
#include <winioctl.h>

namespace win32 {

bool is_root_path(const std::string &path) {
    if (path.size() == 3 && path[1] == ':' && path[2] == '\\') return true;
    if (path.size() < 2 || path[0] != '\\' || path[1] != '\\') return false;
    size_t parts = 0;
    for (size_t i = 2; i < path.size(); ++i)
        if (path[i] == '\\' && i + 1 < path.size()) ++parts;
    return parts <= 1;
}

std::string join(const std::string &dir, const std::string &name) {
    return dir.empty() || dir.back() == '\\' ? dir + name : dir + "\\" + name;
}

std::string parent_of(const std::string &path) {
    if (is_root_path(path)) return path;
    size_t end = path.size();
    if (end > 0 && path[end - 1] == '\\') --end;
    size_t cut = end > 0 ? path.rfind('\\', end - 1) : std::string::npos;
    if (cut == std::string::npos) return path;
    std::string parent = path.substr(0, cut + 1);
    if (!is_root_path(parent)) parent.pop_back();
    return parent;
}

std::string full_path(const std::wstring &path) {
    DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return std::string();
    std::vector<wchar_t> buf(n);
    DWORD m = GetFullPathNameW(path.c_str(), n, buf.data(), nullptr);
    if (m == 0 || m >= n) return std::string();
    std::string full = win32::plain_path(std::wstring_view(buf.data(), m));
    if (full.size() > 1 && full.back() == '\\' && !is_root_path(full)) full.pop_back();
    return full;
}

HANDLE open_for_facts(const std::string &path) {
    return CreateFileW(long_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

HANDLE open_link_itself(const std::string &path) {
    return CreateFileW(long_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

std::vector<linked_file> &linked_files() {
    static auto *files = new std::vector<linked_file>;
    return *files;
}

uint64_t file_index(const BY_HANDLE_FILE_INFORMATION &info) {
    return (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

namespace {

// The identity of a file with this final path and system identity.
uint64_t identity_of(const std::string &final, const BY_HANDLE_FILE_INFORMATION *info) {
    if (info)
        for (const linked_file &f : linked_files())
            if (f.volume == info->dwVolumeSerialNumber && f.index == file_index(*info)) return f.identity;
    return win32::path_identity(final);
}

void fill_kind(DWORD attributes, host_entry &entry) {
    entry.kind = attributes & FILE_ATTRIBUTE_DIRECTORY ? host_kind::directory : host_kind::file;
    entry.writable = !(attributes & FILE_ATTRIBUTE_READONLY);
}

}  // namespace

bool facts_at(const std::string &path, host_entry &entry) {
    scoped_handle file(open_for_facts(path));
    if (!file.ok()) {
        errno = win32::errno_of_last_error();
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file.h, &info)) {
        errno = win32::errno_of_last_error();
        return false;
    }
    fill_kind(info.dwFileAttributes, entry);
    entry.hidden = (info.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
    entry.size = entry.kind == host_kind::file
                     ? static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow)
                     : 0;
    entry.mtime = win32::unix_seconds(info.ftLastWriteTime);
    std::string final = win32::final_path(file.h);
    entry.device = 0;
    entry.inode = identity_of(final.empty() ? path : final, &info);
    return true;
}

bool is_followed_link(const WIN32_FIND_DATAW &data) {
    return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
           (data.dwReserved0 == IO_REPARSE_TAG_SYMLINK || data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
}

namespace {

// The layout of a symbolic link's or a junction's reparse data, as the
// system's DDK gives it.
struct link_reparse_data {
    ULONG tag;
    USHORT data_length;
    USHORT reserved;
    USHORT substitute_offset;
    USHORT substitute_length;
    USHORT print_offset;
    USHORT print_length;
};

}  // namespace

bool link_target(const std::string &path, std::string &target) {
    scoped_handle link(open_link_itself(path));
    if (!link.ok()) {
        errno = win32::errno_of_last_error();
        return false;
    }
    std::vector<char> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD got = 0;
    if (!DeviceIoControl(link.h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(), static_cast<DWORD>(buffer.size()),
                         &got, nullptr) ||
        got < sizeof(link_reparse_data)) {
        errno = EINVAL;
        return false;
    }
    link_reparse_data head;
    std::memcpy(&head, buffer.data(), sizeof head);
    // A symbolic link's names follow a flags word; a junction's follow at once.
    size_t names = sizeof head + (head.tag == IO_REPARSE_TAG_SYMLINK ? sizeof(ULONG) : 0);
    if (head.tag != IO_REPARSE_TAG_SYMLINK && head.tag != IO_REPARSE_TAG_MOUNT_POINT) {
        errno = EINVAL;
        return false;
    }
    size_t at = names + head.print_offset, length = head.print_length;
    if (at + length > got) {
        errno = EINVAL;
        return false;
    }
    std::wstring text(length / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), buffer.data() + at, text.size() * sizeof(wchar_t));
    target = narrow(text);
    return true;
}

bool facts_of_found(const WIN32_FIND_DATAW &data, const std::string &dir, const std::string &final_dir,
                    const std::string &name, host_entry &entry, bool links_as_links) {
    // A name that begins with a dot is hidden by that rule where the view
    // hides such names; its hidden attribute, which wine (and tools that
    // come from POSIX) give every dot name, does not count again, so that
    // with long names .bashrc is an entry as on POSIX.
    DWORD own = data.dwFileAttributes & (name[0] == '.' ? FILE_ATTRIBUTE_SYSTEM : FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    if (links_as_links && is_followed_link(data)) {
        // The link itself: its target text is its contents.
        std::string target;
        entry = host_entry{};
        entry.kind = host_kind::link;
        entry.hidden = own != 0;
        entry.size = link_target(join(dir, name), target) ? static_cast<int64_t>(target.size()) : 0;
        entry.mtime = win32::unix_seconds(data.ftLastWriteTime);
        entry.inode = win32::path_identity(join(final_dir, name));
        return true;
    }
    if (is_followed_link(data)) {
        if (!facts_at(join(dir, name), entry)) return false;
        entry.hidden = own != 0;
        return true;
    }
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && data.dwReserved0 == IO_REPARSE_TAG_AF_UNIX) {
        entry = host_entry{};  // a socket: a system entry
        entry.inode = win32::path_identity(join(final_dir, name));
        return true;
    }
    fill_kind(data.dwFileAttributes, entry);
    entry.hidden = own != 0;
    entry.size = entry.kind == host_kind::file
                     ? static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow)
                     : 0;
    entry.mtime = win32::unix_seconds(data.ftLastWriteTime);
    entry.device = 0;
    std::string final = join(final_dir, name);
    BY_HANDLE_FILE_INFORMATION info;
    bool have_info = false;
    if (entry.kind == host_kind::directory) {
        // A directory is asked for its final path: a link the system does
        // not flag as one (wine shows a POSIX symbolic link as a plain
        // directory) still leads where it leads, and a loop is seen at once.
        scoped_handle dir_handle(open_for_facts(join(dir, name)));
        std::string resolved = dir_handle.ok() ? win32::final_path(dir_handle.h) : std::string();
        if (!resolved.empty()) final = resolved;
    } else if (entry.kind == host_kind::file && !linked_files().empty()) {
        scoped_handle file(open_for_facts(join(dir, name)));
        have_info = file.ok() && GetFileInformationByHandle(file.h, &info);
    }
    entry.inode = identity_of(final, have_info ? &info : nullptr);
    return true;
}

}  // namespace win32
