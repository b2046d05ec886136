// An in-place run builds the new package beside the old one and swaps it in whole: stopped at any
// moment (SIGKILL, SIGTERM, a second run, a full file system, a kernel without RENAME_EXCHANGE),
// SETUP_DIR and FLASH_IMAGE are each wholly the old or wholly the new package. Only between the
// two swaps is the tree new and the image old. A hidden copy that SIGKILL left is named by the
// next run and never used.
#include "package_tool_support.h"

#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

using namespace package_tool_support;

namespace
{

PRINT_CASES_BY_NAME

constexpr char trailer_hex[] = "5452414c4c455238";
constexpr char trailer_text[] = "TRALLER8"; // the same 8 bytes
constexpr char leftover_warning[] = "left by an in-place run that was cut (SIGKILL or a loss of power)";

// A plain package tree in place, for encrypt, and what each file holds.
struct swapped_tree {
    package_fixture fixture;
    fs::path setup = fixture.ramdisk() / "setup";
    fs::path flash = fixture.ramdisk() / "flash.bin";
    std::map<std::string, std::string> plain; // below the RAM disk

    swapped_tree()
    {
        plain["setup/check"] = "#!/bin/sh\nexit 0\n";
        plain["setup/patch"] = "#!/bin/sh\nexit 0\n";
        plain["setup/app/data"] = "data\n";
        plain["setup/big"] = random_bytes(3 * 1024 * 1024 + 5, 51);
        plain["flash.bin"] = random_bytes(1024 * 1024 + 3, 52);
        for (const auto &[name, content] : plain)
            write_file(fixture.ramdisk() / name, content,
                       name.find("check") != std::string::npos || name.find("patch") != std::string::npos
                           ? 0755
                           : 0644);
    }

    std::string operands() const { return " " + setup.string() + " " + flash.string(); }
    std::string encrypt() const
    {
        return std::string("encrypt --in-place") + key_option + "--trailer " + trailer_hex + operands();
    }
    std::string setup_listing() const { return tree_listing(setup); }
    std::string flash_content() const { return read_file(flash); }
    // The tree as encrypt leaves it: every file encrypted exactly once, nothing cut.
    void expect_new_tree() const
    {
        for (const auto &[name, content] : plain) {
            if (name != "flash.bin") {
                EXPECT_TRUE(openssl_decrypt(fixture.ramdisk() / name) == content) << name;
            }
        }
    }
    void expect_new_image() const
    {
        EXPECT_TRUE(openssl_decrypt(flash, 8) == plain.at("flash.bin"));
        const std::string image = read_file(flash);
        EXPECT_EQ(image.substr(image.size() - 8), trailer_text);
    }
    // The hidden copies beside the package.
    std::vector<std::string> hidden() const
    {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(fixture.ramdisk()))
            if (entry.path().filename().string().rfind(".package_tool", 0) == 0)
                names.push_back(entry.path().string());
        return names;
    }
};

enum class state { old, fresh };

struct moment_case {
    const char *name;
    std::string plan; // the fault library's plan that stops the run there
    int status;
    state tree;
    state image;
    bool leftover; // a hidden copy stays, and the next run names it
    std::string message;
};

class package_tool_swap_moment : public ::testing::TestWithParam<moment_case>
{
};

TEST_P(package_tool_swap_moment, leaves_each_name_wholly_old_or_new)
{
    SKIP_WITHOUT_FAULT_LIBRARY();
    const moment_case &c = GetParam();
    swapped_tree tree;
    const std::string setup_before = tree.setup_listing();
    const std::string flash_before = tree.flash_content();

    const run_result run = package_tool_with_fault(c.plan, tree.encrypt());

    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    if (c.tree == state::old) {
        EXPECT_EQ(tree.setup_listing(), setup_before) << "the old tree, byte for byte";
    } else {
        tree.expect_new_tree();
    }
    if (c.image == state::old) {
        EXPECT_TRUE(tree.flash_content() == flash_before) << "the old image";
    } else {
        tree.expect_new_image();
    }
    EXPECT_EQ(!tree.hidden().empty(), c.leftover) << run.err;
    if (!c.leftover)
        return;
    // The next run over the same parent names what was left, and never uses it.
    const run_result next = package_tool(tree.encrypt());
    EXPECT_NE(next.err.find("package_tool: warning: " + tree.hidden().front() + ": " + leftover_warning),
              std::string::npos)
        << next.err;
    if (c.tree == state::old && c.image == state::old) {
        EXPECT_EQ(next.status, 0) << next.err;
        tree.expect_new_tree();
        tree.expect_new_image();
    }
}

// clang-format off
const moment_case moment_cases[] = {
    // In big's second chunk: the new copy is half built beside the old package.
    {"sigkill_during_the_build", "signal9@big#2", 128 + SIGKILL, state::old, state::old, true, ""},
    {"sigterm_during_the_build", "term@big#2", 128 + SIGTERM, state::old, state::old, false,
     "interrupted by SIGTERM after"},
    // Right after the tree's swap, before the image's: the one window where they differ.
    {"sigkill_between_the_swaps", "renamed_signal9@ramdisk/setup#1", 128 + SIGKILL, state::fresh, state::old, true, ""},
    {"sigterm_between_the_swaps", "renamed_signal15@ramdisk/setup#1", 128 + SIGTERM, state::fresh, state::fresh, false,
     "the new package is in place"},
    // The old copies' removal: the old image goes first.
    {"sigkill_during_the_removal", "removed_signal9@.package_tool-in-place#1", 128 + SIGKILL, state::fresh,
     state::fresh, true, ""},
    {"sigterm_during_the_removal", "removed_signal15@.package_tool-in-place#1", 128 + SIGTERM, state::fresh,
     state::fresh, false, "removing the old copy, a second signal stops that"},
    // A second signal stops the removal: the old tree stays, hidden, and is named.
    {"two_sigterms_during_the_removal", "removed_signal15@.package_tool-in-place#0", 128 + SIGTERM, state::fresh,
     state::fresh, true, "a second signal stopped the removal of the old copy: it stays as "},
    // The image's swap fails: the tree is swapped back, the package is as it was.
    {"the_image_swap_fails", "renameat2@ramdisk/flash.bin", 1, state::old, state::old, false,
     "cannot swap the new image in: Input/output error"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(cases, package_tool_swap_moment, ::testing::ValuesIn(moment_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Two runs at once: the second is refused at once, and every file is encrypted exactly once.
TEST(package_tool_swap, refuses_a_second_run_at_once)
{
    SKIP_WITHOUT_FAULT_LIBRARY();
    swapped_tree tree;
    const std::string first =
        "env UPGRADE_FAULT=pause@big#1 LD_PRELOAD=" + fault_library + " " + tool + " " + tree.encrypt();
    // The second starts once the first holds the lock (its flock is in /proc/locks, which shows
    // the directory's inode); the first then pauses in big, the lock held.
    const std::string first_has_begun = "for i in $(seq 400); do grep -q \":$(stat -c %i " +
                                        shell_quote(tree.fixture.ramdisk().string()) +
                                        ") \" /proc/locks && break; sleep 0.05; done; ";
    const run_result run = run_shell(first + " & first=$!; " + first_has_begun + tool + " " + tree.encrypt() +
                                     "; echo second $?; wait $first; echo first $?");

    EXPECT_NE(run.out.find("second 2\n"), std::string::npos) << run.out << run.err;
    EXPECT_NE(run.out.find("first 0\n"), std::string::npos) << run.out << run.err;
    EXPECT_NE(run.err.find("another run is working on " + tree.fixture.ramdisk().string()), std::string::npos)
        << run.err;
    tree.expect_new_tree();
    tree.expect_new_image();
}

// Where the file system has no locks, two runs could not be kept apart: refused before writing.
TEST(package_tool_swap, refuses_a_file_system_without_locks)
{
    SKIP_WITHOUT_FAULT_LIBRARY();
    swapped_tree tree;
    const std::string before = tree_listing(tree.fixture.ramdisk());

    const run_result run = package_tool_with_fault("flock@ramdisk", tree.encrypt());

    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("has no locks (ENOLCK): two runs there could not be kept apart; nothing written"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(tree_listing(tree.fixture.ramdisk()), before);
}

// A run killed, the package moved elsewhere and run again: the old package was never touched, so
// no file is encrypted twice or cut.
TEST(package_tool_swap, a_tree_killed_moved_and_run_again_is_encrypted_once)
{
    SKIP_WITHOUT_FAULT_LIBRARY();
    swapped_tree tree;
    ASSERT_EQ(package_tool_with_fault("signal9@big#2", tree.encrypt()).status, 128 + SIGKILL);
    const fs::path moved = tree.fixture.root() / "moved";
    fs::create_directories(moved);
    fs::rename(tree.setup, moved / "setup");
    fs::rename(tree.flash, moved / "flash.bin");

    const run_result run =
        package_tool(std::string("encrypt --in-place") + key_option + "--trailer " + trailer_hex + " " +
                     (moved / "setup").string() + " " + (moved / "flash.bin").string());

    ASSERT_EQ(run.status, 0) << run.err;
    for (const auto &[name, content] : tree.plain)
        EXPECT_TRUE(openssl_decrypt(moved / name, name == "flash.bin" ? 8 : 0) == content) << name;
}

// Where the kernel has no RENAME_EXCHANGE (3.14), the image replaces the old one by a rename and
// the tree is moved aside, then the new one moved in.
TEST(package_tool_swap, works_without_rename_exchange)
{
#ifndef UPGRADE_TEST_OLD_KERNEL_LAUNCHER
    GTEST_SKIP() << "the old-kernel launcher is built natively only";
#else
    swapped_tree tree;
    const run_result run =
        run_shell(std::string(UPGRADE_TEST_OLD_KERNEL_LAUNCHER) + " 3.14 " + tool + " " + tree.encrypt());

    ASSERT_EQ(run.status, 0) << run.out << run.err;
    tree.expect_new_tree();
    tree.expect_new_image();
    EXPECT_TRUE(tree.hidden().empty());
#endif
}

// A release tree with read-only directories, swapped by the ordinary user who owns it: the new
// tree keeps every mode, and the old copy is made writable only to be removed.
TEST(package_tool_swap, swaps_a_read_only_tree_as_its_owner)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "running as another user needs root";
    swapped_tree tree;
    // What the user needs, in a directory of the test's own that the user may reach.
    const fs::path own = tree.fixture.root() / "user";
    fs::create_directories(own);
    const fs::path key = own / "product.key";
    fs::copy_file(UPGRADE_TEST_KEY_FILE, key);
    const fs::path copied_tool = copy_for_another_user(tool, own);
    for (const auto &entry : fs::recursive_directory_iterator(tree.fixture.root()))
        ASSERT_EQ(lchown(entry.path().c_str(), 65534, 65534), 0);
    for (const fs::path &directory : {tree.setup / "app", tree.setup})
        ASSERT_EQ(chmod(directory.c_str(), 0555), 0);
    ASSERT_EQ(chmod((tree.setup / "app/data").c_str(), 0444), 0);
    ASSERT_EQ(chmod(tree.fixture.root().c_str(), 0755), 0);
    const run_result run = run_shell("setpriv --reuid=nobody --regid=nogroup --clear-groups " +
                                     copied_tool.string() + " encrypt --in-place --key " + key.string() +
                                     " --trailer " + trailer_hex + tree.operands());

    if (run.status == 126 || run.err.find("Permission denied") != std::string::npos)
        GTEST_SKIP() << "the test's directory cannot be reached by another user here: " << run.err;
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(permission_bits(tree.setup), 0555u);
    EXPECT_EQ(permission_bits(tree.setup / "app"), 0555u);
    EXPECT_EQ(permission_bits(tree.setup / "app/data"), 0444u);
    tree.expect_new_tree();
    EXPECT_TRUE(tree.hidden().empty());
}

// FIFOs and device nodes are made again in the new tree, with their modes and device numbers.
TEST(package_tool_swap, keeps_a_fifo_and_a_device_node)
{
    swapped_tree tree;
    ASSERT_EQ(mkfifo((tree.setup / "app/fifo").c_str(), 0640), 0);
    const bool may_make_devices =
        mknod((tree.setup / "app/null").c_str(), S_IFCHR | 0620, makedev(1, 3)) == 0 &&
        chmod((tree.setup / "app/null").c_str(), 0620) == 0;

    const run_result run = package_tool(tree.encrypt());

    ASSERT_EQ(run.status, 0) << run.err;
    struct stat st {
    };
    ASSERT_EQ(lstat((tree.setup / "app/fifo").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode, S_IFIFO | 0640u);
    if (may_make_devices) {
        ASSERT_EQ(lstat((tree.setup / "app/null").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode, S_IFCHR | 0620u);
        EXPECT_EQ(st.st_rdev, makedev(1, 3));
    }
    tree.expect_new_tree();
}

struct refusal_case {
    const char *name;
    // Sets the tree up; returns the operands of the command that must refuse.
    std::function<std::string(swapped_tree &)> operands;
    std::string message;
};

class package_tool_swap_refusal : public ::testing::TestWithParam<refusal_case>
{
};

// What cannot be swapped is refused, status 2, pointing at --output, and nothing is written.
TEST_P(package_tool_swap_refusal, writes_nothing)
{
    const refusal_case &c = GetParam();
    swapped_tree tree;
    const std::string arguments = c.operands(tree);
    const std::string before = tree_listing(tree.fixture.root());

    const run_result run =
        run_shell("cd " + shell_quote(tree.setup.string()) + " && " + tool + " encrypt --in-place" +
                  key_option + "--trailer " + trailer_hex + " " + arguments);

    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--output DIR writes the new package elsewhere; nothing written"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(tree_listing(tree.fixture.root()), before);
}

// clang-format off
const refusal_case refusal_cases[] = {
    {"setup_dir_a_link",
     [](swapped_tree &t) {
         fs::create_symlink(t.setup, t.fixture.root() / "link");
         return (t.fixture.root() / "link").string() + " " + t.flash.string();
     },
     "is a link"},
    {"setup_dir_dot", [](swapped_tree &t) { return ". " + t.flash.string(); }, "names no entry of a parent"},
    {"setup_dir_dot_dot", [](swapped_tree &t) { return "app/.. " + t.flash.string(); }, "names no entry of a parent"},
    {"flash_image_a_link",
     [](swapped_tree &t) {
         fs::create_symlink(t.flash, t.fixture.root() / "flash_link");
         return t.setup.string() + " " + (t.fixture.root() / "flash_link").string();
     },
     "is a link"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(cases, package_tool_swap_refusal, ::testing::ValuesIn(refusal_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A mount point cannot be swapped (a tmpfs over SETUP_DIR in a private mount namespace); nor can
// a copy be made where there is no room for it (a small tmpfs holding the package).
TEST(package_tool_swap, refuses_a_mount_point_and_a_copy_without_room)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    swapped_tree tree;
    const fs::path small = tree.fixture.root() / "small";
    fs::create_directories(small);
    const std::string encrypt = tool + " encrypt --in-place" + key_option + "--trailer " + trailer_hex;
    const std::string line =
        "mount -t tmpfs -o size=1M mounted " + tree.setup.string() + " && " + encrypt + tree.operands() +
        "; echo mounted $?; umount " + tree.setup.string() + " && mount -t tmpfs -o size=5M small " +
        small.string() + " && cp -a " + tree.fixture.ramdisk().string() + "/. " + small.string() + " && " +
        encrypt + " " + (small / "setup").string() + " " + (small / "flash.bin").string() +
        "; echo small $?; cmp -s " + (small / "setup/big").string() + " " + (tree.setup / "big").string() +
        " && echo big unchanged; ls -A " + small.string();

    const run_result run = run_shell("unshare -m sh -c " + shell_quote(line));

    EXPECT_NE(run.out.find("mounted 2\n"), std::string::npos) << run.out << run.err;
    EXPECT_NE(run.err.find("is a mount point"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("small 2\n"), std::string::npos) << run.out << run.err;
    EXPECT_NE(run.err.find("no room in " + small.string() + ": the new copy needs "), std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("big unchanged\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(".package_tool"), std::string::npos) << "nothing left beside the package";
}

} // namespace
