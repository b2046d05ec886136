// The device tool's whole run, in the sandbox, on packages encrypted by `openssl enc`.
#include "test_support.h"

#include <gtest/gtest.h>

using namespace test_support;

namespace
{

PRINT_CASES_BY_NAME

constexpr const char trailer[] = "TRAILER8";

// A package whose scripts say what they did and end with the given statuses.
void add_scripts(package_fixture &package, int check_status = 0, int patch_status = 0)
{
    package.script("setup/check", "echo check ran; exit " + std::to_string(check_status));
    package.script("setup/patch", "echo patch ran; exit " + std::to_string(patch_status));
}

// Default options apart from the tool's arguments.
sandbox_options with_args(std::vector<std::string> args)
{
    sandbox_options options;
    options.args = std::move(args);
    return options;
}

// -d decrypts setup and flash.bin and stops before check and patch; no "ran" anywhere in the
// output shows neither script started.
TEST(upgrade_run, d_decrypts_everything_and_runs_no_script)
{
    package_fixture package;
    add_scripts(package);
    package.encrypted("setup/data", "payload\n");
    package.plain("flash.bin", openssl_encrypt("flash image") + trailer);

    const run_result run = package.run(with_args({"-d"}));

    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("ran"), std::string::npos) << run.out;
    EXPECT_EQ(package.result("setup/data"), "payload\n");
    // The script comes back as its full text, the shebang line plus the body add_scripts gave.
    EXPECT_EQ(package.result("setup/check"), "#!/bin/sh\necho check ran; exit 0\n");
    EXPECT_EQ(package.result("flash.bin"), "flash image");
}

struct argument_case {
    const char *name;
    std::vector<std::string> args;
};

class arguments_other_than_d : public ::testing::TestWithParam<argument_case>
{
};

// Only a lone "-d" as the first argument skips the hand-over; "-D", "--d", "-d" in second place
// and a --help that is not exactly the first argument all run the scripts.
TEST_P(arguments_other_than_d, still_hand_over_to_the_scripts)
{
    package_fixture package;
    add_scripts(package, 0, 7);
    package.encrypted("setup/data", "payload\n");

    const run_result run = package.run(with_args(GetParam().args));

    // 7 is patch's exit status from add_scripts, so the tool ends with the status of the
    // hand-over.
    EXPECT_EQ(run.status, 7) << run.out << run.err;
    EXPECT_NE(run.out.find("check ran\npatch ran\n"), std::string::npos) << run.out;
    EXPECT_EQ(package.result("setup/data"), "payload\n");
}

INSTANTIATE_TEST_SUITE_P(cases, arguments_other_than_d,
                         ::testing::Values(argument_case{"none", {}}, argument_case{"upper_case_D", {"-D"}},
                                           argument_case{"two_dashes", {"--d"}},
                                           argument_case{"d_second", {"x", "-d"}},
                                           argument_case{"help_second", {"x", "--help"}},
                                           argument_case{"help_with_more", {"--help=all"}}),
                         [](const auto &info) { return std::string(info.param.name); });

// printed is a prefix the standard output must start with.
struct information_case {
    const char *name;
    std::vector<std::string> args;
    std::string printed;
};

class information_request : public ::testing::TestWithParam<information_case>
{
};

// --help and --version print and end, with a status no run gives, before the camera is quieted:
// the RAM disk stays byte for byte as it was, no init script runs, nothing is remounted.
TEST_P(information_request, touches_nothing)
{
    package_fixture package;
    add_scripts(package);
    package.encrypted("setup/data", "payload\n");
    package.plain("flash.bin", openssl_encrypt("flash image") + trailer);
    package.plain("flash.pkg", "the package file\n");
    const fs::path init_dir = package.root() / "init.d";
    const fs::path called = package.root() / "init_script_called";
    // The recorder appends its arguments to init_script_called, so any init script call the tool
    // makes leaves that file behind.
    write_file(init_dir / "recorder", "#!/bin/sh\necho \"$@\" >> " + called.string() + "\n", 0755);
    sandbox_options options = with_args(GetParam().args);
    options.init_dir = init_dir.string();
    // Run after the tool: the RAM disk's mount options must not show the grown size, proving no
    // remount happened.
    options.after = "findmnt -n -o OPTIONS /mnt/ramdisk > " + (package.root() / "mount_after").string();

    const run_result run = package.run(options);

    EXPECT_EQ(run.status, 64) << run.out << run.err;
    // rfind with position 0 returning 0 is a starts-with check on the output.
    EXPECT_EQ(run.out.rfind(GetParam().printed, 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(fs::exists(called)) << read_file(called);
    EXPECT_EQ(read_file(package.root() / "mount_after").find("size=2097152k"), std::string::npos);
    // Walks the whole RAM disk, directories too, and requires each entry to still be there and
    // each regular file to read back byte for byte as package.result() gives it.
    std::size_t compared = 0;
    for (const auto &entry : fs::recursive_directory_iterator(package.ramdisk())) {
        const fs::path relative = fs::relative(entry.path(), package.ramdisk());
        ASSERT_TRUE(fs::exists(package.out() / relative)) << relative;
        if (entry.is_regular_file()) {
            EXPECT_EQ(package.result(relative), read_file(entry.path())) << relative;
            ++compared;
        }
    }
    // Five regular files were put in: check and patch, setup/data, flash.bin and flash.pkg; a
    // different count means the walk above saw something added or missing.
    EXPECT_EQ(compared, 5u);
}

INSTANTIATE_TEST_SUITE_P(
    cases, information_request,
    ::testing::Values(information_case{"help", {"--help"}, "Usage: upgrade_tool [-d]\n"},
                      information_case{"version", {"--version"},
                                       "upgrade_tool " UPGRADE_TEST_PROJECT_VERSION "\n"},
                      information_case{"help_before_d", {"--help", "-d"}, "Usage: upgrade_tool [-d]\n"}),
    [](const auto &info) { return std::string(info.param.name); });

struct script_case {
    const char *name;
    int check_status;
    int patch_status;
    int expected_status;
    bool patch_runs;
};

class hand_over : public ::testing::TestWithParam<script_case>
{
};

// check_fails shows a nonzero check ends the run with check's status and patch never starts;
// otherwise patch's status is the result.
TEST_P(hand_over, ends_with_the_scripts_status)
{
    const script_case &c = GetParam();
    package_fixture package;
    add_scripts(package, c.check_status, c.patch_status);

    const run_result run = package.run();

    EXPECT_EQ(run.status, c.expected_status) << run.out << run.err;
    EXPECT_NE(run.out.find("check ran"), std::string::npos);
    EXPECT_EQ(run.out.find("patch ran") != std::string::npos, c.patch_runs) << run.out;
}

INSTANTIATE_TEST_SUITE_P(cases, hand_over,
                         ::testing::Values(script_case{"both_succeed", 0, 0, 0, true},
                                           script_case{"patch_fails", 0, 4, 4, true},
                                           script_case{"check_fails", 5, 0, 5, false}),
                         [](const auto &info) { return std::string(info.param.name); });

struct flash_case {
    const char *name;
    // Bytes of plain text; the size also seeds random_bytes, so each case gets its own content.
    std::size_t plain_size;
    bool verifier_installed;
    const char *verifier_mode; // "" for an executable verifier
};

class flash_image : public ::testing::TestWithParam<flash_case>
{
};

// Without the verifier the image ends in an 8-byte trailer that is cut off; with it, all of
// the image is ciphertext.
TEST_P(flash_image, is_decrypted_in_place_with_the_trailer_rule)
{
    const flash_case &c = GetParam();
    package_fixture package;
    add_scripts(package);
    const std::string plain = random_bytes(c.plain_size, static_cast<unsigned>(c.plain_size));
    package.plain("flash.bin", openssl_encrypt(plain) + (c.verifier_installed ? "" : trailer));
    sandbox_options options = with_args({"-d"});
    options.verify_pkg = c.verifier_installed;
    options.verify_pkg_mode = c.verifier_mode;

    const run_result run = package.run(options);

    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    const std::string result = package.result("flash.bin");
    // The size is compared first so that a trailer left on or cut too far shows as a plain length
    // difference before the byte comparison.
    EXPECT_EQ(result.size(), plain.size());
    EXPECT_TRUE(result == plain);
}

// 3 * 1024 * 1024 + 5 is 3145733 bytes, past three 1 MiB chunks and ending mid-block; 4096 + 3 is
// 4099; size 0 gives ciphertext that is one block of padding and must come out as an empty file.
INSTANTIATE_TEST_SUITE_P(
    cases, flash_image,
    ::testing::Values(flash_case{"trailer_without_verifier", 3 * 1024 * 1024 + 5, false, ""},
                      flash_case{"no_trailer_with_verifier", 3 * 1024 * 1024 + 5, true, ""},
                      // Its existence alone counts, not whether it runs.
                      flash_case{"no_trailer_with_a_verifier_that_cannot_run", 4096 + 3, true, "644"},
                      flash_case{"one_chunk_exactly", 1024 * 1024, false, ""},
                      flash_case{"one_block_of_padding_becomes_empty", 0, false, ""},
                      flash_case{"one_block_of_padding_with_verifier", 0, true, ""}),
    [](const auto &info) { return std::string(info.param.name); });

// A member that does not decrypt, with a fragment expected on each output stream.
struct failing_case {
    const char *name;
    const char *member;
    std::string content;
    const char *out;      // expected on standard output, or ""
    const char *err;      // expected on standard error, or ""
    const char *before;   // set-up inside the sandbox, or ""
    bool stops_hand_over; // left ciphertext: nothing may run, status 1
};

class failing_file : public ::testing::TestWithParam<failing_case>
{
};

// A file that does not decrypt is reported, left byte for byte as it was, and the run goes on.
// One left ciphertext, whatever the reason, stops the hand-over; an empty member does not.
TEST_P(failing_file, is_reported_and_left_unchanged)
{
    const failing_case &c = GetParam();
    package_fixture package;
    // patch exits with 6, so status 6 proves the hand-over still ran after a failure that does not
    // stop it.
    add_scripts(package, 0, 6);
    package.plain(c.member, c.content);
    package.encrypted("setup/zz_after", "decrypted\n");
    sandbox_options options;
    options.before = c.before;

    const run_result run = package.run(options);

    EXPECT_EQ(package.result(c.member), c.content);
    // An empty expectation matches anything here, since find("") returns 0; the empty and
    // not_writable cases expect nothing on standard error.
    EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    EXPECT_EQ(package.result("setup/zz_after"), "decrypted\n");
    if (c.stops_hand_over) {
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_EQ(run.out.find("ran"), std::string::npos) << run.out;
        const std::string refusal =
            "No hand-over: /mnt/ramdisk/" + std::string(c.member) + " did not decrypt\n";
        // The refusal must be the last line printed; std::min keeps substr's start in range when
        // the output is shorter than the refusal.
        EXPECT_EQ(run.out.substr(run.out.size() - std::min(run.out.size(), refusal.size())), refusal)
            << run.out;
    } else {
        EXPECT_EQ(run.status, 6) << run.out << run.err;
        EXPECT_NE(run.out.find("check ran\npatch ran\n"), std::string::npos) << run.out;
    }
}

// "abc" breaks the block length; an empty member fails at mmap with EINVAL (22) for a zero length;
// a read-only bind mount makes the open fail with EROFS (30); an 8-byte flash.bin is all trailer
// and leaves no ciphertext.
INSTANTIATE_TEST_SUITE_P(
    cases, failing_file,
    ::testing::Values(
        failing_case{"bad_length", "setup/data", openssl_encrypt("some content") + "abc",
                     "Decrypt fail /mnt/ramdisk/setup/data\n", "wrong final block length", "", true},
        failing_case{"bad_padding", "setup/data", openssl_encrypt(std::string(47, 'p') + '\0', true),
                     "Decrypt fail /mnt/ramdisk/setup/data\n", "bad decrypt", "", true},
        failing_case{"never_encrypted", "setup/data", never_encrypted,
                     "Decrypt fail /mnt/ramdisk/setup/data\n", "bad decrypt", "", true},
        failing_case{"never_encrypted_large", "setup/data", random_bytes(3 * 1024 * 1024, 11),
                     "Decrypt fail /mnt/ramdisk/setup/data\n", "bad decrypt", "", true},
        failing_case{"empty", "setup/data", "",
                     "Mmap file fail /mnt/ramdisk/setup/data (22:Invalid argument)\n", "", "", false},
        failing_case{"not_writable", "setup/data", openssl_encrypt("locked"),
                     "Open file fail /mnt/ramdisk/setup/data (30:Read-only file system)\n", "",
                     "mount --bind /mnt/ramdisk/setup/data /mnt/ramdisk/setup/data && "
                     "mount -o remount,bind,ro /mnt/ramdisk/setup/data",
                     true},
        failing_case{"flash_image_not_longer_than_trailer", "flash.bin", "12345678",
                     "Decrypt fail /mnt/ramdisk/flash.bin\n", "wrong final block length", "", true},
        failing_case{"flash_image_never_encrypted", "flash.bin", never_encrypted + trailer,
                     "Decrypt fail /mnt/ramdisk/flash.bin\n", "bad decrypt", "", true}),
    [](const auto &info) { return std::string(info.param.name); });

// With -d, one member left encrypted still lets flash.bin decrypt, and the exit status 1 is how
// the failure shows.
TEST(upgrade_run, d_ends_with_1_when_a_file_is_left_encrypted)
{
    package_fixture package;
    add_scripts(package);
    package.plain("setup/data", never_encrypted);
    package.plain("flash.bin", openssl_encrypt("image") + trailer);

    const run_result run = package.run(with_args({"-d"}));

    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(run.out, "Decrypt fail /mnt/ramdisk/setup/data\n");
    EXPECT_EQ(package.result("flash.bin"), "image");
}

// The camera is quiet before the RAM disk grows, and the setup directory is done before the
// flash image: the failures are reported in that order.
TEST(upgrade_run, prepares_before_the_remount_and_decrypts_the_setup_directory_before_the_flash_image)
{
    package_fixture package;
    package.plain("setup/bad_one", never_encrypted);
    package.plain("setup/sub/bad_two", never_encrypted);
    package.plain("flash.bin", never_encrypted + trailer);
    const fs::path init_dir = package.root() / "init.d";
    // Runs when the tool calls its init scripts and records the RAM disk's mount options at that
    // moment: it must still be rw and not yet at the grown size.
    write_file(init_dir / "recorder",
               "#!/bin/sh\nfindmnt -n -o OPTIONS /mnt/ramdisk > " + (package.root() / "at_stop").string() +
                   "\n",
               0755);
    sandbox_options options = with_args({"-d"});
    options.init_dir = init_dir.string();

    const run_result run = package.run(options);

    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const auto flash = run.out.find("Decrypt fail /mnt/ramdisk/flash.bin\n");
    const auto one = run.out.find("Decrypt fail /mnt/ramdisk/setup/bad_one\n");
    const auto two = run.out.find("Decrypt fail /mnt/ramdisk/setup/sub/bad_two\n");
    ASSERT_NE(flash, std::string::npos) << run.out;
    ASSERT_NE(one, std::string::npos) << run.out;
    ASSERT_NE(two, std::string::npos) << run.out;
    // Both setup failures must be printed before the flash.bin failure, the order the comment
    // above the test requires.
    EXPECT_LT(one, flash);
    EXPECT_LT(two, flash);
    const std::string at_stop = read_file(package.root() / "at_stop");
    EXPECT_NE(at_stop.find("rw"), std::string::npos) << at_stop;
    EXPECT_EQ(at_stop.find("size=2097152k"), std::string::npos) << at_stop;
}

TEST(upgrade_run, keeps_inode_permissions_and_links_of_every_file)
{
    package_fixture package;
    add_scripts(package);
    package.encrypted("setup/data", random_bytes(2 * 1024 * 1024, 3), 0640);
    package.plain("flash.bin", openssl_encrypt("image") + trailer);
    // %n %i %a %h %U print name, inode number, octal mode, link count and owner, so matching
    // before and after lines mean each file was rewritten in place.
    const std::string stat_line = "stat -c '%n %i %a %h %U' /mnt/ramdisk/setup/check /mnt/ramdisk/setup/data "
                                  "/mnt/ramdisk/flash.bin > " +
                                  package.root().string();
    sandbox_options options = with_args({"-d"});
    options.before = stat_line + "/before";
    options.after = stat_line + "/after";

    const run_result run = package.run(options);

    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(read_file(package.root() / "after"), read_file(package.root() / "before"));
    // Keeps two empty or failed stat outputs from counting as a match.
    EXPECT_NE(read_file(package.root() / "after").find("setup/data"), std::string::npos);
    EXPECT_EQ(package.result("flash.bin"), "image");
}

// Under strace the tool's guard ends it with 255 and prints nothing, after the remount (the mount
// shows the grown size) but before any decryption, and flash.pkg no longer reads back.
TEST(upgrade_run, traced_run_stops_after_the_remount_with_nothing_decrypted)
{
    package_fixture package;
    add_scripts(package);
    package.encrypted("setup/data", "payload\n");
    package.plain("flash.bin", openssl_encrypt("image") + trailer);
    package.plain("flash.pkg", "package file");
    const std::string data_before = read_file(package.ramdisk() / "setup/data");
    const std::string flash_before = read_file(package.ramdisk() / "flash.bin");
    sandbox_options options;
    options.wrapper = "strace -f -o /dev/null";
    options.after = "findmnt -n -o OPTIONS /mnt/ramdisk > " + package.root().string() + "/mount";

    const run_result run = package.run(options);

    EXPECT_EQ(run.status, 255) << run.out << run.err;
    EXPECT_EQ(run.out + run.err, "") << "a failed guard says nothing";
    EXPECT_EQ(package.result("setup/data"), data_before);
    EXPECT_EQ(package.result("flash.bin"), flash_before);
    EXPECT_EQ(package.result("flash.pkg"), "<missing>");
    EXPECT_NE(read_file(package.root() / "mount").find("size=2097152k"), std::string::npos);
}

// /bin/sh is replaced by a bind-mounted file that is not executable, so exec fails with EACCES
// (13) and the tool ends with 127, after setup/data was already decrypted.
TEST(upgrade_run, hand_over_shell_that_cannot_start_is_a_failure)
{
    package_fixture package;
    add_scripts(package);
    package.encrypted("setup/data", "payload\n");
    sandbox_options options;
    options.before =
        "printf 'not a program' > /mnt/.sandbox/no_shell && mount --bind /mnt/.sandbox/no_shell /bin/sh";

    const run_result run = package.run(options);

    EXPECT_EQ(run.status, 127) << run.out << run.err;
    EXPECT_NE(run.out.find("Exec fail /bin/sh (13:Permission denied)\n"), std::string::npos) << run.out;
    EXPECT_EQ(package.result("setup/data"), "payload\n");
}

} // namespace
