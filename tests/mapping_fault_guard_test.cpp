/*
 * Runs run_with_fault_guard on a work function and checks two things: a SIGBUS raised inside the
 * guarded range comes back as mapping_faulted, and one raised outside it still kills the process.
 * Each test runs in a child process started with forked_child::wait_status and puts SIGBUS back to
 * its default action first. The fault comes from a scratch file mapped shared, which the work cuts
 * to zero length before reading its last page. The parameterized test also checks the signal mask:
 * during the work it is the caller's mask minus SIGBUS, and afterwards it is the caller's mask
 * again, whether nothing was blocked or a launcher's mask was.
 */
#include "files/file_access.h"
#include "forked_child.h"
#include "hazards/kernel_signal_mask.h"
#include "hazards/mapping_fault_guard.h"
#include "test_support.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace
{

PRINT_CASES_BY_NAME

// What a launcher may have blocked: SIGBUS, and glibc's reserved 33, which glibc's own mask
// calls would drop.
constexpr kernel_signal_set launcher_blocked = signal_bit(SIGBUS) | signal_bit(SIGUSR1) | signal_bit(33);

// A work function gets a single void pointer, so the mask it sees goes back to the test through
// this struct.
struct mask_probe {
    kernel_signal_set during = 0;
};

int look_at_mask(void *argument)
{
    static_cast<mask_probe *>(argument)->during = current_mask();
    // The caller checks for this arbitrary value to show that the work's return value comes back
    // through the guard unchanged.
    return 42;
}

// A file of a few pages, mapped shared whole; work cuts it to nothing and touches its last page.
struct truncated_mapping {
    int fd = -1;
    unsigned char *map = nullptr;
    std::size_t length = 0;
};

// Truncating to zero while the file is mapped puts every mapped page past the end of the file, so
// the volatile read of the last byte raises SIGBUS. It returns -1 if the cut fails, which the
// caller reports because it is not mapping_faulted.
int cut_and_touch(void *argument)
{
    const truncated_mapping &mapping = *static_cast<truncated_mapping *>(argument);
    if (ftruncate(mapping.fd, 0) != 0)
        return -1;
    return *static_cast<volatile unsigned char *>(mapping.map + mapping.length - 1);
}

// In a child: a file of three pages under /tmp, mapped. The file's name is gone already.
bool map_scratch_file(truncated_mapping &mapping)
{
    char name[] = "/tmp/upgrade-fault-test-XXXXXX";
    mapping.fd = mkstemp(name);
    if (mapping.fd < 0)
        return false;
    // The name is removed at once: the descriptor and the mapping keep the file alive, and it goes
    // away when the child exits.
    unlink(name);
    // With 4096-byte pages this gives 12288 bytes, so cut_and_touch reads offset 12287.
    mapping.length = 3 * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    if (ftruncate(mapping.fd, static_cast<off_t>(mapping.length)) != 0)
        return false;
    // The mapping is MAP_SHARED, so it follows the file's size, and a cut made through the
    // descriptor makes the pages fault.
    void *const map = mmap(nullptr, mapping.length, PROT_READ | PROT_WRITE, MAP_SHARED, mapping.fd, 0);
    if (map == MAP_FAILED)
        return false;
    mapping.map = static_cast<unsigned char *>(map);
    return true;
}

// In a child: SIGBUS as a launcher leaves it, whatever handler this process had before.
void default_fault_disposition()
{
    // Once SIGBUS is at its default action, a fault the guard does not catch ends the child with
    // SIGBUS, which is the result the test for an outside fault waits for.
    restore_fault_disposition();
    (void)signal(SIGBUS, SIG_DFL);
}

struct mask_case {
    const char *name;
    kernel_signal_set blocked_before;
};

class fault_guard_mask : public ::testing::TestWithParam<mask_case>
{
};

TEST_P(fault_guard_mask, unblocks_sigbus_for_the_work_and_gives_the_mask_back)
{
    if (sizeof(void *) == 4)
        GTEST_SKIP() << "32-bit builds run under qemu-user here, where this cut-and-touch fault ends the "
                        "process as uncaught instead of reaching the handler; the guard is tested natively, "
                        "and under qemu through the cipher loop's file cut short";
    const kernel_signal_set blocked_before = GetParam().blocked_before;
    const int status = forked_child::wait_status([blocked_before] {
        default_fault_disposition();
        if (change_signal_mask(SIG_SETMASK, blocked_before, nullptr) != 0)
            return forked_child::fail("set the launcher's mask");
        mask_probe probe;
        if (run_with_fault_guard(&probe, sizeof probe, look_at_mask, &probe) != 42)
            return forked_child::fail("the work's result did not come back");
        // Only the SIGBUS bit should be cleared: with launcher_blocked, the mask during the work
        // is SIGUSR1 plus signal 33.
        if (probe.during != (blocked_before & ~signal_bit(SIGBUS)))
            return forked_child::fail("the mask during the work is not the caller's without SIGBUS");
        if (current_mask() != blocked_before)
            return forked_child::fail("the caller's mask is not back after the work");

        truncated_mapping mapping;
        if (!map_scratch_file(mapping))
            return forked_child::fail("map a scratch file");
        // Twice: the guard stands again after a fault.
        for (int round = 0; round < 2; ++round) {
            // The previous round cut the file to zero, so it gets its three pages back before it
            // is mapped and faulted again.
            if (ftruncate(mapping.fd, static_cast<off_t>(mapping.length)) != 0)
                return forked_child::fail("give the file its length back");
            // The guarded range is the whole mapping, so the touch at length minus one falls
            // inside it.
            if (run_with_fault_guard(mapping.map, mapping.length, cut_and_touch, &mapping) != mapping_faulted)
                return forked_child::fail("a fault in the guarded range was not reported");
            if (current_mask() != blocked_before)
                return forked_child::fail("the caller's mask is not back after a fault");
        }
        return 0;
    });
    EXPECT_TRUE(forked_child::exited_cleanly(status)) << forked_child::describe(status);
}

// Each case is named by its name field.
INSTANTIATE_TEST_SUITE_P(callers, fault_guard_mask,
                         ::testing::Values(mask_case{"nothing_blocked", 0},
                                           mask_case{"sigbus_and_others_blocked", launcher_blocked}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(fault_guard, returns_the_work_result_when_nothing_faults)
{
    // In a child all the same: the guard's handler stays for the life of the process.
    const int status = forked_child::wait_status([] {
        default_fault_disposition();
        truncated_mapping mapping;
        if (!map_scratch_file(mapping))
            return forked_child::fail("map a scratch file");
        // The work returns the first byte, so getting 7 back shows the result passes through when
        // nothing faults.
        mapping.map[0] = 7;
        const auto first_byte = [](void *argument) -> int { return *static_cast<unsigned char *>(argument); };
        if (run_with_fault_guard(mapping.map, mapping.length, first_byte, mapping.map) != 7)
            return forked_child::fail("the work's result did not come back");
        return 0;
    });
    EXPECT_TRUE(forked_child::exited_cleanly(status)) << forked_child::describe(status);
}

TEST(fault_guard, lets_a_fault_outside_the_guarded_range_end_the_process)
{
    const int status = forked_child::wait_status([] {
        default_fault_disposition();
        truncated_mapping mapping;
        if (!map_scratch_file(mapping))
            return forked_child::fail("map a scratch file");
        // Only the first page is guarded; the work touches the last.
        const int result = run_with_fault_guard(mapping.map, 1, cut_and_touch, &mapping);
        // This is reached only if the child survives; it then exits with 0, and the killed_by
        // check below fails.
        std::fprintf(stderr, "the fault was survived, result %d\n", result);
        return 0;
    });
    // Only byte zero is guarded, so the fault at the last page has to end the child with SIGBUS.
    EXPECT_TRUE(forked_child::killed_by(status, SIGBUS)) << forked_child::describe(status);
}

} // namespace
