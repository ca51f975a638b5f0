// The few POSIX calls the tests use to move standard streams and the time
// zone about, on Windows, where the C library has them under other names.
// The tests of POSIX behaviour itself (forks, FIFOs, permissions, links)
// are not built there.
#pragma once

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <time.h>

/// A pipe of the C library's descriptors, in binary mode as on POSIX.
inline int pipe(int fds[2]) { return _pipe(fds, 65536, _O_BINARY); }

/// Sets an environment variable (always overwriting, as the tests ask).
inline int setenv(const char *name, const char *value, int) { return _putenv_s(name, value); }

inline void tzset() { _tzset(); }

inline struct tm *gmtime_r(const time_t *t, struct tm *tm) { return gmtime_s(tm, t) == 0 ? tm : nullptr; }
#endif
