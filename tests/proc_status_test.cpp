// The guard's reading of /proc status files: read whole however long, fields found by name.
#include "files/file_access.h"
#include "forked_child.h"
#include "guard/proc_status.h"
#include "test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace test_support;

namespace
{

PRINT_CASES_BY_NAME

struct field_case {
    // Each case's name becomes its gtest name through the lambda at the end of
    // INSTANTIATE_TEST_SUITE_P, so it must be a valid identifier and unique among the cases.
    const char *name;
    std::string text;
    // The cases expect -1 both when the TracerPid line is missing and when it holds no number, so
    // -1 never collides with a real pid.
    long tracer; // status_tracer
    // The cases expect 0 when no State line is found, as in "fields_missing" and "empty".
    char state;  // status_state
};

class status_fields : public ::testing::TestWithParam<field_case>
{
};

TEST_P(status_fields, are_found_by_name_at_the_start_of_a_line)
{
    const field_case &c = GetParam();
    // Both fields are read from the same text, so each case checks that one lookup is not misled
    // by the other field or by a look-alike name.
    EXPECT_EQ(status_tracer(c.text), c.tracer);
    EXPECT_EQ(status_state(c.text), c.state);
}

// "longer_name_first" puts NotTracerPid and XState before the real fields, so a search that
// matched a name anywhere in a line would return 5 and 'T' instead of 0 and 'R'.
INSTANTIATE_TEST_SUITE_P(
    cases, status_fields,
    ::testing::Values(
        field_case{"untraced", "Name:\tupgrade_tool\nState:\tS (sleeping)\nTracerPid:\t0\nUid:\t0\n", 0, 'S'},
        field_case{"traced_and_stopped", "State:\tt (tracing stop)\nTracerPid:\t4711\n", 4711, 't'},
        field_case{"last_line_without_newline", "State:\tZ (zombie)\nTracerPid:\t12", 12, 'Z'},
        // A field whose name ends in another's is not that one.
        field_case{"longer_name_first", "NotTracerPid:\t5\nXState:\tT\nState:\tR (running)\nTracerPid:\t0\n",
                   0, 'R'},
        field_case{"no_number", "State:\tD (disk sleep)\nTracerPid:\t\n", -1, 'D'},
        field_case{"fields_missing", "Name:\tx\nUid:\t0\n", -1, 0}, field_case{"empty", "", -1, 0}),
    [](const auto &info) { return std::string(info.param.name); });

struct length_case {
    const char *name;
    std::size_t length;
};

class status_file_of_length : public ::testing::TestWithParam<length_case>
{
};

// Read whole in one snapshot, also when the text fills the buffer to the last byte.
TEST_P(status_file_of_length, is_read_whole_and_again_into_the_same_buffer)
{
    // The content is random, so it can hold any byte, including NUL and newlines, and it is not
    // shaped like a status file.
    const std::string content = random_bytes(GetParam().length, 11);
    char name[] = "/tmp/upgrade-status-XXXXXX";
    // The descriptor is opened before the content is written, and it is the descriptor, not the
    // name, that read_status_file reads.
    const owned_descriptor fd(mkstemp(name));
    ASSERT_TRUE(fd.valid());
    write_file(name, content);
    // Unlinking right away leaves nothing in /tmp even if an assertion below ends the test; the
    // open descriptor keeps the file readable.
    unlink(name);
    status_buffer buffer;
    // The second round reuses the same descriptor and buffer, so it fails if a read depends on the
    // file offset left by the first round or keeps text from it.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(read_status_file(fd.get(), buffer), 0);
        // EXPECT_TRUE with == keeps a failure from printing up to 100 KiB of random bytes; only
        // the round number is shown.
        EXPECT_TRUE(status_text(buffer) == content) << "round " << round;
    }
}

// 4095, 4096 and 4097 sit on both sides of a 4 KiB boundary, and 100 KiB needs many reads.
INSTANTIATE_TEST_SUITE_P(cases, status_file_of_length,
                         ::testing::Values(length_case{"empty", 0}, length_case{"one_short_of_4_kib", 4095},
                                           length_case{"exactly_4_kib", 4096},
                                           length_case{"one_past_4_kib", 4097},
                                           length_case{"a_hundred_kib", 100 * 1024}),
                         [](const auto &info) { return std::string(info.param.name); });

// With 2000 supplementary groups a process's status runs far past 4 KiB: its last line is read too.
TEST(proc_status, of_a_process_with_2000_groups_is_read_whole)
{
    // The groups are changed in a forked child, so the test process keeps its own groups.
    const int status = forked_child::wait_status([] {
        std::vector<gid_t> groups;
        for (gid_t group = 1; group <= 2000; ++group)
            groups.push_back(group);
        // setgroups needs privilege; when it is refused, the child reports unsupported and the
        // parent skips rather than fails.
        if (setgroups(groups.size(), groups.data()) != 0)
            return forked_child::unsupported;
        const owned_descriptor fd(open("/proc/self/status", O_RDONLY | O_CLOEXEC));
        status_buffer buffer;
        if (!fd.valid() || read_status_file(fd.get(), buffer) != 0)
            return forked_child::fail("read /proc/self/status");
        const std::string_view text = status_text(buffer);
        // " 2000 \n" is the last gid followed by the blank and the line end that close the Groups
        // line, so finding it proves that line was not cut.
        if (text.size() <= 4096 || text.find(" 2000 \n") == std::string_view::npos)
            return forked_child::fail("the Groups line holds all 2000");
        // A field after Groups that parses and a final newline show the text ran to its end, not
        // just past 4096 bytes.
        if (status_number(text, "nonvoluntary_ctxt_switches") < 0 || text.back() != '\n')
            return forked_child::fail("the last line is read");
        return status_tracer(text) == 0 ? 0 : forked_child::fail("untraced");
    });
    // Only the unsupported exit code turns into a skip; any other status is judged below.
    if (WIFEXITED(status) && WEXITSTATUS(status) == forked_child::unsupported)
        GTEST_SKIP() << "setgroups is refused here";
    EXPECT_TRUE(forked_child::exited_cleanly(status)) << forked_child::describe(status);
}

} // namespace
