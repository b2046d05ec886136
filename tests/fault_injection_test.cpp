// Failure paths of the real device tool: one system or cipher call made to fail at a time
// (by a preloaded library), in the sandbox.
#include "test_support.h"

#include <csignal>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

using namespace test_support;

namespace
{

PRINT_CASES_BY_NAME

// The environment that preloads the fault library with the given plan.
std::vector<std::string> with_fault(const std::string &fault)
{
    return {"LD_PRELOAD=" + std::string(UPGRADE_TEST_FAULT_LIBRARY), "UPGRADE_FAULT=" + fault};
}

// How much plain output reached the file before the failure.
// How much plain output reached the file before the failure; cut_short: another process cut
// the file meanwhile, so only its neighbours are looked at.
enum class written { nothing, first_chunk, all_but_last_block, all, cut_short };

struct fault_case {
    const char *name;
    std::string fault;  // CALL@PATH_PART[#N]
    std::string target; // the member the fault hits
    std::string out;    // expected on standard output
    std::string err;    // expected on standard error
    written reached;
};

class injected_fault : public ::testing::TestWithParam<fault_case>
{
};

TEST_P(injected_fault, is_reported_and_the_run_goes_on)
{
    const fault_case &c = GetParam();
    const std::string big = random_bytes(3 * 1024 * 1024 + 100, 7);
    const std::map<std::string, std::string> plain = {
        {"setup/a", "alpha\n"}, {"setup/b", big}, {"setup/sub/c", "gamma\n"}, {"flash.bin", "flash image\n"}};
    package_fixture package;
    for (const auto &[member, content] : plain)
        package.plain(member, openssl_encrypt(content) + (member == "flash.bin" ? "TRAILER8" : ""));
    sandbox_options options;
    options.args = {"-d"};
    options.env = with_fault(c.fault);

    const run_result run = package.run(options);

    // With -d, any file left undecrypted fails the run.
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    expect_printed(run.out, c.out);
    expect_printed(run.err, c.err);
    for (const auto &[member, content] : plain) {
        const std::string result = package.result(member);
        if (member != c.target) {
            EXPECT_EQ(result.size(), content.size()) << member << " is decrypted all the same";
            EXPECT_TRUE(result == content) << member << " is decrypted all the same";
            continue;
        }
        if (c.reached == written::cut_short)
            continue;
        const std::string cipher = read_file(package.ramdisk() / member);
        const std::size_t front = c.reached == written::nothing       ? 0
                                  : c.reached == written::first_chunk ? 1024 * 1024 - 16
                                  : c.reached == written::all         ? content.size()
                                                                      : cipher.size() - 16;
        EXPECT_EQ(result.size(), cipher.size()) << member << " keeps its length";
        EXPECT_TRUE(result == content.substr(0, front) + cipher.substr(front))
            << member << " holds " << front << " plain bytes, then its ciphertext";
    }
}

INSTANTIATE_TEST_SUITE_P(
    cases, injected_fault,
    ::testing::Values(
        fault_case{"open_flash_image", "open@flash.bin", "flash.bin",
                   "Open file fail /mnt/ramdisk/flash.bin (5:Input/output error)\n", "", written::nothing},
        fault_case{"openat_member", "openat@setup/b", "setup/b",
                   "Open file fail /mnt/ramdisk/setup/b (5:Input/output error)\n", "", written::nothing},
        fault_case{"openat_directory", "openat@setup/sub", "setup/sub/c", "",
                   "Can't open /mnt/ramdisk/setup/sub\n", written::nothing},
        fault_case{"fdopendir", "fdopendir@setup/sub", "setup/sub/c", "",
                   "Can't open /mnt/ramdisk/setup/sub\n", written::nothing},
        fault_case{"fstatat_member", "fstatat@setup/b", "setup/b",
                   "Unable to stat file: /mnt/ramdisk/setup/b\n", "", written::nothing},
        fault_case{"fstat_flash_image", "fstatat@flash.bin", "flash.bin",
                   "Unable to stat file: /mnt/ramdisk/flash.bin\n", "", written::nothing},
        fault_case{"fstat_identity_check", "fstatat@setup/b#2", "setup/b",
                   "File changed while being opened, left alone: /mnt/ramdisk/setup/b\n", "",
                   written::nothing},
        fault_case{"fstat_member", "fstatat@setup/b#3", "setup/b",
                   "Unable to stat file: /mnt/ramdisk/setup/b\n", "", written::nothing},
        fault_case{"mmap", "mmap@setup/b", "setup/b",
                   "Mmap file fail /mnt/ramdisk/setup/b (12:Cannot allocate memory)\n", "", written::nothing},
        fault_case{"munmap", "munmap@setup/b", "setup/b", "Munmap fail (22:Invalid argument)\n", "",
                   written::all},
        fault_case{"ftruncate", "ftruncate@setup/b", "setup/b", "Truncate fail (5:Input/output error)\n", "",
                   written::all},
        fault_case{"context_for_the_check", "EVP_CIPHER_CTX_new@setup/b", "setup/b",
                   "Decrypt fail /mnt/ramdisk/setup/b\n", "malloc failure", written::nothing},
        fault_case{"context", "EVP_CIPHER_CTX_new@setup/b#2", "setup/b",
                   "Decrypt fail /mnt/ramdisk/setup/b\n", "malloc failure", written::nothing},
        fault_case{"init", "EVP_DecryptInit_ex@setup/b#2", "setup/b", "Decrypt fail /mnt/ramdisk/setup/b\n",
                   "init fail", written::nothing},
        fault_case{"first_update", "EVP_DecryptUpdate@setup/b#2", "setup/b",
                   "Decrypt fail /mnt/ramdisk/setup/b\n", "internal error", written::nothing},
        fault_case{"second_update", "EVP_DecryptUpdate@setup/b#3", "setup/b",
                   "Decrypt fail /mnt/ramdisk/setup/b\n", "internal error", written::first_chunk},
        fault_case{"final_of_the_check", "EVP_DecryptFinal_ex@setup/b", "setup/b",
                   "Decrypt fail /mnt/ramdisk/setup/b\n", "internal error", written::nothing},
        fault_case{"final", "EVP_DecryptFinal_ex@setup/b#2", "setup/b", "Decrypt fail /mnt/ramdisk/setup/b\n",
                   "internal error", written::all_but_last_block},
        fault_case{"flash_image_update", "EVP_DecryptUpdate@flash.bin#2", "flash.bin",
                   "Decrypt fail /mnt/ramdisk/flash.bin\n", "internal error", written::nothing},
        // A mapped file cut by another process: its pages past the cut fault (SIGBUS).
        fault_case{"truncated_while_mapped", "truncate@setup/b#3", "setup/b",
                   "File changed while being decrypted: /mnt/ramdisk/setup/b\n", "", written::cut_short},
        fault_case{"readdir", "readdir@setup/sub", "setup/sub/c", "", "Can't open /mnt/ramdisk/setup/sub\n",
                   written::nothing}),
    [](const auto &info) { return std::string(info.param.name); });

// The members as openssl encrypts them (the flash image with its trailer), and scripts that leave
// a mark when they run.
void encrypt_with_marking_scripts(package_fixture &package, const std::map<std::string, std::string> &plain)
{
    for (const auto &[member, content] : plain)
        package.plain(member, openssl_encrypt(content) + (member == "flash.bin" ? "TRAILER8" : ""));
    package.script("setup/check", "touch /mnt/ramdisk/check_ran");
    package.script("setup/patch", "touch /mnt/ramdisk/patch_ran");
}

struct interruption_case {
    const char *name;
    std::string fault; // disturbs the run while setup/b is half decrypted
    int status;
};

class interrupted_run : public ::testing::TestWithParam<interruption_case>
{
};

// A termination, or a companion that stops watching, ends the run only once the file being
// written is whole: every file holds all its plain text or all its ciphertext, and no script runs.
TEST_P(interrupted_run, ends_after_the_file_being_written_with_every_file_whole)
{
    const interruption_case &c = GetParam();
    const std::map<std::string, std::string> plain = {{"setup/a", "alpha\n"},
                                                      {"setup/b", random_bytes(5 * 1024 * 1024 + 7, 5)},
                                                      {"setup/sub/c", "gamma\n"},
                                                      {"flash.bin", "flash image\n"}};
    package_fixture package;
    encrypt_with_marking_scripts(package, plain);
    sandbox_options options;
    options.env = with_fault(c.fault);

    const run_result run = package.run(options);

    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_EQ(package.result("check_ran"), "<missing>");
    EXPECT_EQ(package.result("patch_ran"), "<missing>");
    EXPECT_TRUE(package.result("setup/b") == plain.at("setup/b")) << "the file being written is whole";
    for (const auto &[member, content] : plain) {
        const std::string result = package.result(member);
        EXPECT_TRUE(result == content || result == read_file(package.ramdisk() / member)) << member;
    }
}

INSTANTIATE_TEST_SUITE_P(
    cases, interrupted_run,
    ::testing::Values(interruption_case{"sigterm", "term@setup/b#3", 128 + SIGTERM},
                      // What a watchdog sends to a hung process.
                      interruption_case{"sigabrt", "signal6@setup/b#3", 128 + SIGABRT},
                      interruption_case{"sigbus_sent_by_another_process", "signal7@setup/b#3", 128 + SIGBUS},
                      // glibc's sigprocmask silently refuses 32 and 33; the kernel delivers them.
                      interruption_case{"realtime_signal_reserved_by_glibc", "signal33@setup/b#3", 128 + 33},
                      interruption_case{"companion_stopped", "stop_companion@setup/b#3", 128 + SIGKILL},
                      interruption_case{"companion_killed", "kill_companion@setup/b#3", 128 + SIGKILL}),
    [](const auto &info) { return std::string(info.param.name); });

struct companion_fault_case {
    const char *name;
    std::string fault;
};

class companion_that_cannot_start : public ::testing::TestWithParam<companion_fault_case>
{
};

// Not forked, or forked but its status cannot be opened for the watch (the second status the
// tool opens; the first is its own, for the guard): the run ends with 1 before the key is built,
// nothing decrypted and no companion left behind.
TEST_P(companion_that_cannot_start, ends_the_run_with_status_1)
{
    package_fixture package;
    package.script("setup/check", "echo check ran");
    package.plain("flash.bin", openssl_encrypt("image") + "TRAILER8");
    const std::string check_before = read_file(package.ramdisk() / "setup/check");
    sandbox_options options;
    options.env = with_fault(GetParam().fault);
    options.after = "findmnt -n -o OPTIONS /mnt/ramdisk > " + (package.root() / "mount").string() +
                    "; { ps -e -o comm= | grep -c upgrade_tool || true; } > " +
                    (package.root() / "left").string();

    const run_result run = package.run(options);

    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(run.out + run.err, "");
    EXPECT_EQ(package.result("setup/check"), check_before);
    EXPECT_EQ(package.result("flash.bin"), openssl_encrypt("image") + "TRAILER8");
    EXPECT_NE(read_file(package.root() / "mount").find("size=2097152k"), std::string::npos);
    EXPECT_EQ(read_file(package.root() / "left"), "0\n");
}

INSTANTIATE_TEST_SUITE_P(cases, companion_that_cannot_start,
                         ::testing::Values(companion_fault_case{"fork", "fork@process"},
                                           companion_fault_case{"status_unreadable", "open@/status#2"}),
                         [](const auto &info) { return std::string(info.param.name); });

struct frozen_case {
    const char *name;
    std::string fault; // freezes the companion while setup/b is half decrypted
    int status;
    bool hand_over;
};

class frozen_companion : public ::testing::TestWithParam<frozen_case>
{
};

// Root can freeze the companion (the cgroup freezer shows it D or S): no watch tells that from a
// companion that a busy CPU keeps waiting, so it is not noticed and the run goes on. A tracer
// that attaches then is still seen by the tool's own looks: it finishes the file it is writing
// and ends as a tracer seen by the companion ends it, with every file whole and no hand-over.
TEST_P(frozen_companion, is_not_noticed_but_a_tracer_then_still_ends_the_run)
{
    const frozen_case &c = GetParam();
    freezer_group freezer;
    if (freezer.dir().empty())
        GTEST_SKIP() << "no freezer cgroup can be made on this machine (neither cgroup v1's freezer "
                        "nor cgroup v2 at /sys/fs/cgroup)";
    const std::map<std::string, std::string> plain = {{"setup/a", "alpha\n"},
                                                      {"setup/b", random_bytes(8 * 1024 * 1024 + 7, 5)},
                                                      {"flash.bin", "flash image\n"}};
    package_fixture package;
    encrypt_with_marking_scripts(package, plain);
    sandbox_options options;
    options.env = with_fault(c.fault);
    options.env.push_back("UPGRADE_FREEZER=" + freezer.dir().string());
    options.after = freezer.thaw_line();

    const run_result run = package.run(options);

    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_EQ(package.result("check_ran"), c.hand_over ? "" : "<missing>");
    EXPECT_EQ(package.result("patch_ran"), c.hand_over ? "" : "<missing>");
    EXPECT_TRUE(package.result("setup/b") == plain.at("setup/b")) << "the file being written is whole";
    for (const auto &[member, content] : plain) {
        const std::string result = package.result(member);
        EXPECT_TRUE(result == content || (!c.hand_over && result == read_file(package.ramdisk() / member)))
            << member;
    }
}

INSTANTIATE_TEST_SUITE_P(cases, frozen_companion,
                         ::testing::Values(frozen_case{"alone", "freeze_companion@setup/b#3", 0, true},
                                           frozen_case{"then_a_tracer_attaches",
                                                       "freeze_companion_then_trace@setup/b#3", 128 + SIGKILL,
                                                       false}),
                         [](const auto &info) { return std::string(info.param.name); });

// A launcher that blocks SIGBUS would let a file cut under the tool end the run half-way: the
// guard unblocks it while it stands.
TEST(injected_fault, a_file_cut_while_mapped_is_caught_though_the_launcher_blocked_sigbus)
{
    const std::string big = random_bytes(3 * 1024 * 1024 + 100, 7);
    package_fixture package;
    package.plain("setup/a", openssl_encrypt("alpha\n"));
    package.plain("setup/b", openssl_encrypt(big));
    package.plain("flash.bin", openssl_encrypt("flash image\n") + "TRAILER8");
    sandbox_options options;
    options.args = {"-d"};
    // The fault library leaves the first program it is loaded into: it must be the tool.
    options.wrapper = "perl -e " +
                      shell_quote("use POSIX; sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGBUS)) "
                                  "or die; exec @ARGV or die") +
                      " env";
    for (const std::string &variable : with_fault("truncate@setup/b#3"))
        options.wrapper += " " + shell_quote(variable);

    const run_result run = package.run(options);

    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(run.out, "File changed while being decrypted: /mnt/ramdisk/setup/b\n");
    EXPECT_EQ(package.result("setup/a"), "alpha\n");
    EXPECT_EQ(package.result("flash.bin"), "flash image\n");
}

struct refusal_case {
    const char *name;
    std::string fault;
    std::string out; // all of standard output
};

class refused_hand_over : public ::testing::TestWithParam<refusal_case>
{
};

// A file left ciphertext or with a stale tail, for any reason, is never installed: a camera that
// flashed it would be bricked.
TEST_P(refused_hand_over, after_a_file_that_did_not_come_out_whole)
{
    const refusal_case &c = GetParam();
    package_fixture package;
    package.plain("setup/b", openssl_encrypt(random_bytes(2 * 1024 * 1024, 3)));
    package.script("setup/check", "touch /mnt/ramdisk/check_ran");
    package.script("setup/patch", "touch /mnt/ramdisk/patch_ran");
    package.plain("flash.bin", openssl_encrypt("flash image\n") + "TRAILER8");
    sandbox_options options;
    options.env = with_fault(c.fault);

    const run_result run = package.run(options);

    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(package.result("check_ran"), "<missing>");
    EXPECT_EQ(package.result("patch_ran"), "<missing>");
}

INSTANTIATE_TEST_SUITE_P(
    cases, refused_hand_over,
    ::testing::Values(
        // A large image in a 32-bit address space.
        refusal_case{"flash_image_cannot_be_mapped", "mmap@flash.bin",
                     "Mmap file fail /mnt/ramdisk/flash.bin (12:Cannot allocate memory)\n"
                     "No hand-over: /mnt/ramdisk/flash.bin is not a file this run decrypted\n"},
        refusal_case{"flash_image_cannot_be_cut_to_length", "ftruncate@flash.bin",
                     "Truncate fail (5:Input/output error)\n"
                     "No hand-over: /mnt/ramdisk/flash.bin did not decrypt\n"},
        refusal_case{"member_cannot_be_mapped", "mmap@setup/b",
                     "Mmap file fail /mnt/ramdisk/setup/b (12:Cannot allocate memory)\n"
                     "No hand-over: /mnt/ramdisk/setup/b did not decrypt\n"},
        refusal_case{"member_cannot_be_listed", "readdir@setup",
                     "No hand-over: directory /mnt/ramdisk/setup not listed whole\n"
                     "No hand-over: /mnt/ramdisk/setup/check is not a file this run decrypted\n"
                     "No hand-over: /mnt/ramdisk/setup/patch is not a file this run decrypted\n"}),
    [](const auto &info) { return std::string(info.param.name); });

struct key_fault_case {
    const char *name;
    std::string fault;
};

class key_build_fault : public ::testing::TestWithParam<key_fault_case>
{
};

// The key's buffers are the only allocations of their size: either failing ends the run with
// 255, silently, before anything is decrypted.
TEST_P(key_build_fault, ends_the_run_with_255_silently_and_decrypts_nothing)
{
    package_fixture package;
    package.script("setup/check", "echo check ran");
    package.plain("flash.bin", openssl_encrypt("image") + "TRAILER8");
    const std::string check_before = read_file(package.ramdisk() / "setup/check");
    sandbox_options options;
    options.env = with_fault(GetParam().fault);

    const run_result run = package.run(options);

    EXPECT_EQ(run.status, 255) << run.out << run.err;
    EXPECT_EQ(run.out + run.err, "");
    EXPECT_EQ(package.result("setup/check"), check_before);
    EXPECT_EQ(package.result("flash.bin"), openssl_encrypt("image") + "TRAILER8");
}

INSTANTIATE_TEST_SUITE_P(cases, key_build_fault,
                         ::testing::Values(key_fault_case{"key_buffer", "calloc@1025"},
                                           key_fault_case{"iv_buffer", "calloc@1025#2"}),
                         [](const auto &info) { return std::string(info.param.name); });

struct swap_case {
    const char *name;
    std::string fault;
    std::string target;
    std::string message;
};

class swapped_entry : public ::testing::TestWithParam<swap_case>
{
};

// A writer swaps an entry for a link out of the package between the walk's look at it and its
// opening: what was opened is judged, and nothing outside is touched.
TEST_P(swapped_entry, is_left_alone_and_nothing_outside_is_touched)
{
    const swap_case &c = GetParam();
    package_fixture package;
    package.encrypted("setup/b", "bravo\n");
    package.encrypted("setup/sub/c", "charlie\n");
    package.encrypted("outside/c", "outside\n");
    package.plain("flash.bin", openssl_encrypt("image") + "TRAILER8");
    sandbox_options options;
    options.args = {"-d"};
    options.env = with_fault(c.fault);
    options.env.push_back("UPGRADE_SWAP_TARGET=" + c.target);

    const run_result run = package.run(options);

    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE((run.out + run.err).find(c.message), std::string::npos) << run.out << run.err;
    EXPECT_EQ(package.result("outside/c"), openssl_encrypt("outside\n"));
    EXPECT_EQ(package.result("flash.bin"), "image");
}

INSTANTIATE_TEST_SUITE_P(
    cases, swapped_entry,
    ::testing::Values(swap_case{"file", "swap@setup/b", "/mnt/ramdisk/outside/c",
                                "File changed while being opened, left alone: /mnt/ramdisk/setup/b\n"},
                      swap_case{"directory", "swap@setup/sub", "/mnt/ramdisk/outside",
                                "Can't open /mnt/ramdisk/setup/sub\n"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
