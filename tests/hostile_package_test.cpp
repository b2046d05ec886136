// Packages and launchers that are out to break the device tool, in the sandbox: nothing outside
// the package is touched, nothing is lost, and no failure passes for success.
#include "test_support.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>

using namespace test_support;

namespace
{

PRINT_CASES_BY_NAME

constexpr const char trailer[] = "TRAILER8";
const bool tool_is_32_bit = sizeof(void *) == 4;

// What a file held before the run and must hold after it. Paths are below the fixture's root,
// where --after lines copy what lies outside the RAM disk ("@ROOT@" stands for the root).
struct expectation {
    std::string path;
    std::string content;
};

struct hostile_case {
    const char *name;
    std::function<void(package_fixture &)> build;
    std::string before;
    std::string after;
    std::vector<std::string> args;
    std::string wrapper;
    std::vector<expectation> expected;
    std::string out; // a line expected on standard output, or "" when nothing may be printed
    std::string err; // the same for standard error
    int status;
};

std::string with_root(std::string line, const fs::path &root)
{
    for (std::size_t at; (at = line.find("@ROOT@")) != std::string::npos;)
        line.replace(at, 6, root.string());
    return line;
}

// A sparse member of SIZE bytes of hole plus that last block; the after line keeps its size and
// last block, then removes it so that the copy back stays small.
std::string sparse_member(const std::string &path, const std::string &hole_size)
{
    return "truncate -s " + hole_size + " " + path + " && cat @ROOT@/last_block >> " + path;
}

std::string keep_sparse_member(const std::string &path)
{
    return "{ stat -c %s " + path + "; tail -c 16 " + path +
           " | od -An -tx1; } > @ROOT@/sparse_after; rm -f " + path;
}

std::string expected_sparse(long long size)
{
    std::string hex;
    const std::string block = padding_after_zeros();
    char digits[4];
    for (unsigned char byte : block) {
        std::snprintf(digits, sizeof digits, " %02x", byte);
        hex += digits;
    }
    return std::to_string(size) + "\n" + hex + "\n";
}

void base_package(package_fixture &package)
{
    package.encrypted("setup/zz_after", "decrypted after\n");
    package.plain("flash.bin", openssl_encrypt("flash image") + trailer);
    write_file(package.root() / "last_block", padding_after_zeros());
}

const std::vector<expectation> base_decrypted = {{"out/setup/zz_after", "decrypted after\n"},
                                                 {"out/flash.bin", "flash image"}};

std::vector<expectation> plus(std::vector<expectation> more,
                              const std::vector<expectation> &base = base_decrypted)
{
    more.insert(more.end(), base.begin(), base.end());
    return more;
}

// A launcher that starts the tool in the RAM disk with file open as a high descriptor.
std::string launcher_in_the_ram_disk(const std::string &file)
{
    return "bash -c 'cd /mnt/ramdisk && exec 1500<" + file + " && exec \"$@\"' launcher";
}

class hostile_package : public ::testing::TestWithParam<hostile_case>
{
};

TEST_P(hostile_package, touches_nothing_outside_loses_nothing_and_reports_every_failure)
{
    const hostile_case &c = GetParam();
    package_fixture package;
    base_package(package);
    c.build(package);
    sandbox_options options;
    options.args = c.args;
    options.before = with_root(c.before, package.root());
    options.after = with_root(c.after, package.root());
    options.wrapper = c.wrapper;

    const run_result run = package.run(options);

    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    for (const expectation &e : c.expected) {
        const std::string content = read_file(package.root() / e.path);
        EXPECT_TRUE(content == e.content) << e.path << ": " << content;
    }
    expect_printed(run.out, c.out);
    expect_printed(run.err, c.err);
}

const std::string outside_victim = "cp @ROOT@/victim /mnt/victim";
const std::string keep_victim = "cp /mnt/victim @ROOT@/victim_after";

// clang-format off
const hostile_case hostile_cases[] = {
    {"flash_image_is_a_link_out",
     [](package_fixture &p) {
         write_file(p.root() / "victim", openssl_encrypt("outside") + trailer);
         fs::remove(p.ramdisk() / "flash.bin");
         fs::create_symlink("/mnt/victim", p.ramdisk() / "flash.bin");
     },
     outside_victim, keep_victim, {"-d"}, "",
     {{"victim_after", openssl_encrypt("outside") + trailer}, {"out/setup/zz_after", "decrypted after\n"}},
     "Open file fail /mnt/ramdisk/flash.bin (40:Too many levels of symbolic links)\n", "", 1},
    {"setup_directory_is_a_link",
     [](package_fixture &p) {
         fs::remove_all(p.ramdisk() / "setup");
         p.encrypted("elsewhere/data", "elsewhere");
         fs::create_symlink("elsewhere", p.ramdisk() / "setup");
     },
     "", "", {"-d"}, "",
     {{"out/elsewhere/data", openssl_encrypt("elsewhere")}, {"out/flash.bin", "flash image"}},
     "", "Can't open /mnt/ramdisk/setup\n", 1},
    {"setup_directory_links_to_the_root",
     [](package_fixture &p) {
         write_file(p.root() / "victim", openssl_encrypt("outside"));
         fs::remove_all(p.ramdisk() / "setup");
         fs::create_symlink("/", p.ramdisk() / "setup");
     },
     outside_victim + " && cp @ROOT@/victim /mnt/ramdisk/member", keep_victim, {"-d"}, "",
     {{"victim_after", openssl_encrypt("outside")}, {"out/member", openssl_encrypt("outside")},
      {"out/flash.bin", "flash image"}},
     "", "Can't open /mnt/ramdisk/setup\n", 1},
    // The walk decrypts the file as a member; the flash image, the same file, is not done again.
    {"flash_image_is_a_hard_link_to_a_member",
     [](package_fixture &p) {
         fs::remove(p.ramdisk() / "flash.bin");
         p.encrypted("setup/image", "one file, two names");
         fs::create_hard_link(p.ramdisk() / "setup/image", p.ramdisk() / "flash.bin");
     },
     "", "", {"-d"}, "",
     {{"out/setup/image", "one file, two names"}, {"out/flash.bin", "one file, two names"},
      {"out/setup/zz_after", "decrypted after\n"}},
     "", "", 0},
    {"plain_members_through_other_names",
     [](package_fixture &p) {
         p.encrypted("setup/sign.sf", "signature");
         fs::create_symlink("sign.sf", p.ramdisk() / "setup/signature_link");
         p.encrypted("setup/manifest.mf", "manifest");
         fs::create_directories(p.ramdisk() / "setup/deeper");
         fs::create_symlink("../manifest.mf", p.ramdisk() / "setup/deeper/manifest_link");
         p.encrypted("setup/release-list", "releases");
         fs::create_hard_link(p.ramdisk() / "setup/release-list", p.ramdisk() / "setup/releases");
         p.encrypted("setup/install/bin/installer", "installer");
         fs::create_hard_link(p.ramdisk() / "setup/install/bin/installer", p.ramdisk() / "setup/deeper/installer");
         fs::create_symlink("install", p.ramdisk() / "setup/install_link");
     },
     "", "", {"-d"}, "",
     plus({{"out/setup/sign.sf", openssl_encrypt("signature")},
           {"out/setup/manifest.mf", openssl_encrypt("manifest")},
           {"out/setup/release-list", openssl_encrypt("releases")},
           {"out/setup/install/bin/installer", openssl_encrypt("installer")}}),
     "", "", 0},
    // A 32-bit process cannot map it whole; a 64-bit one cannot fill its holes in a 2 GiB RAM disk.
    {"member_of_4_gib_or_more", [](package_fixture &) {},
     sparse_member("/mnt/ramdisk/setup/huge", "4G"), keep_sparse_member("/mnt/ramdisk/setup/huge"), {"-d"}, "",
     plus({{"sparse_after", expected_sparse((4LL << 30) + 16)}}),
     tool_is_32_bit ? "Mmap file fail /mnt/ramdisk/setup/huge (75:Value too large for defined data type)\n"
                    : "Fallocate fail /mnt/ramdisk/setup/huge (28:No space left on device)\n",
     "", 1},
    // Without the reservation the writes into the holes end the tool with SIGBUS half-way.
    {"sparse_member_whose_holes_do_not_fit", [](package_fixture &) {},
     "fallocate -l 2000M /mnt/ramdisk/filler && " + sparse_member("/mnt/ramdisk/setup/sparse", "64M"),
     "rm -f /mnt/ramdisk/filler && " + keep_sparse_member("/mnt/ramdisk/setup/sparse"), {"-d"}, "",
     plus({{"sparse_after", expected_sparse((64LL << 20) + 16)}}),
     "Fallocate fail /mnt/ramdisk/setup/sparse (28:No space left on device)\n", "", 1},
    // No package file may become standard output or error: the library's lines would land in it.
    {"standard_output_and_error_closed",
     [](package_fixture &p) { p.plain("setup/never_encrypted", never_encrypted); },
     "", "", {"-d"}, "bash -c 'exec \"$@\" >&- 2>&-' closer",
     plus({{"out/setup/never_encrypted", never_encrypted}}),
     "", "", 1},
    // The reader of the tool's output is gone before it writes: the run still hands over.
    {"output_into_a_broken_pipe",
     [](package_fixture &p) {
         p.plain("setup/empty", ""); // a failure to report that does not stop the hand-over
         p.script("setup/check", "touch /mnt/ramdisk/check_ran");
         p.script("setup/patch", "touch /mnt/ramdisk/patch_ran");
     },
     "", "", {},
     "perl -e " + shell_quote("pipe(my $r, my $w) or die; close $r; open(STDOUT, '>&', $w) or die; "
                              "open(STDERR, '>&', $w) or die; exec @ARGV or die"),
     plus({{"out/check_ran", ""}, {"out/patch_ran", ""}}),
     "", "", 0},
    // Judged before it is opened: a reader blocked on the FIFO is never released.
    {"flash_image_is_a_fifo_with_a_blocked_reader",
     [](package_fixture &p) { fs::remove(p.ramdisk() / "flash.bin"); },
     "mkfifo /mnt/ramdisk/flash.bin && { cat /mnt/ramdisk/flash.bin >/dev/null; touch /mnt/released; } &",
     "sleep 0.3; [ ! -e /mnt/released ] || touch @ROOT@/released", {"-d"}, "",
     {{"released", "<missing>"}, {"out/setup/zz_after", "decrypted after\n"}},
     "Not a regular file, left alone: /mnt/ramdisk/flash.bin\n", "", 1},
    // A plain member's name that is a link is skipped; what it points at is decrypted by its own name.
    {"plain_member_names_that_are_links",
     [](package_fixture &p) {
         p.encrypted("setup/lib/a.so", "library");
         fs::create_symlink("lib/a.so", p.ramdisk() / "setup/sign.sf");
         fs::create_symlink(".", p.ramdisk() / "setup/install");
     },
     "", "", {"-d"}, "",
     plus({{"out/setup/lib/a.so", "library"}}),
     "", "", 0},
    // The record of install/ holds two descriptors whatever its depth.
    {"deep_install_under_a_small_descriptor_limit",
     [](package_fixture &p) {
         std::string deep = "setup/install";
         for (int level = 0; level < 60; ++level)
             deep += "/d";
         p.encrypted(deep + "/plain", "stays encrypted");
         fs::create_hard_link(p.ramdisk() / (deep + "/plain"), p.ramdisk() / "setup/second_name");
     },
     "", "", {"-d"}, "bash -c 'ulimit -n 32 && exec \"$@\"' limited",
     plus({{"out/setup/second_name", openssl_encrypt("stays encrypted")}}),
     "", "", 0},
    // A record that cannot be completed trusts no link and no second name.
    {"plain_member_record_incomplete",
     [](package_fixture &p) {
         p.encrypted("setup/install/locked/plain", "stays encrypted");
         fs::create_hard_link(p.ramdisk() / "setup/install/locked/plain", p.ramdisk() / "setup/second_name");
     },
     "chmod 000 /mnt/ramdisk/setup/install/locked", "", {"-d"},
     "setpriv --bounding-set=-dac_override,-dac_read_search --",
     plus({{"out/setup/second_name", openssl_encrypt("stays encrypted")}}),
     "Plain members not all recorded, left alone: /mnt/ramdisk/setup/second_name\n", "", 1},
    // The walk's levels live on the heap: a deep tree needs no deep stack.
    {"deep_tree_under_a_small_stack",
     [](package_fixture &p) {
         std::string deep = "setup";
         for (int level = 0; level < 500; ++level)
             deep += "/d";
         p.encrypted(deep + "/f", "at the bottom");
     },
     "", "", {"-d"}, "env QEMU_STACK_SIZE=262144 bash -c 'ulimit -s 256 && exec \"$@\"' small_stack",
     plus({{"out/setup" + [] { std::string d; for (int i = 0; i < 500; ++i) d += "/d"; return d; }() + "/f",
            "at the bottom"}}),
     "", "", 0},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(cases, hostile_package, ::testing::ValuesIn(hostile_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The kernel the test command makes the tool see (UPGRADE_SANDBOX_KERNEL), or the machine's.
bool emulated_kernel_older_than(int major, int minor)
{
    const char *const version = std::getenv("UPGRADE_SANDBOX_KERNEL");
    int emulated_major = 0, emulated_minor = 0;
    if (version == nullptr || std::sscanf(version, "%d.%d", &emulated_major, &emulated_minor) != 2)
        return false;
    return emulated_major < major || (emulated_major == major && emulated_minor < minor);
}

struct sparse_case {
    const char *name;
    std::string filler; // what the rest of the RAM disk is filled with, for at most 2 GiB in all
    std::string shape;  // shell line that makes the member's holes harder to see, or ""
    bool needs_true_seek_hole;
};

class sparse_member_that_does_not_fit : public ::testing::TestWithParam<sparse_case>
{
};

// Its holes are reserved before anything is written, whatever the kernel offers for that: the
// member is left as it was, the rest of the run goes on, and the ciphertext is never installed.
TEST_P(sparse_member_that_does_not_fit, is_left_unchanged_and_stops_the_hand_over)
{
    const sparse_case &c = GetParam();
    // Blocks preallocated past the end hide holes from the block count; only a true SEEK_HOLE
    // (tmpfs from Linux 3.8) finds them, and no older kernel can preallocate on tmpfs at all.
    if (c.needs_true_seek_hole && emulated_kernel_older_than(3, 8))
        GTEST_SKIP() << "preallocation past the end is not possible on tmpfs before Linux 3.5, and "
                        "not visible to SEEK_HOLE before 3.8";
    package_fixture package;
    base_package(package);
    package.script("setup/check", "exit 0");
    package.script("setup/patch", "touch /mnt/ramdisk/patch_ran");
    const std::string member = "/mnt/ramdisk/setup/sparse";
    sandbox_options options;
    options.before = with_root("fallocate -l " + c.filler + " /mnt/ramdisk/filler && " +
                                   sparse_member(member, "64M") + (c.shape.empty() ? "" : " && " + c.shape),
                               package.root());
    options.after = with_root("rm -f /mnt/ramdisk/filler && " + keep_sparse_member(member), package.root());

    const run_result run = package.run(options);

    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(run.out, "Fallocate fail " + member + " (28:No space left on device)\nNo hand-over: " + member +
                           " did not decrypt\n");
    EXPECT_EQ(read_file(package.root() / "sparse_after"), expected_sparse((64LL << 20) + 16));
    EXPECT_EQ(package.result("setup/zz_after"), "decrypted after\n");
    EXPECT_EQ(package.result("patch_ran"), "<missing>");
}

INSTANTIATE_TEST_SUITE_P(
    cases, sparse_member_that_does_not_fit,
    ::testing::Values(
        sparse_case{"holes_only", "2000M", "", false},
        sparse_case{"blocks_preallocated_past_its_end", "1900M",
                    "fallocate --keep-size -o $((64 * 1024 * 1024 + 16)) -l 120M /mnt/ramdisk/setup/sparse",
                    true}),
    [](const auto &info) { return std::string(info.param.name); });

// The companion holds nothing of the launcher's, and is gone before the tool returns: the
// launcher can unmount the RAM disk it started the tool in at once.
TEST(guard_companion, is_gone_when_the_tool_returns)
{
    package_fixture package;
    base_package(package);
    sandbox_options options;
    options.args = {"-d"};
    options.wrapper = launcher_in_the_ram_disk("/mnt/ramdisk/flash.bin");
    options.after = "cd / && umount /mnt/ramdisk && echo unmounted > " + (package.root() / "umount").string();

    const run_result run = package.run(options);

    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(read_file(package.root() / "umount"), "unmounted\n");
}

TEST(guard_companion, is_gone_before_the_hand_over)
{
    package_fixture package;
    base_package(package);
    // The companion was the tool's child: the shell that replaced the tool would be its parent.
    package.script("setup/check", "ps -o pid= --ppid $PPID | grep -vw $$ | grep -c . ; exit 0");
    package.script("setup/patch", "exit 0");

    const run_result run = package.run();

    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "0\n");
}

// The flash image as a large package carries it: mib MiB of zeros, encrypted, with its trailer,
// made in the sandbox; a test's package holds scripts that mark when they run, and one member.
const std::string image_path = "/mnt/ramdisk/flash.bin";

std::string zeros_image_line(int mib)
{
    return "head -c " + std::to_string(mib) + "M /dev/zero | openssl enc -aes-256-cbc -K " +
           build_key().key_hex + " -iv " + build_key().iv_hex + " > " + image_path + " && printf " + trailer +
           " >> " + image_path;
}

// Judged where it lies, then removed: its size and whether it is all zeros, into the file at.
std::string keep_image_line(const fs::path &at)
{
    return "{ stat -c %s " + image_path + "; cmp -s -n $(stat -c %s " + image_path + ") " + image_path +
           " /dev/zero && echo zeros; } > " + at.string() + "; rm -f " + image_path;
}

std::string decrypted_zeros(int mib)
{
    return std::to_string(mib * 1024LL * 1024) + "\nzeros\n";
}

void marking_package(package_fixture &package)
{
    package.encrypted("setup/data", "payload\n");
    package.script("setup/check", "touch /mnt/ramdisk/check_ran");
    package.script("setup/patch", "touch /mnt/ramdisk/patch_ran");
}

// Large enough that decrypting the image takes seconds, natively and under the emulator.
const int seconds_of_decryption_mib = tool_is_32_bit ? 96 : 1536;

struct launcher_case {
    const char *name;
    std::string wrapper; // what the tool runs under
    std::string beside;  // started in the sandbox first, running beside the tool
    int image_mib;
};

class sound_run_launched : public ::testing::TestWithParam<launcher_case>
{
};

// The guard judges no process by how soon it runs: a sound run ends 0 with the hand-over however
// the launcher schedules the tool and its companion, and whatever identity it gives them.
TEST_P(sound_run_launched, ends_with_the_hand_over)
{
    const launcher_case &c = GetParam();
    package_fixture package;
    marking_package(package);
    sandbox_options options;
    options.wrapper = c.wrapper;
    options.before = zeros_image_line(c.image_mib) + (c.beside.empty() ? "" : "; " + c.beside);
    // The loops beside it end with the sandbox.
    options.after = keep_image_line(package.root() / "image");

    const run_result run = package.run(options);

    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out + run.err, "");
    EXPECT_EQ(package.result("check_ran"), "");
    EXPECT_EQ(package.result("patch_ran"), "");
    EXPECT_EQ(package.result("setup/data"), "payload\n");
    EXPECT_EQ(read_file(package.root() / "image"), decrypted_zeros(c.image_mib));
}

const std::string busy_loops_on_cpu_0 =
    "for i in 1 2; do taskset -c 0 sh -c 'while :; do :; done' >/dev/null 2>&1 & done";

INSTANTIATE_TEST_SUITE_P(
    cases, sound_run_launched,
    ::testing::Values(
        // A real-time launcher on a single-core camera: the tool, and the companion it forks,
        // inherit SCHED_FIFO, and the companion does not run again until the decryption ends.
        launcher_case{"real_time_fifo_on_one_cpu", "taskset -c 0 chrt -f 10", "", seconds_of_decryption_mib},
        // A busy camera: the tool and its companion at the lowest priority, two busy loops on
        // their CPU.
        launcher_case{"nice_19_beside_busy_loops_on_its_cpu", "taskset -c 0 nice -n 19", busy_loops_on_cpu_0,
                      1},
        // The status files run past 4 KiB: 700 groups just so here, 2000 far past it anywhere.
        launcher_case{"700_supplementary_groups", "setpriv --groups $(seq -s, 1 700) --", "", 1},
        launcher_case{"2000_supplementary_groups", "setpriv --groups $(seq -s, 1 2000) --", "", 1}),
    [](const auto &info) { return std::string(info.param.name); });

// Root can freeze the companion, and then it watches no more; a tracer that attaches after that
// and lets the tool run on, as strace -p does, is still seen by the tool's own looks: it
// finishes the image it is writing and ends as the companion would have ended it, with no
// hand-over.
TEST(guard_companion, frozen_leaves_a_tracer_to_the_tools_own_looks_which_end_the_run_after_the_file)
{
    freezer_group freezer;
    if (freezer.dir().empty())
        GTEST_SKIP() << "no freezer cgroup can be made on this machine (neither cgroup v1's freezer "
                        "nor cgroup v2 at /sys/fs/cgroup)";
    package_fixture package;
    marking_package(package);
    sandbox_options options;
    // Once the tool maps the image: its child, the companion, frozen, then strace attached.
    options.before = zeros_image_line(seconds_of_decryption_mib) +
                     "; ( for i in $(seq 1 20000); do "
                     "    for maps in /proc/[0-9]*/maps; do "
                     "      grep -qs " +
                     image_path +
                     " $maps || continue; "
                     "      pid=${maps#/proc/}; pid=${pid%/maps}; companion=$(pgrep -P $pid); " +
                     freezer.freeze_line("$companion") +
                     " && exec strace -p $pid -o /dev/null; "
                     "    done; sleep 0.002; "
                     "  done ) >/dev/null 2>&1 &";
    options.after = freezer.thaw_line() + "; " + keep_image_line(package.root() / "image");

    const run_result run = package.run(options);

    EXPECT_EQ(run.status, 128 + 9) << run.out << run.err;
    EXPECT_EQ(run.out, "") << "the tool says nothing";
    EXPECT_EQ(package.result("check_ran"), "<missing>");
    EXPECT_EQ(package.result("patch_ran"), "<missing>");
    EXPECT_EQ(package.result("setup/data"), "payload\n");
    EXPECT_EQ(read_file(package.root() / "image"), decrypted_zeros(seconds_of_decryption_mib))
        << "the image being written is whole";
}

// The scripts start as the launcher would start them: its core-file limit, SIGPIPE not ignored.
TEST(hand_over, gives_the_scripts_the_launchers_core_limit_and_sigpipe_default)
{
    package_fixture package;
    base_package(package);
    package.script("setup/check", "awk '/Max core file size/ {print $5}' /proc/$$/limits; ignored=$(awk "
                                  "'/^SigIgn/ {print $2}' /proc/$$/status); "
                                  "echo sigpipe ignored: $(( 0x$ignored >> 12 & 1 ))");
    package.script("setup/patch", "exit 0");
    sandbox_options options;
    options.wrapper = "bash -c 'ulimit -c 1234 && exec \"$@\"' launcher";

    const run_result run = package.run(options);

    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, std::to_string(1234 * 1024) + "\nsigpipe ignored: 0\n");
}

// A tracer that attaches while a large flash image is being decrypted gets the tool killed
// before the hand-over; the companion then holds no descriptor but the standard three, and
// stands in the root directory.
TEST(guard_companion, kills_the_tool_when_a_tracer_attaches_during_the_decryption)
{
    if (tool_is_32_bit)
        GTEST_SKIP() << "strace attaches to the emulator, not to the tool";
    package_fixture package;
    package.script("setup/check", "echo check ran");
    package.script("setup/patch", "echo patch ran");
    const fs::path root = package.root();
    sandbox_options options;
    options.wrapper = launcher_in_the_ram_disk("/mnt/ramdisk/setup/check");
    options.before = "head -c 1536M /dev/zero | openssl enc -aes-256-cbc -K " + build_key().key_hex +
                     " -iv " + build_key().iv_hex +
                     " > /mnt/ramdisk/flash.bin && printf TRAILER8 >> /mnt/ramdisk/flash.bin; "
                     "( for i in $(seq 1 20000); do "
                     "    for maps in /proc/[0-9]*/maps; do "
                     "      grep -qs /mnt/ramdisk/flash.bin $maps || continue; "
                     "      pid=${maps#/proc/}; pid=${pid%/maps}; companion=$(pgrep -P $pid); "
                     // A companion forked a moment ago may not have been scheduled yet.
                     "      for j in $(seq 1 2000); do "
                     "        [ \"$(readlink /proc/$companion/cwd)\" = / ] && break; sleep 0.001; "
                     "      done; "
                     "      grep 'Max core file size' /proc/$pid/limits | awk '{print $5}' > " +
                     (root / "core_limit").string() + "; readlink /proc/$companion/cwd > " +
                     (root / "companion_cwd").string() + "; ls /proc/$companion/fd > " +
                     (root / "companion_fds").string() +
                     "; exec strace -p $pid -o /dev/null; "
                     "    done; sleep 0.002; "
                     "  done ) >/dev/null 2>&1 &";
    options.after = "rm -f /mnt/ramdisk/flash.bin";

    const run_result run = package.run(options);

    EXPECT_EQ(run.status, 128 + 9) << run.out << run.err;
    EXPECT_EQ(run.out.find("ran"), std::string::npos) << run.out;
    EXPECT_EQ(read_file(root / "core_limit"), "0\n") << "no core file while the key exists";
    EXPECT_EQ(read_file(root / "companion_cwd"), "/\n");
    EXPECT_EQ(read_file(root / "companion_fds"), "0\n1\n2\n");
}

} // namespace
