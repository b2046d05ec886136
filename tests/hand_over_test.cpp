// The hand-over, in the sandbox: only scripts this run decrypted run, after a run in which
// everything that was tried decrypted; they start with the launcher's signals and an output
// they can write to; and what the tool prints keeps its order however it is captured.
#include "test_support.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>

using namespace test_support;

namespace
{

PRINT_CASES_BY_NAME

constexpr const char trailer[] = "TRAILER8";

// Scripts that leave a mark when they run, so that a refused hand-over can be seen.
void marking_scripts(package_fixture &package)
{
    package.script("setup/check", "echo check ran; touch /mnt/ramdisk/check_ran");
    package.script("setup/patch", "echo patch ran; touch /mnt/ramdisk/patch_ran");
    package.plain("flash.bin", openssl_encrypt("flash image") + trailer);
}

struct hand_over_case {
    const char *name;
    std::function<void(package_fixture &)> build; // on top of marking_scripts
    std::string before;
    bool hands_over;
    std::vector<std::string> lines; // the last lines on standard output, in any order
    std::string wrapper = "";
};

class hand_over_rule : public ::testing::TestWithParam<hand_over_case>
{
};

TEST_P(hand_over_rule, runs_only_scripts_this_run_decrypted)
{
    const hand_over_case &c = GetParam();
    package_fixture package;
    marking_scripts(package);
    c.build(package);
    sandbox_options options;
    options.before = c.before;
    options.wrapper = c.wrapper;

    const run_result run = package.run(options);

    if (c.hands_over) {
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(package.result("patch_ran"), "") << run.out;
    } else {
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_EQ(package.result("check_ran"), "<missing>") << run.out;
        EXPECT_EQ(package.result("patch_ran"), "<missing>") << run.out;
    }
    // The last lines, in any order: causes come in the order the directory delivers entries.
    std::vector<std::string> printed;
    std::istringstream out(run.out);
    for (std::string line; std::getline(out, line);)
        printed.push_back(line);
    ASSERT_GE(printed.size(), c.lines.size()) << run.out;
    std::vector<std::string> last(printed.end() - static_cast<long>(c.lines.size()), printed.end());
    std::vector<std::string> expected = c.lines;
    std::sort(last.begin(), last.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(last, expected) << run.out;
}

// clang-format off
const hand_over_case hand_over_cases[] = {
    // No key needed: scripts that never were encrypted must not run as root.
    {"never_encrypted_scripts",
     [](package_fixture &p) {
         p.plain("setup/check", "#!/bin/sh\ntouch /mnt/ramdisk/check_ran\n#...\n", 0755);
         p.plain("setup/patch", never_encrypted, 0755);
     },
     "", false,
     {"No hand-over: /mnt/ramdisk/setup/check did not decrypt",
      "No hand-over: /mnt/ramdisk/setup/patch did not decrypt"}},
    {"patch_is_a_link_out_of_the_setup_directory",
     [](package_fixture &p) {
         fs::remove(p.ramdisk() / "setup/patch");
         p.plain("elsewhere/patch", "#!/bin/sh\ntouch /mnt/ramdisk/patch_ran\n", 0755);
         fs::create_symlink("/mnt/ramdisk/elsewhere/patch", p.ramdisk() / "setup/patch");
     },
     "", false, {"No hand-over: /mnt/ramdisk/setup/patch is not a file this run decrypted"}},
    {"check_is_a_plain_member",
     [](package_fixture &p) {
         fs::remove(p.ramdisk() / "setup/check");
         p.plain("setup/release-list", "#!/bin/sh\ntouch /mnt/ramdisk/check_ran\n", 0755);
         fs::create_hard_link(p.ramdisk() / "setup/release-list", p.ramdisk() / "setup/check");
     },
     "", false, {"No hand-over: /mnt/ramdisk/setup/check is not a file this run decrypted"}},
    {"check_is_a_directory",
     [](package_fixture &p) {
         fs::remove(p.ramdisk() / "setup/check");
         p.encrypted("setup/check/inside", "data\n");
     },
     "", false, {"No hand-over: /mnt/ramdisk/setup/check is not a file this run decrypted"}},
    // An application that would be installed as it came: nothing runs.
    {"a_member_fails_the_cipher",
     [](package_fixture &p) { p.plain("setup/app/bin/daemon", never_encrypted, 0755); },
     "", false, {"Decrypt fail /mnt/ramdisk/setup/app/bin/daemon", "No hand-over: /mnt/ramdisk/setup/app/bin/daemon did not decrypt"}},
    // A name prints escaped, on its own line: a newline in it cannot forge one of the tool's lines.
    {"a_member_named_to_forge_a_line",
     [](package_fixture &p) { p.plain("setup/x\nNo hand-over: check did not decrypt", never_encrypted); },
     "", false,
     {"Decrypt fail /mnt/ramdisk/setup/x\\x0aNo hand-over: check did not decrypt",
      "No hand-over: /mnt/ramdisk/setup/x\\x0aNo hand-over: check did not decrypt did not decrypt"}},
    {"check_links_inside_the_tree_to_a_decrypted_file",
     [](package_fixture &p) {
         fs::remove(p.ramdisk() / "setup/check");
         p.script("setup/scripts/check", "touch /mnt/ramdisk/check_ran");
         fs::create_symlink("scripts/check", p.ramdisk() / "setup/check");
     },
     "", true, {"patch ran"}},
    // Without a whole record of install/, a second name may be a plain member's.
    {"plain_member_record_incomplete",
     [](package_fixture &p) {
         p.encrypted("setup/install/locked/plain", "stays encrypted");
         fs::create_hard_link(p.ramdisk() / "setup/install/locked/plain", p.ramdisk() / "setup/second_name");
     },
     "chmod 000 /mnt/ramdisk/setup/install/locked", false,
     {"No hand-over: plain members under /mnt/ramdisk/setup not all recorded"},
     "setpriv --bounding-set=-dac_override,-dac_read_search --"},
    // What is left alone without holding content to install leaves the decision to the check
    // script: an empty member, a FIFO, links inside, leading out and dangling.
    {"an_empty_member_a_fifo_and_links",
     [](package_fixture &p) {
         p.plain("setup/empty", "");
         p.plain("outside/data", "outside");
         fs::create_symlink("/mnt/ramdisk/outside/data", p.ramdisk() / "setup/out");
         fs::create_symlink("nowhere", p.ramdisk() / "setup/dangling");
         fs::create_symlink("check", p.ramdisk() / "setup/inside");
     },
     "mkfifo /mnt/ramdisk/setup/fifo", true,
     {"check ran", "patch ran"}},
    // patch would flash whatever stands at the image's path: it must be what this run decrypted.
    {"flash_image_links_to_an_image_elsewhere",
     [](package_fixture &p) {
         fs::remove(p.ramdisk() / "flash.bin");
         p.plain("images/flash.bin", "a plain image made without the key");
         fs::create_symlink("images/flash.bin", p.ramdisk() / "flash.bin");
     },
     "", false,
     {"Open file fail /mnt/ramdisk/flash.bin (40:Too many levels of symbolic links)",
      "No hand-over: /mnt/ramdisk/flash.bin is not a file this run decrypted"}},
    {"flash_image_is_a_directory",
     [](package_fixture &p) {
         fs::remove(p.ramdisk() / "flash.bin");
         p.encrypted("flash.bin/inside", "image");
     },
     "", false,
     {"Not a regular file, left alone: /mnt/ramdisk/flash.bin",
      "No hand-over: /mnt/ramdisk/flash.bin is not a file this run decrypted"}},
    // The walk skips a plain member silently, whatever other name it has.
    {"flash_image_is_a_second_name_of_a_plain_member",
     [](package_fixture &p) {
         fs::remove(p.ramdisk() / "flash.bin");
         p.plain("setup/sign.sf", "signature, never encrypted");
         fs::create_hard_link(p.ramdisk() / "setup/sign.sf", p.ramdisk() / "flash.bin");
     },
     "", false, {"No hand-over: /mnt/ramdisk/flash.bin is not a file this run decrypted"}},
    // A package that carries no image: check decides, as it always did.
    {"no_flash_image", [](package_fixture &p) { fs::remove(p.ramdisk() / "flash.bin"); },
     "", true, {"check ran", "patch ran"}},
    // A directory whose content was never seen may hold anything.
    {"a_directory_that_cannot_be_listed",
     [](package_fixture &p) { p.encrypted("setup/locked/data", "data"); },
     "chmod 000 /mnt/ramdisk/setup/locked", false,
     {"No hand-over: directory /mnt/ramdisk/setup/locked not listed whole"},
     "setpriv --bounding-set=-dac_override,-dac_read_search --"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(cases, hand_over_rule, ::testing::ValuesIn(hand_over_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The shell of the hand-over reads its own signal state with builtins only (a command it forked
// could see a mask the shell holds for a moment around the fork).
constexpr const char signal_state_shell[] =
    "#!/bin/bash\nwhile read -r key value; do case $key in SigBlk:|SigIgn:) echo $key $value;; esac; done "
    "< /proc/$$/status\n";

// What the launcher ignores stays ignored and what it blocks stays blocked; nothing else is.
TEST(hand_over, gives_the_shell_the_launchers_signal_dispositions_and_mask)
{
    if (sizeof(void *) == 4)
        GTEST_SKIP() << "under qemu-user the hand-over is qemu's exec of a host shell, which does not "
                        "carry over the signals the launcher ignored before qemu started";
    package_fixture package;
    package.plain("flash.bin", openssl_encrypt("flash image") + trailer);
    const fs::path shell = package.root() / "shell";
    write_file(shell, signal_state_shell, 0755);
    const std::string launcher =
        "perl -e " +
        shell_quote("use POSIX; $SIG{PIPE} = $SIG{HUP} = 'IGNORE'; "
                    "sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGUSR1)) or die; exec @ARGV or die");
    const run_result direct = run_shell(launcher + " " + shell_quote(shell.string()) + " -c x");
    sandbox_options options;
    options.before = "mount --bind " + shell_quote(shell.string()) + " /bin/sh";
    options.wrapper = launcher;

    const run_result run = package.run(options);

    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // SIGUSR1 is 10, so bit 9; SIGHUP (1) and SIGPIPE (13) are bits 0 and 12.
    ASSERT_EQ(direct.out.substr(0, 25), "SigBlk: 0000000000000200\n") << direct.out;
    ASSERT_GE(run.out.size(), direct.out.size());
    EXPECT_EQ(run.out.substr(run.out.size() - direct.out.size()), direct.out) << run.out;
}

// The front end that reads the tool's output is killed by the device preparation: the scripts
// write into /dev/null instead of a pipe with no reader, and both run to their end.
TEST(hand_over, scripts_outlive_a_front_end_that_read_the_output_and_was_killed)
{
    package_fixture package;
    package.script("setup/check", "echo check; echo check >&2; touch /mnt/ramdisk/check_ran");
    package.script("setup/patch", "echo patch; echo patch >&2; touch /mnt/ramdisk/patch_ran");
    package.plain("flash.bin", openssl_encrypt("flash image") + trailer);
    sandbox_options options;
    options.before = "cp /bin/cat /mnt/.sandbox/upgrade.cgi";
    options.wrapper = "bash -c " +
                      shell_quote("exec > >(exec /mnt/.sandbox/upgrade.cgi >/dev/null) 2>&1; "
                                  "exec \"$@\"") +
                      " launcher";

    const run_result run = package.run(options);

    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(package.result("check_ran"), "");
    EXPECT_EQ(package.result("patch_ran"), "");
}

// Captured into one file, each file's cipher library lines stand right before its own
// "Decrypt fail" line, and "Can't open" where it happened.
TEST(upgrade_run, captured_output_keeps_the_order_in_which_lines_happen)
{
    package_fixture package;
    package.plain("setup/a/bad", never_encrypted);
    package.plain("setup/b/bad", never_encrypted);
    package.plain("flash.bin", never_encrypted + trailer);
    sandbox_options options;
    options.args = {"-d"};
    options.before = "mkdir -m 000 /mnt/ramdisk/setup/locked";
    options.wrapper = "setpriv --bounding-set=-dac_override,-dac_read_search -- bash -c " +
                      shell_quote("exec \"$@\" >/mnt/ramdisk/all.log 2>&1") + " capture";

    const run_result run = package.run(options);

    EXPECT_EQ(run.status, 1) << run.out << run.err;
    std::istringstream log(package.result("all.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    int decrypt_fails = 0;
    bool cannot_open = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("Can't open /mnt/ramdisk/setup/locked", 0) == 0)
            cannot_open = true;
        if (lines[i].rfind("Decrypt fail ", 0) != 0)
            continue;
        ++decrypt_fails;
        ASSERT_GT(i, 0U) << package.result("all.log");
        EXPECT_NE(lines[i - 1].find("bad decrypt"), std::string::npos) << package.result("all.log");
    }
    EXPECT_EQ(decrypt_fails, 3) << package.result("all.log");
    EXPECT_TRUE(cannot_open) << package.result("all.log");
}

} // namespace
