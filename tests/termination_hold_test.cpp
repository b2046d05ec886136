#include "forked_child.h"
#include "hazards/kernel_signal_mask.h"
#include "hazards/termination_hold.h"
#include "test_support.h"

#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

// Every hold here is taken in a forked child: the held set is worked out once per process, at its
// first hold, from the dispositions of the moment, and a hold may raise a deferred signal.

namespace
{

PRINT_CASES_BY_NAME

bool blocked(kernel_signal_set mask, int signal_number)
{
    return (mask & signal_bit(signal_number)) != 0;
}

// glibc's two reserved real-time signals, the first one it hands out, and the last.
constexpr int glibc_cancel_signal = 32;
constexpr int glibc_setxid_signal = 33;

TEST(termination_hold, blocks_what_ends_the_process_and_gives_back_the_mask_before)
{
    const int status = forked_child::wait_status([] {
        // A launcher that blocked one held signal and one that is not held: both stay blocked.
        if (change_signal_mask(SIG_BLOCK, signal_bit(SIGUSR1) | signal_bit(SIGWINCH), nullptr) != 0)
            return forked_child::fail("block SIGUSR1 and SIGWINCH as a launcher would");
        const kernel_signal_set before = current_mask();
        // qemu-user keeps the highest real-time signals for itself: what no mask can hold here is
        // not asked of the hold.
        kernel_signal_set blockable = 0;
        if (change_signal_mask(SIG_BLOCK, ~kernel_signal_set{0}, &blockable) != 0 ||
            change_signal_mask(SIG_SETMASK, before, &blockable) != 0)
            return forked_child::fail("find what this machine can block");
        {
            termination_hold hold;
            const kernel_signal_set held = current_mask();
            for (const int signal_number : {SIGTERM, SIGABRT, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGPIPE,
                                            glibc_cancel_signal, glibc_setxid_signal, 34, highest_signal})
                if (blocked(blockable, signal_number) && !blocked(held, signal_number))
                    return forked_child::fail(
                        ("signal " + std::to_string(signal_number) + " not held").c_str());
            for (const int signal_number : {SIGBUS, SIGKILL, SIGSTOP})
                if (blocked(held, signal_number))
                    return forked_child::fail(("signal " + std::to_string(signal_number) + " held").c_str());
            if ((held & before) != before)
                return forked_child::fail("the hold dropped a signal the launcher blocked");
            hold.release();
            if (current_mask() != before)
                return forked_child::fail("the mask after release() is not the mask before the hold");
        }
        // The destructor after release() changes nothing.
        if (current_mask() != before)
            return forked_child::fail("the mask changed when a released hold ended");
        {
            termination_hold hold;
        }
        if (current_mask() != before)
            return forked_child::fail("the mask after a hold's end is not the mask before it");
        return 0;
    });
    EXPECT_TRUE(forked_child::exited_cleanly(status)) << forked_child::describe(status);
}

TEST(termination_hold, leaves_signals_the_launcher_ignores_unblocked)
{
    const int status = forked_child::wait_status([] {
        // Before the first hold of this process: the held set is worked out then.
        if (signal(SIGUSR2, SIG_IGN) == SIG_ERR || signal(SIGHUP, SIG_IGN) == SIG_ERR)
            return forked_child::fail("ignore SIGUSR2 and SIGHUP");
        termination_hold hold;
        const kernel_signal_set held = current_mask();
        if (blocked(held, SIGUSR2) || blocked(held, SIGHUP))
            return forked_child::fail("an ignored signal is held");
        if (!blocked(held, SIGTERM) || !blocked(held, SIGUSR1))
            return forked_child::fail("a signal that ends the process is not held");
        return 0;
    });
    EXPECT_TRUE(forked_child::exited_cleanly(status)) << forked_child::describe(status);
}

// The child's report of how far it got, read once it has ended.
class marker_pipe
{
  public:
    marker_pipe() { ok_ = pipe(ends_) == 0; }
    ~marker_pipe()
    {
        for (const int end : ends_)
            if (end >= 0)
                close(end);
    }
    marker_pipe(const marker_pipe &) = delete;
    marker_pipe &operator=(const marker_pipe &) = delete;

    bool ok() const { return ok_; }
    // In the child.
    void mark(const char *text) const { (void)!write(ends_[1], text, std::strlen(text)); }
    // In the parent, after the child ended.
    std::string marks()
    {
        close(ends_[1]);
        ends_[1] = -1;
        std::string text;
        char buffer[64];
        ssize_t got = 0;
        while ((got = read(ends_[0], buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(got));
        return text;
    }

  private:
    int ends_[2] = {-1, -1};
    bool ok_ = false;
};

struct sent_signal_case {
    const char *name;
    int signal_number;
};

class termination_during_hold : public ::testing::TestWithParam<sent_signal_case>
{
};

TEST_P(termination_during_hold, waits_for_the_release)
{
    const int signal_number = GetParam().signal_number;
    marker_pipe markers;
    ASSERT_TRUE(markers.ok());
    const int status = forked_child::wait_status([&markers, signal_number] {
        termination_hold hold;
        // kill(), not raise(): another process's signal, to the process.
        if (kill(getpid(), signal_number) != 0)
            return forked_child::fail("send the signal");
        kernel_signal_set pending = 0;
        if (syscall(SYS_rt_sigpending, &pending, sizeof pending) != 0 || !blocked(pending, signal_number))
            return forked_child::fail("the signal is not pending during the hold");
        markers.mark("held;");
        hold.release();
        markers.mark("released;");
        return 0;
    });
    EXPECT_TRUE(forked_child::killed_by(status, signal_number)) << forked_child::describe(status);
    EXPECT_EQ(markers.marks(), "held;");
}

INSTANTIATE_TEST_SUITE_P(signals, termination_during_hold,
                         ::testing::Values(sent_signal_case{"sigterm", SIGTERM},
                                           sent_signal_case{"sigint", SIGINT},
                                           sent_signal_case{"glibc_setxid_33", glibc_setxid_signal}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(termination_hold, defers_a_handled_signal_only_while_held)
{
    marker_pipe markers;
    ASSERT_TRUE(markers.ok());
    const int status = forked_child::wait_status([&markers] {
        if (defer_while_held(SIGUSR1))
            return forked_child::fail("deferred without a hold");
        {
            // Nothing was noted without a hold: this release raises nothing.
            termination_hold hold;
        }
        markers.mark("no hold;");
        termination_hold hold;
        if (!defer_while_held(SIGUSR1))
            return forked_child::fail("not deferred during a hold");
        markers.mark("held;");
        hold.release();
        markers.mark("released;");
        return 0;
    });
    // The deferred signal is raised at the release, with its default action.
    EXPECT_TRUE(forked_child::killed_by(status, SIGUSR1)) << forked_child::describe(status);
    EXPECT_EQ(markers.marks(), "no hold;held;");
}

} // namespace
