// The walk over the setup directory, in the sandbox, on trees encrypted by `openssl enc`.
#include "test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace test_support;

namespace
{

PRINT_CASES_BY_NAME

enum class kind { encrypted, plain, directory, symlink, hard_link, fifo };

// One thing to create below the RAM disk before the run; build() makes each one in list order, so
// a later entry can rely on an earlier one.
struct entry {
    std::string path; // below the RAM disk
    kind type;
    // For a directory this is an octal mode string, so "000" becomes mode 0 through std::stoi with
    // base 8, and an empty string keeps the mode create_directories gave; a fifo does not use it.
    std::string data; // plain text; a link's target
};

// A path below the RAM disk and the exact bytes package.result() must give back for it after the
// run.
struct expectation {
    std::string path;
    std::string content;
};

// One walk scenario: the tree to build, what each listed file must hold afterwards, what may be
// printed and the status the tool must end with.
struct tree_case {
    const char *name;
    std::vector<entry> entries;
    std::vector<expectation> expected;
    std::string out; // expected on standard output; "" when nothing may be printed
    std::string err; // expected on standard error; "" when nothing may be printed
    // Passed straight to sandbox_options; only the unreadable_directory case sets it, and there
    // the 000 directory is expected to fail to open.
    bool drop_dac = false;
    int status = 0; // with -d: 1 when the hand-over would be refused
};

// Order matters: unreadable_directory writes setup/locked/inner before setup/locked is changed to
// mode 000, and a hard link's target must already exist when the link is made.
void build(package_fixture &package, const std::vector<entry> &entries)
{
    for (const entry &e : entries) {
        const fs::path path = package.ramdisk() / e.path;
        // Parents are made for every kind, so a nested member, a link or a fifo in a fresh
        // directory has somewhere to go.
        fs::create_directories(path.parent_path());
        switch (e.type) {
        // e.data is the plain text; the cases that expect such a member left alone compare it with
        // openssl_encrypt of that text.
        case kind::encrypted:
            package.encrypted(e.path, e.data);
            break;
        // Written as given, so e.data may already be ciphertext with a trailer, as for the
        // flash.bin of links_out_of_the_package.
        case kind::plain:
            package.plain(e.path, e.data);
            break;
        case kind::directory:
            fs::create_directories(path);
            // The mode is applied after creation and after any earlier entries were written
            // inside, which is what lets a locked directory still hold a member.
            if (!e.data.empty())
                chmod(path.c_str(), static_cast<mode_t>(std::stoi(e.data, nullptr, 8)));
            break;
        // The target is stored as written, relative or absolute, and nothing checks that it
        // exists; the dangling cases rely on that.
        case kind::symlink:
            fs::create_symlink(e.data, path);
            break;
        // Unlike a symlink, the target is taken relative to the RAM disk and must exist already.
        case kind::hard_link:
            fs::create_hard_link(package.ramdisk() / e.data, path);
            break;
        // Made with no writer; opening a fifo for reading blocks until one appears, and the case
        // expects this entry skipped with a message instead.
        case kind::fifo:
            mkfifo(path.c_str(), 0644);
            break;
        }
    }
}

class package_tree : public ::testing::TestWithParam<tree_case>
{
};

// Every case runs with -d, so no script is handed over to and the status reflects only what the
// walk and the flash image left.
TEST_P(package_tree, is_decrypted_in_place_as_the_device_expects)
{
    const tree_case &c = GetParam();
    package_fixture package;
    build(package, c.entries);
    // Cases that build no flash.bin get one that decrypts, so a flash image failure cannot change
    // the status or output the case expects.
    if (!fs::exists(package.ramdisk() / "flash.bin"))
        package.plain("flash.bin", openssl_encrypt("flash image") + "TRAILER8");
    sandbox_options options;
    options.args = {"-d"};
    options.drop_dac = c.drop_dac;

    const run_result run = package.run(options);

    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    for (const expectation &e : c.expected)
        EXPECT_TRUE(package.result(e.path) == e.content) << e.path << ": " << package.result(e.path);
    expect_printed(run.out, c.out);
    expect_printed(run.err, c.err);
}

// Each name is 200 bytes, within the usual 255-byte limit for one name, so only the path as a
// whole grows long.
const std::string long_name(200, 'n');
// 6 + 200 + 4 * 201 = 1010 bytes; with "/mnt/ramdisk/" (13) and "/member" (7) the member's path is
// 1030 bytes, past 1024, while the 1000-byte prefix plus "/ok" gives 1016 and is still decrypted.
const std::string deep_directory =
    "setup/" + long_name + "/" + long_name + "/" + long_name + "/" + long_name + "/" + long_name;

// install_directory_not_entered and plain_member_names_deeper_are_decrypted together show that the
// names left alone are only left alone directly in setup; one directory down the same names are
// decrypted.
INSTANTIATE_TEST_SUITE_P(
    cases, package_tree,
    ::testing::Values(
        tree_case{"only_plain_members",
                  {{"setup/install", kind::encrypted, "i"},
                   {"setup/release-list", kind::encrypted, "r"},
                   {"setup/sign.sf", kind::encrypted, "s"},
                   {"setup/manifest.mf", kind::encrypted, "m"}},
                  {{"setup/install", openssl_encrypt("i")},
                   {"setup/release-list", openssl_encrypt("r")},
                   {"setup/sign.sf", openssl_encrypt("s")},
                   {"setup/manifest.mf", openssl_encrypt("m")}},
                  "",
                  ""},
        tree_case{
            "install_directory_not_entered",
            {{"setup/install/inner", kind::encrypted, "inner"}, {"setup/other", kind::encrypted, "other"}},
            {{"setup/install/inner", openssl_encrypt("inner")}, {"setup/other", "other"}},
            "",
            ""},
        tree_case{"plain_member_names_deeper_are_decrypted",
                  {{"setup/sub/sign.sf", kind::encrypted, "nested signature"},
                   {"setup/sub/install/x", kind::encrypted, "nested install"}},
                  {{"setup/sub/sign.sf", "nested signature"}, {"setup/sub/install/x", "nested install"}},
                  "",
                  ""},
        tree_case{"flash_bin_in_setup_has_no_trailer",
                  {{"setup/flash.bin", kind::encrypted, "whole ciphertext"}},
                  {{"setup/flash.bin", "whole ciphertext"}},
                  "",
                  ""},
        tree_case{"links_to_a_file_and_a_directory_inside",
                  {{"setup/data", kind::encrypted, "data"},
                   {"setup/a_link", kind::symlink, "data"},
                   {"setup/dir/file", kind::encrypted, "file"},
                   {"setup/a_dir_link", kind::symlink, "dir"}},
                  {{"setup/data", "data"}, {"setup/dir/file", "file"}},
                  "",
                  ""},
        tree_case{"link_cycles",
                  {{"setup/loop", kind::symlink, "."},
                   {"setup/a/b", kind::symlink, ".."},
                   {"setup/a/file", kind::encrypted, "file"}},
                  {{"setup/a/file", "file"}},
                  "",
                  ""},
        tree_case{"links_out_of_the_package",
                  {{"outside.bin", kind::encrypted, "outside"},
                   {"setup/out", kind::symlink, "../outside.bin"},
                   {"setup/system", kind::symlink, "/etc"},
                   {"flash.bin", kind::plain, openssl_encrypt("flash image") + "TRAILER8"},
                   {"setup/flash", kind::symlink, "/mnt/ramdisk/flash.bin"}},
                  {{"outside.bin", openssl_encrypt("outside")}, {"flash.bin", "flash image"}},
                  "Link leads out of the package, left alone: /mnt/ramdisk/setup/out\n",
                  "",
                  false,
                  0},
        tree_case{
            "two_hard_links_to_one_member",
            {{"setup/first", kind::encrypted, "shared"}, {"setup/second", kind::hard_link, "setup/first"}},
            {{"setup/first", "shared"}, {"setup/second", "shared"}},
            "",
            ""},
        tree_case{"fifo_is_not_opened",
                  {{"setup/pipe", kind::fifo, ""}, {"setup/data", kind::encrypted, "data"}},
                  {{"setup/data", "data"}},
                  "Not a regular file, left alone: /mnt/ramdisk/setup/pipe\n",
                  "",
                  false,
                  0},
        tree_case{"path_of_1024_bytes_or_more",
                  {{deep_directory + "/member", kind::encrypted, "deep"},
                   {deep_directory.substr(0, 1000) + "/ok", kind::encrypted, "shallower"}},
                  {{deep_directory + "/member", openssl_encrypt("deep")},
                   {deep_directory.substr(0, 1000) + "/ok", "shallower"}},
                  "Path too long, left alone: /mnt/ramdisk/" + deep_directory + "/member\n",
                  "",
                  false,
                  1},
        tree_case{"empty_subdirectory_is_walked_silently",
                  {{"setup/empty", kind::directory, ""}, {"setup/data", kind::encrypted, "data"}},
                  {{"setup/data", "data"}},
                  "",
                  ""},
        tree_case{"unreadable_directory",
                  {{"setup/locked/inner", kind::encrypted, "inner"},
                   {"setup/locked", kind::directory, "000"},
                   {"setup/data", kind::encrypted, "data"}},
                  {{"setup/data", "data"}},
                  "",
                  "Can't open /mnt/ramdisk/setup/locked\n",
                  true,
                  1},
        tree_case{"dangling_install_link",
                  {{"setup/install", kind::symlink, "nowhere"}, {"setup/data", kind::encrypted, "data"}},
                  {{"setup/data", "data"}},
                  "Unable to stat file: /mnt/ramdisk/setup/install\n",
                  "",
                  false,
                  0},
        tree_case{"dangling_link",
                  {{"setup/dangling", kind::symlink, "nowhere"}, {"setup/data", kind::encrypted, "data"}},
                  {{"setup/data", "data"}},
                  "Unable to stat file: /mnt/ramdisk/setup/dangling\n",
                  "",
                  false,
                  0},
        // Its status is read through the link first, wherever the link points.
        tree_case{
            "dangling_link_out_by_an_absolute_path",
            {{"setup/gone", kind::symlink, "/mnt/nowhere/gone"}, {"setup/data", kind::encrypted, "data"}},
            {{"setup/data", "data"}},
            "Unable to stat file: /mnt/ramdisk/setup/gone\n",
            "",
            false,
            0},
        tree_case{"dangling_link_out_by_a_relative_path",
                  {{"setup/gone", kind::symlink, "../gone.bin"}, {"setup/data", kind::encrypted, "data"}},
                  {{"setup/data", "data"}},
                  "Unable to stat file: /mnt/ramdisk/setup/gone\n",
                  "",
                  false,
                  0}),
    [](const auto &info) { return std::string(info.param.name); });

// Without -d the run still hands over once setup can't be opened; the shell then can't find
// setup/check, and 127 is the shell's not-found status.
TEST(tree_walk, missing_setup_directory_still_decrypts_the_flash_image_and_hands_over)
{
    package_fixture package;
    // Removed after the fixture is made, so the tool meets a RAM disk with no setup directory at
    // all.
    fs::remove_all(package.ramdisk() / "setup");
    package.plain("flash.bin", openssl_encrypt("flash image") + "TRAILER8");

    const run_result run = package.run();

    EXPECT_NE(run.err.find("Can't open /mnt/ramdisk/setup\n"), std::string::npos) << run.err;
    EXPECT_EQ(package.result("flash.bin"), "flash image");
    EXPECT_EQ(run.status, 127) << "the shell cannot find the check script";
    EXPECT_NE(run.err.find("/mnt/ramdisk/setup/check: not found"), std::string::npos) << run.err;
}

// A run without -d: patch calls a tool from the decrypted nested tree and prints the decrypted
// flash image, so the output shows both were ready before the hand-over.
TEST(tree_walk, full_run_executes_the_decrypted_nested_package)
{
    package_fixture package;
    package.script("setup/check", "cat /mnt/ramdisk/setup/app/etc/version; exit 0");
    package.script("setup/patch",
                   "/mnt/ramdisk/setup/app/bin/tool; echo \"flash: $(cat /mnt/ramdisk/flash.bin)\"");
    package.encrypted("setup/app/etc/version", "version 5.2\n");
    package.script("setup/app/bin/tool", "echo nested tool ran");
    package.encrypted("setup/app/lib/big", random_bytes(1536 * 1024, 5));
    package.plain("setup/release-list", "release list\n");
    package.plain("flash.bin", openssl_encrypt("image") + "TRAILER8");

    const run_result run = package.run();

    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // check's line comes first, then patch's two lines, and patch's last command succeeds, which
    // gives the status 0 above.
    EXPECT_EQ(run.out, "version 5.2\nnested tool ran\nflash: image\n");
    // 1536 * 1024 bytes is one and a half MiB, larger than the 1 MiB image of one_chunk_exactly;
    // the test relies on random_bytes giving the same bytes for the same arguments.
    EXPECT_TRUE(package.result("setup/app/lib/big") == random_bytes(1536 * 1024, 5));
    // Stored as plain text and returned unchanged: release-list is one of the names directly in
    // setup that are not decrypted, as only_plain_members shows.
    EXPECT_EQ(package.result("setup/release-list"), "release list\n");
}

} // namespace
