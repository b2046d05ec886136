// The old-kernel launcher answers as the cameras' kernels did, through the sandbox's --kernel
// option and on the sandbox's RAM disk (tmpfs), as the end-to-end tests use it.
#include "test_support.h"

#include <gtest/gtest.h>

using namespace test_support;

namespace
{

// A sparse file of a 1 MiB hole and a 4 KiB block; the seeks start from 4096 at position 100.
constexpr char file_size[] = "1052672";

struct kernel_case {
    const char *name;
    const char *version;
    const char *question;
    std::string answer;
};
PRINT_CASES_BY_NAME

std::string sandboxed(const std::string &version, const std::string &command)
{
    return "UPGRADE_SANDBOX_KERNEL_LAUNCHER=" + shell_quote(UPGRADE_TEST_OLD_KERNEL_LAUNCHER) + " " +
           shell_quote(UPGRADE_TEST_SANDBOX) + " --kernel " + version + " -- " + command;
}

class old_kernel : public ::testing::TestWithParam<kernel_case>
{
};

TEST_P(old_kernel, answers_as_that_kernel_did)
{
    const kernel_case &c = GetParam();
    const run_result run = run_shell(
        sandboxed(c.version, shell_quote(UPGRADE_TEST_KERNEL_PROBE) + " " + c.question + " /mnt/ramdisk"));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.answer + "\n") << run.err;
}

// clang-format off
const kernel_case kernel_cases[] = {
    // A call newer than the kernel is unknown to it; the release that added it knows it.
    {"statx_on_3_0", "3.0", "statx", "errno 38"},
    {"statx_on_3_4", "3.4", "statx", "errno 38"},
    {"statx_on_4_10", "4.10", "statx", "errno 38"},
    {"statx_on_4_11", "4.11", "statx", "ok"},
    {"statx_on_6_0", "6.0", "statx", "ok"},
    {"getrandom_on_3_16", "3.16", "getrandom", "errno 38"},
    {"getrandom_on_3_17", "3.17", "getrandom", "ok"},
    // tmpfs could not reserve space before 3.5.
    {"fallocate_on_3_4", "3.4", "fallocate", "errno 95"},
    {"fallocate_on_3_5", "3.5", "fallocate", "ok"},
    // SEEK_DATA and SEEK_HOLE: unknown in 3.0; the generic answer until tmpfs knew its holes in 3.8.
    {"seek_hole_on_3_0", "3.0", "seek_hole", "errno 22 at 100"},
    {"seek_data_on_3_0", "3.0", "seek_data", "errno 22 at 100"},
    {"seek_hole_in_a_pipe_on_3_0", "3.0", "seek_pipe", "errno 22"},
    {"seek_hole_on_3_4", "3.4", "seek_hole", std::string(file_size) + " at " + file_size},
    {"seek_data_on_3_4", "3.4", "seek_data", "4096 at 4096"},
    {"seek_hole_at_the_end_on_3_4", "3.4", "seek_hole_at_end", "errno 6 at 100"},
    {"seek_hole_in_a_pipe_on_3_4", "3.4", "seek_pipe", "errno 29"},
    {"seek_hole_on_3_7", "3.7", "seek_hole", std::string(file_size) + " at " + file_size},
    {"seek_hole_on_3_8", "3.8", "seek_hole", "4096 at 4096"},
    {"seek_data_on_3_8", "3.8", "seek_data", "1048576 at 1048576"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(cases, old_kernel, ::testing::ValuesIn(kernel_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The command keeps the launcher's process ID and has no children of the launcher's, though
// on 3.4 a supervisor answers its seeks: tests signal the tool and list its children.
TEST(old_kernel_launcher, leaves_the_command_its_process_id_and_no_children)
{
    const std::string launch = shell_quote(UPGRADE_TEST_OLD_KERNEL_LAUNCHER) + " 3.4 " +
                               shell_quote(UPGRADE_TEST_KERNEL_PROBE) + " family";
    const run_result run = run_shell("bash -c " + shell_quote(launch + " & wait $!; echo launched $!"));
    EXPECT_EQ(run.status, 0) << run.err;
    int probe_pid = 0;
    int children = -1;
    int launched_pid = -1;
    ASSERT_EQ(
        std::sscanf(run.out.c_str(), "pid %d children %d\nlaunched %d", &probe_pid, &children, &launched_pid),
        3)
        << run.out << run.err;
    EXPECT_EQ(probe_pid, launched_pid);
    EXPECT_EQ(children, 0);
}

} // namespace
