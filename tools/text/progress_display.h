// Progress of the package tool on standard error: on a terminal, a line redrawn in place for
// each large file; in a log (CI), nothing unless asked, then a plain line now and then, so that
// a long run is not silent and a short one adds nothing.
#pragma once

#include <cstdio>
#include <string>

enum class progress_mode {
    none,     // -q, or no terminal and no --progress
    terminal, // redrawn in place, files over progress_file_threshold only
    log,      // --progress without a terminal: a plain line at most every progress_log_interval_ns
};

constexpr long long progress_file_threshold = 16LL * 1024 * 1024;
constexpr long long progress_redraw_interval_ns = 100LL * 1000 * 1000;
constexpr long long progress_log_interval_ns = 5LL * 1000 * 1000 * 1000;

struct progress_display {
    progress_mode mode = progress_mode::none;
    FILE *out = stderr;
    long long run_started_ns = 0;
    long long last_shown_ns = 0;
    std::string file;              // the file being shown
    long long file_started_ns = 0; // when it was begun
    bool line_open = false;        // a terminal line is drawn and not yet ended
};

// The mode for the given stream: quiet wins, a terminal redraws, otherwise only when forced.
progress_mode choose_progress_mode(bool quiet, bool forced, bool is_terminal);

// Starts a run's display at now_ns (CLOCK_MONOTONIC).
void start_progress(progress_display &display, progress_mode mode, FILE *out, long long now_ns);

// Before a file's first chunk: its rate is measured from here.
void begin_progress_file(progress_display &display, const char *path, long long now_ns);

// After each chunk of a file: done of total bytes. Draws when the mode and the pace allow.
void show_progress(progress_display &display, const char *path, long long done, long long total,
                   long long now_ns);

// Ends a terminal line left open, before other lines are printed.
void end_progress_line(progress_display &display);

// The monotonic clock, in nanoseconds.
long long progress_clock_ns();
