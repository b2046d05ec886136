/*
 * Draws per-file progress. All state lives in the progress_display that each call is given.
 * show_progress switches files when the path changes, then draws on a terminal at most every 100
 * ms or logs at most every 5 s. end_progress_line closes a drawn line before other output.
 */
#include "text/progress_display.h"

#include "package/printed_line.h"

#include <ctime>

namespace
{

constexpr double bytes_per_mib = 1024.0 * 1024.0;
constexpr double nanoseconds_per_second = 1e9;

double mib_per_second(long long bytes, long long elapsed_ns)
{
    // A zero or negative interval gives 0.0 instead of a division by zero. 33554432 bytes over 2e9
    // ns give 32 / 2 = 16.0 MiB/s.
    if (elapsed_ns <= 0)
        return 0.0;
    return static_cast<double>(bytes) / bytes_per_mib /
           (static_cast<double>(elapsed_ns) / nanoseconds_per_second);
}

int percent_of(long long done, long long total)
{
    // Truncates, so 1 of 3 shows 33. An empty total counts as done.
    return total > 0 ? static_cast<int>(done * 100 / total) : 100;
}

} // namespace

progress_mode choose_progress_mode(bool quiet, bool forced, bool is_terminal)
{
    if (quiet)
        return progress_mode::none;
    if (is_terminal)
        return progress_mode::terminal;
    return forced ? progress_mode::log : progress_mode::none;
}

void start_progress(progress_display &display, progress_mode mode, FILE *out, long long now_ns)
{
    // Resets every field. last_shown_ns starts at now, so the first log line comes no sooner than
    // one interval into the run.
    display = progress_display{};
    display.mode = mode;
    display.out = out;
    display.run_started_ns = now_ns;
    display.last_shown_ns = now_ns;
}

void begin_progress_file(progress_display &display, const char *path, long long now_ns)
{
    if (display.mode == progress_mode::none)
        return;
    end_progress_line(display);
    display.file = path;
    display.file_started_ns = now_ns;
}

void show_progress(progress_display &display, const char *path, long long done, long long total,
                   long long now_ns)
{
    if (display.mode == progress_mode::none)
        return;
    // Compared by content with the stored copy. A new name closes any open line and restarts the
    // rate from now.
    if (display.file != path)
        begin_progress_file(display, path, now_ns);
    const double rate = mib_per_second(done, now_ns - display.file_started_ns);
    if (display.mode == progress_mode::terminal) {
        if (total <= progress_file_threshold)
            return;
        const bool finished = done >= total;
        // The first draw of a file and its finishing draw skip the 100 ms limit. The leading \r
        // makes each draw overwrite the same line.
        if (!finished && display.line_open && now_ns - display.last_shown_ns < progress_redraw_interval_ns)
            return;
        display.last_shown_ns = now_ns;
        std::fprintf(display.out, "\rpackage_tool: %s: %3d%% %.1f MiB/s", printed_name(path).c_str(),
                     percent_of(done, total), rate);
        display.line_open = !finished;
        if (finished)
            std::fputc('\n', display.out);
        std::fflush(display.out);
        return;
    }
    // The log interval runs across files of every size, so a file that ends within 5 s of the last
    // line gets no line.
    if (now_ns - display.last_shown_ns < progress_log_interval_ns)
        return;
    display.last_shown_ns = now_ns;
    std::fprintf(display.out, "package_tool: %s: %d%% of %lld bytes, %.1f MiB/s\n",
                 printed_name(path).c_str(), percent_of(done, total), total, rate);
    std::fflush(display.out);
}

void end_progress_line(progress_display &display)
{
    if (!display.line_open)
        return;
    std::fputc('\n', display.out);
    display.line_open = false;
}

long long progress_clock_ns()
{
    timespec now{};
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}
