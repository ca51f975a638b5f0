#include "harness.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "run.h"

extern "C" void __sanitizer_report_error_summary(const char *error_summary);

namespace fuzz {

namespace {

// No report of a fuzz input (a few kilobytes of script at most) needs more:
// the widest field is 999 characters, and even a level escape on the
// deepest path repeats its text only some hundred times.
constexpr size_t output_limit = size_t{64} << 20;

std::string sandbox_path;
std::string start_dir;
size_t bytes_written = 0;

void remove_sandbox();

}  // namespace

void finding(const char *what) {
    // Standard error may be closed for the program's own messages
    // (-close_fd_mask=2); the sanitizers' report goes where libFuzzer's does.
    __sanitizer_report_error_summary(what);
    remove_sandbox();
    std::abort();
}

namespace {

ssize_t count_write(void *, const char *, size_t size) {
    bytes_written += size;
    if (bytes_written > output_limit) {
        finding("one run wrote more than 64 MiB to the report");
    }
    return static_cast<ssize_t>(size);
}

int remove_entry(const char *path, const struct stat *, int, struct FTW *) { return ::remove(path); }

void remove_sandbox() {
    if (!sandbox_path.empty()) nftw(sandbox_path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

bool has_flag(int argc, char **argv, const char *flag) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) return true;
    return false;
}

std::string read_whole(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

void initialize(int *argc, char ***argv) {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) std::abort();
    start_dir = cwd;

    // Crash and timeout reports are written while a run is under way, in
    // the private directory: send them to the directory of the start.
    if (!has_flag(*argc, *argv, "-artifact_prefix=") && !has_flag(*argc, *argv, "-exact_artifact_path=")) {
        static std::string prefix = "-artifact_prefix=" + start_dir + "/";
        static std::vector<char *> args;
        args.assign(*argv, *argv + *argc);
        args.push_back(prefix.data());
        args.push_back(nullptr);
        *argc += 1;
        *argv = args.data();
    }

    // In memory where the host has it: on a disk file system, replacing a
    // file's contents on every run makes the host write it out each time.
    const char *tmp = std::getenv("TMPDIR");
    struct stat shm;
    const char *base = tmp && *tmp ? tmp : stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/tralvik-fuzz-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (!mkdtemp(name.data())) std::abort();
    // Made through a link (/tmp on some hosts) the path must still be the
    // one the program resolves.
    char *real = realpath(name.data(), nullptr);
    sandbox_path = real ? real : name.data();
    std::free(real);
    std::atexit(remove_sandbox);

    const std::string script_file = read_whole(std::string(TRALVIK_SOURCE_DIR) + "/tralvik.txt");
    write_file("tralvik.txt", script_file.data(), script_file.size());

    // Listings carry local times: the same on every host.
    setenv("TZ", "UTC", 1);

    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0) std::abort();
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    close(null_fd);
}

const std::string &sandbox() { return sandbox_path; }

void write_file(const std::string &name, const void *data, size_t size) {
    std::string path = sandbox_path + "/" + name;
    // A new file rather than the old one emptied, for the same reason.
    ::unlink(path.c_str());
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    if (std::fclose(f) != 0) std::abort();
}

void write_file_at(const std::string &name, const std::string &contents, long long when) {
    write_file(name, contents.data(), contents.size());
    std::string path = sandbox_path + "/" + name;
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(when);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) std::abort();
}

FILE *counting_stream() {
    static FILE *stream = [] {
        cookie_io_functions_t io{};
        io.write = count_write;
        FILE *f = fopencookie(nullptr, "w", io);
        if (!f) std::abort();
        return f;
    }();
    return stream;
}

size_t written() {
    std::fflush(counting_stream());
    return bytes_written;
}

int run_from_start(bool with_tables, const std::function<void()> &body) {
    if (chdir(sandbox_path.c_str()) != 0) std::abort();
    reset_program_state();
    FILE *out = counting_stream();
    std::fflush(out);
    bytes_written = 0;
    settings.out_stream = out;
    // Smaller tables than the program's own: every run allocates and clears
    // them, and at full size (long paths in every pending subdirectory)
    // that costs more than the rest of a run. The trees of the targets are
    // far smaller; a statement can still raise both limits.
    settings.max_file = 100;
    settings.max_sb = 20;
    // Script files not found under their name are looked for here too.
    std::snprintf(run.program_dir, sizeof run.program_dir, "%s/", sandbox_path.c_str());

    int code = -1;
    try {
        if (with_tables) alloc_tables(settings.max_file, settings.max_sb);
        body();
    } catch (const run_end &end) {
        code = end.code;
    }
    std::fflush(out);
    std::fflush(stdout);
    reset_program_state();
    if (chdir(start_dir.c_str()) != 0) std::abort();
    return code;
}

std::vector<std::string> split_at_zeros(const uint8_t *data, size_t size) {
    std::vector<std::string> pieces(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            pieces.emplace_back();
        else
            pieces.back() += static_cast<char>(data[i]);
    }
    return pieces;
}

}  // namespace fuzz
