// How a run ends early, for every part of the program: the one function
// that takes the exit code, and the messages that lead to it. Nothing here
// depends on any other header, so the lowest layers may use it too.
#pragma once

/// Thrown by end_run and caught only by the program entry (and by tests):
/// the one way a run ends early.
struct run_end {
    int code;
};

/// Ends the run with `code`; the entry flushes and closes every stream.
[[noreturn]] void end_run(int code);

/// Ends with `code` a run that has done all it was asked (a help listing,
/// a listing comparison): the files it wrote take the earlier ones' place.
[[noreturn]] void end_finished_run(int code);

/// Writes "Cannot read <shown>: <reason>" on standard error for a
/// directory or file of the trees that could not be read (`shown` as the
/// report shows it, the reason the host's text for `error`). The walk goes
/// on; the run then ends with exit code 8 unless an error gives its own.
void report_unreadable(const char *shown, int error);

/// Writes a printf-style message to standard error and ends the run.
[[noreturn]] void fail(int code, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
