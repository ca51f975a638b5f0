// Time stamps, the clock, the console and the program's own path, in DOS
// terms over the host's.
#include <cstdlib>
#include <string>

#include "platform.h"
#include "platform/hosts/host.h"

namespace {

constexpr uint16_t pack_date(int year, int month, int day) {
    return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

constexpr uint16_t pack_time(int hour, int minute, int second) {
    return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

}  // namespace

void dos_time_of(int64_t host_seconds, uint16_t &date, uint16_t &time) {
    host_time t{};
    // A time the host cannot break down lies far outside DOS's range.
    int year = cached_local_time(host_seconds, t) ? t.year : (host_seconds < 0 ? 0 : 9999);
    if (year < 1980) {
        date = pack_date(1980, 1, 1);
        time = pack_time(0, 0, 0);
    } else if (year > 2107) {
        date = pack_date(2107, 12, 31);
        time = pack_time(23, 59, 58);
    } else {
        date = pack_date(year, t.month, t.day);
        time = pack_time(t.hour, t.minute, t.second);
    }
}

void local_clock(dos_clock &now) {
    host_time t{};
    host().local_time(host().now(), t);
    now = dos_clock{t.year, t.month, t.day, t.hour, t.minute, t.second};
}

bool stdout_is_terminal() { return host().stdout_is_terminal(); }

bool stream_is_terminal(FILE *f) { return host().is_terminal(f); }

int64_t clock_ms() { return host().clock_ms(); }

int error_columns() { return host().error_columns(); }

int read_key() { return host().read_key(); }

std::string program_file_path(const char *argv0) { return host().program_path(argv0); }

std::string user_script_dir() {
#ifdef _WIN32
    const char *appdata = std::getenv("APPDATA");
    return appdata && *appdata ? std::string(appdata) + "\\tralvik\\" : std::string();
#else
    // A relative XDG_CONFIG_HOME is to be ignored, as if it were not set.
    const char *config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') return std::string(config) + "/tralvik/";
    const char *home = std::getenv("HOME");
    return home && *home ? std::string(home) + "/.config/tralvik/" : std::string();
#endif
}
