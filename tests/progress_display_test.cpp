// The package tool's progress: how often it draws, and where, in each mode.
#include "text/progress_display.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace
{

// Sizes are in bytes, and ms is one millisecond in nanoseconds, the unit of every time passed to
// the display.
constexpr long long mib = 1024 * 1024;
constexpr long long ms = 1000LL * 1000;

// What a display writes, captured in memory.
class captured_display
{
  public:
    // The display starts at time 0 and writes into a memory stream that text() reads back.
    explicit captured_display(progress_mode mode)
    {
        out_ = open_memstream(&text_, &length_);
        start_progress(display_, mode, out_, 0);
    }
    // The stream is closed before the buffer is freed, since fclose is what last updates text_ and
    // length_.
    ~captured_display()
    {
        std::fclose(out_);
        std::free(text_);
    }
    // A copy would close the same stream and free the same buffer a second time.
    captured_display(const captured_display &) = delete;
    captured_display &operator=(const captured_display &) = delete;

    progress_display &display() { return display_; }
    std::string text()
    {
        // open_memstream sets text_ and length_ only on fflush or fclose, so without this flush
        // text() could miss recent output.
        std::fflush(out_);
        return std::string(text_, length_);
    }

  private:
    char *text_ = nullptr;
    std::size_t length_ = 0;
    FILE *out_ = nullptr;
    progress_display display_;
};

TEST(progress_display, mode_follows_quiet_terminal_and_the_option)
{
    // Quiet turns progress off. On a terminal the mode is terminal whatever the option says; off a
    // terminal, log is used only with the option.
    EXPECT_EQ(choose_progress_mode(true, true, true), progress_mode::none);
    EXPECT_EQ(choose_progress_mode(false, false, true), progress_mode::terminal);
    EXPECT_EQ(choose_progress_mode(false, true, true), progress_mode::terminal);
    EXPECT_EQ(choose_progress_mode(false, false, false), progress_mode::none);
    EXPECT_EQ(choose_progress_mode(false, true, false), progress_mode::log);
}

// A 64 MiB file in 1 MiB chunks, one every 5 ms: 64 chunks over 320 ms.
void feed_large_file(progress_display &display, const char *path, long long start_ns)
{
    // 64 MiB over 320 ms averages 200 MiB/s, which the terminal test expects on the final line.
    begin_progress_file(display, path, start_ns);
    for (long long chunk = 1; chunk <= 64; ++chunk)
        show_progress(display, path, chunk * mib, 64 * mib, start_ns + chunk * 5 * ms);
}

TEST(progress_display, terminal_redraws_at_most_ten_times_a_second_with_percent_and_rate)
{
    captured_display captured(progress_mode::terminal);
    feed_large_file(captured.display(), "pkg/flash.bin", 0);
    const std::string text = captured.text();
    // Each terminal redraw starts with '\r', so counting '\r' counts draws.
    std::size_t draws = 0;
    for (const char c : text)
        draws += c == '\r' ? 1 : 0;
    // The first chunk, then every 100 ms of 320, then the end.
    EXPECT_GE(draws, 4U) << text;
    EXPECT_LE(draws, 5U) << text;
    // The final draw shows 100% at 64 MiB / 0.32 s = 200.0 MiB/s and ends the line with '\n'.
    EXPECT_NE(text.find("\rpackage_tool: pkg/flash.bin: 100% 200.0 MiB/s\n"), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');
}

TEST(progress_display, terminal_leaves_small_files_alone)
{
    captured_display captured(progress_mode::terminal);
    begin_progress_file(captured.display(), "pkg/setup/check", 0);
    // A 16 MiB file done in 10 ms must draw nothing at all, not even a finished line.
    show_progress(captured.display(), "pkg/setup/check", 16 * mib, 16 * mib, 10 * ms);
    EXPECT_EQ(captured.text(), "");
}

TEST(progress_display, terminal_line_is_ended_before_the_next_file_or_another_line)
{
    captured_display captured(progress_mode::terminal);
    begin_progress_file(captured.display(), "a", 0);
    show_progress(captured.display(), "a", mib, 64 * mib, 5 * ms);
    // The second call must add nothing: the text ends in "s\n" and not "\n\n", so an already-ended
    // line is not ended again.
    end_progress_line(captured.display());
    end_progress_line(captured.display());
    const std::string text = captured.text();
    EXPECT_EQ(text.substr(text.size() - 2), "s\n") << text;
}

TEST(progress_display, log_writes_a_plain_line_at_most_every_five_seconds)
{
    captured_display captured(progress_mode::log);
    // 20 s of chunks, one every 100 ms.
    begin_progress_file(captured.display(), "pkg/flash.bin", 0);
    // 200 steps of 1 MiB, one every 100 ms, make 200 MiB over 20 s.
    for (long long step = 1; step <= 200; ++step)
        show_progress(captured.display(), "pkg/flash.bin", step * mib, 200 * mib, step * 100 * ms);
    const std::string text = captured.text();
    std::size_t lines = 0;
    for (const char c : text)
        lines += c == '\n' ? 1 : 0;
    // Four lines at most every 5 s over 20 s means one at 5, 10, 15 and 20 s.
    EXPECT_EQ(lines, 4U) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    // rfind from 0 checks that the text begins with this line: at 5 s, 50 of 200 MiB are done,
    // which is 25% of 209715200 bytes at 50 MiB / 5 s = 10.0 MiB/s.
    EXPECT_EQ(text.rfind("package_tool: pkg/flash.bin: 25% of 209715200 bytes, 10.0 MiB/s\n", 0), 0U) << text;
}

TEST(progress_display, none_writes_nothing)
{
    captured_display captured(progress_mode::none);
    // The same large file that draws in terminal mode must write nothing when the mode is none.
    feed_large_file(captured.display(), "pkg/flash.bin", 0);
    EXPECT_EQ(captured.text(), "");
}

} // namespace
