// Trees for the tests to run on: a scoped temporary directory, files and
// directories with set contents and modification times, links, and the
// host's ways with paths, drives and line ends that the expected texts
// depend on.
#pragma once

#include <string>

namespace test {

/// The line end of the program's text output on this host: standard
/// output, standard error, and the reports and listings it writes.
#ifdef _WIN32
constexpr const char *line_end = "\r\n";
#else
constexpr const char *line_end = "\n";
#endif

/// The drive letter and colon of temporary directories as the program
/// names them: "C:" on POSIX, where every drive is the root, else the
/// drive they are on. With a letter: that letter on POSIX, where any drive
/// serves, so that tests of several drives can tell them apart; the
/// temporary directories' drive on Windows, the only one a test can count
/// on.
std::string drive();
std::string drive(char letter);

/// Whether the host has /dev/full, the device on which every write fails
/// for want of room (Windows has none: the tests of a full disk skip there).
#ifdef _WIN32
constexpr bool have_full_device = false;
#else
constexpr bool have_full_device = true;
#endif
constexpr const char *no_full_device = "no device that is always full on this host";

/// A host path (absolute) as the program's DOS path of it: "/tmp/x" gives
/// "C:/tmp/x" on POSIX; on Windows a path with its drive stays as it is
/// (and a path of the fake host, "/a", is on C: there too).
std::string dos_path(const std::string &host);

/// A temporary directory, removed with everything in it at scope end.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
    const std::string &path() const { return path_; }
    /// path() + "/" + relative
    std::string operator/(const std::string &relative) const;

private:
    std::string path_;
};

/// Seconds since the epoch of a UTC time written "YYYY-MM-DD HH:MM:SS".
long long utc(const std::string &when);

/// Writes a file (parent directories made as needed) with the given
/// contents and, when `when` is not empty, that modification time (UTC).
void make_file(const std::string &path, const std::string &contents,
               const std::string &when = "2020-01-02 03:04:06");
/// Makes a directory (and its parents) with the given modification time.
void make_dir(const std::string &path, const std::string &when = "");
/// Makes a symbolic link at `link` to `target` (as written: relative to the
/// link's directory, or absolute). False where the host will not make one
/// (Windows without the right to); the parts of a test that need the link
/// are then left out.
bool make_symlink(const std::string &target, const std::string &link);
/// Sets the modification time of an existing file or directory.
void set_time(const std::string &path, const std::string &when);
/// The whole contents of a file ("" when it cannot be read).
std::string read_file(const std::string &path);
/// The contents of a text file the program wrote, with "\n" line ends as
/// run_program gives its output.
std::string read_text_file(const std::string &path);
/// Text with the host's line ends made "\n" (as written when a line feed
/// lacks its carriage return).
std::string plain_line_ends(const std::string &text);

}  // namespace test
