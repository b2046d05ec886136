// The package tool's status and what it refuses to touch: every reported line makes the status
// 1 in every command, links never count, special files are never waited on, a flash image link
// is never written through, and the key file is never written.
#include "package_tool_support.h"

#include <array>
#include <gtest/gtest.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace package_tool_support;

namespace
{

PRINT_CASES_BY_NAME

const std::array<std::string, 3> commands = {"encrypt", "decrypt", "verify"};

// A small package that the command handles without a fault: plain for encrypt, encrypted by
// openssl for the others. Returns its setup directory.
fs::path good_tree(package_fixture &package, const std::string &command)
{
    for (const char *member : {"setup/check", "setup/patch", "setup/app/ok"}) {
        const std::string content = std::string("content of ") + member + "\n";
        if (command == "encrypt")
            package.plain(member, content, 0755);
        else
            package.encrypted(member, content, 0755);
    }
    package.plain("setup/release-list", "camera-fw 1\n");
    return package.ramdisk() / "setup";
}

struct status_case {
    const char *name;
    void (*make)(const fs::path &setup); // adds what the row is about
    std::string fault;                   // fault library plan, or empty
    std::string reason;                  // part of the line about a file below the setup path
    int status;
};

class package_tool_status : public ::testing::TestWithParam<status_case>
{
};

// The tool's status follows the reporting module's count in every command.
TEST_P(package_tool_status, follows_every_reported_line)
{
    const status_case &c = GetParam();
    for (const std::string &command : commands) {
        package_fixture package;
        const fs::path setup = good_tree(package, command);
        c.make(setup);
        // decrypt judges the tree first and writes nothing when a member would fail, and encrypt
        // nothing whose hand-over would fail: with --keep-going and --allow-failing they go on
        // to the walk, whose failure is the row's.
        const std::string arguments = command +
                                      (command == "decrypt"   ? " --in-place --keep-going"
                                       : command == "encrypt" ? " --in-place --allow-failing"
                                                              : "") +
                                      key_option + setup.string();

        // A special file must never block the tool: timeout only ends a hang, it asserts nothing.
        const run_result run = c.fault.empty() ? run_shell("timeout 60 " + tool + " " + arguments)
                                               : package_tool_with_fault(c.fault, arguments);

        EXPECT_EQ(run.status, c.status) << command << "\n" << run.out << run.err;
        // Standard output carries only what was asked for: none of these asks for any.
        EXPECT_EQ(run.out, "") << command;
        if (!c.reason.empty()) {
            EXPECT_TRUE(has_file_problem(run.err, setup.string() + "/", c.reason))
                << command << ": no line '" << c.reason << "'\n"
                << run.err;
        }
        EXPECT_EQ(read_file(setup / "release-list"), "camera-fw 1\n") << command;
    }
}

void nothing(const fs::path &) {}

void links_in_and_out(const fs::path &setup)
{
    fs::create_symlink("app/ok", setup / "to_member");
    fs::create_symlink("app", setup / "to_directory");
    fs::create_symlink("/etc/hostname", setup / "absolute");
    fs::create_symlink("../../outside", setup / "app/relative_out");
    fs::create_symlink("nowhere", setup / "dangling");
    fs::create_symlink("release-list", setup / "to_plain");
}

void fifo_member(const fs::path &setup)
{
    ASSERT_EQ(mkfifo((setup / "app/fifo").c_str(), 0644), 0);
}

void device_node(const fs::path &setup)
{
    ASSERT_EQ(mknod((setup / "app/null").c_str(), S_IFCHR | 0644, makedev(1, 3)), 0);
}

void long_path(const fs::path &setup)
{
    fs::path deep = setup;
    for (int level = 0; level < 11; ++level)
        deep /= std::string(100, 'd');
    write_file(deep / "member", "deep");
}

void victim_member(const fs::path &setup)
{
    write_file(setup / "app/victim", openssl_encrypt("victim"));
}

void unlistable_directory(const fs::path &setup)
{
    write_file(setup / "unlistable/member", openssl_encrypt("member"));
}

INSTANTIATE_TEST_SUITE_P(
    cases, package_tool_status,
    ::testing::Values(
        status_case{"good_package", nothing, "", "", 0},
        status_case{"links_never_count", links_in_and_out, "", "", 0},
        // Special files away from check, patch and the flash image are noted, not failures.
        status_case{"fifo_member", fifo_member, "", "not a regular file, left alone", 0},
        status_case{"device_node", device_node, "", "not a regular file, left alone", 0},
        status_case{"path_too_long", long_path, "", "path too long on the camera, left alone", 1},
        // Every such call fails: the checks before the walk see it too, the walk reports it.
        status_case{"member_not_opened", victim_member, "openat@app/victim#0", "cannot be opened (", 1},
        status_case{"member_not_statted", victim_member, "fstatat@app/victim#0", "its status cannot be read",
                    1},
        status_case{"directory_not_listed", unlistable_directory, "fdopendir@unlistable#0",
                    "cannot be listed", 1}),
    [](const auto &info) { return std::string(info.param.name); });

// Links stay exactly as they were, and what lies outside is never touched.
TEST(package_tool, leaves_links_and_what_they_lead_to_alone)
{
    package_fixture package;
    const fs::path setup = good_tree(package, "encrypt");
    write_file(package.root() / "outside", "outside\n");
    fs::create_symlink(package.root() / "outside", setup / "absolute_out");
    fs::create_symlink("app/ok", setup / "to_member");
    const std::string links_before = tree_listing(setup, false);

    const run_result run = package_tool("encrypt --in-place" + key_option + setup.string());

    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(read_file(package.root() / "outside"), "outside\n");
    EXPECT_EQ(fs::read_symlink(setup / "absolute_out"), package.root() / "outside");
    EXPECT_EQ(fs::read_symlink(setup / "to_member"), "app/ok");
    EXPECT_EQ(openssl_decrypt(setup / "app/ok"), "content of setup/app/ok\n");
}

struct flash_case {
    const char *name;
    std::string command; // with its options, before the paths
    bool fifo;           // FLASH_IMAGE is a FIFO, else a link to an image outside the package
    std::string reason;  // part of the line about FLASH_IMAGE; empty: none
    int status;
};

class package_tool_flash_image : public ::testing::TestWithParam<flash_case>
{
};

TEST_P(package_tool_flash_image, is_never_waited_on_nor_written_through_a_link)
{
    const flash_case &c = GetParam();
    package_fixture package;
    const std::string command = c.command.substr(0, c.command.find(' '));
    const fs::path setup = good_tree(package, command);
    const fs::path flash = package.root() / "flash.bin";
    const fs::path outside = package.root() / "other_package_image";
    const std::string image = command == "encrypt" ? std::string("plain image") : openssl_encrypt("image");
    write_file(outside, image);
    if (c.fifo)
        ASSERT_EQ(mkfifo(flash.c_str(), 0644), 0);
    else
        fs::create_symlink(outside, flash);
    const std::string output = package.root().string() + "/out";

    const bool to_output = c.command.find("--output") != std::string::npos;
    const bool in_place = command != "verify" && !to_output;
    const run_result run = run_shell("timeout 60 " + tool + " " + command + key_option +
                                     (to_output ? "--output " + output + " " : "") +
                                     (in_place ? "--in-place " : "") + setup.string() + " " + flash.string());

    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    if (!c.reason.empty()) {
        EXPECT_TRUE(has_file_problem(run.err, flash.string(), c.reason)) << run.err;
    }
    EXPECT_EQ(read_file(outside), image) << "the image outside the package is never written";
    if (!c.fifo && to_output) {
        EXPECT_EQ(openssl_decrypt(output + "/flash.bin"), image);
    }
}

INSTANTIATE_TEST_SUITE_P(
    cases, package_tool_flash_image,
    ::testing::Values(flash_case{"fifo_verify", "verify", true, "not a regular file, left alone", 1},
                      // encrypt judges the image before it writes anything, and writes nothing
                      // whose hand-over would fail.
                      flash_case{"fifo_encrypt", "encrypt", true, "not a regular file, left alone", 1},
                      // decrypt judges the image before it writes anything.
                      flash_case{"fifo_decrypt", "decrypt", true, "", 1},
                      flash_case{"fifo_encrypt_output", "encrypt --output", true,
                                 "not a regular file, left alone", 1},
                      // In place a link at the flash image cannot be swapped: refused before writing.
                      flash_case{"link_encrypt", "encrypt", false, "FLASH_IMAGE is a link", 2},
                      flash_case{"link_decrypt", "decrypt", false, "FLASH_IMAGE is a link", 2},
                      // The camera never follows a link at the flash image: verify judges it so.
                      flash_case{"link_verify", "verify", false, "cannot be opened (40:", 1},
                      flash_case{"link_encrypt_output_follows", "encrypt --output", false, "", 0}),
    [](const auto &info) { return std::string(info.param.name); });

struct key_case {
    const char *name;
    std::string command;
    // Where the key file is put, relative to the fixture's ramdisk; how it is given.
    std::string key_place;
    bool hard_link; // the key stays outside, a hard link to it goes to key_place
    std::string message;
};

class package_tool_key_file : public ::testing::TestWithParam<key_case>
{
};

TEST_P(package_tool_key_file, is_never_written)
{
    const key_case &c = GetParam();
    package_fixture package;
    const fs::path setup = good_tree(package, "encrypt");
    const std::string key_text = read_file(UPGRADE_TEST_KEY_FILE);
    const fs::path outside_key = package.root() / "product.key";
    write_file(outside_key, key_text);
    const fs::path placed = package.ramdisk() / c.key_place;
    // The operands are checked first: the flash image must be there, when it is not the key.
    if (c.key_place != "flash.bin")
        write_file(package.ramdisk() / "flash.bin", "plain image");
    if (c.hard_link)
        fs::create_hard_link(outside_key, placed);
    else
        write_file(placed, key_text);
    const fs::path key = c.hard_link ? outside_key : placed;
    const std::string before = tree_listing(package.ramdisk());
    const bool output = c.command.find("--output") != std::string::npos;

    const run_result run =
        package_tool(c.command.substr(0, c.command.find(' ')) + " --key " + key.string() + " " +
                     (output ? "--output " + (package.root() / "out").string() + " " : "--in-place ") +
                     setup.string() + " " + (package.ramdisk() / "flash.bin").string());

    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("nothing done"), std::string::npos) << run.err;
    EXPECT_EQ(read_file(key), key_text);
    EXPECT_EQ(tree_listing(package.ramdisk()), before) << "refused before anything was written";
    EXPECT_FALSE(fs::exists(package.root() / "out"));
}

INSTANTIATE_TEST_SUITE_P(
    cases, package_tool_key_file,
    ::testing::Values(
        key_case{"inside_the_tree", "encrypt", "setup/app/product.key", false, "lies inside"},
        key_case{"inside_the_tree_decrypt", "decrypt", "setup/product.key", false, "lies inside"},
        key_case{"inside_the_tree_output", "encrypt --output", "setup/app/product.key", false, "lies inside"},
        key_case{"hard_linked_into_the_tree", "encrypt", "setup/app/k", true, "is the same file as"},
        key_case{"is_the_flash_image", "encrypt", "flash.bin", false, "is the flash image"}),
    [](const auto &info) { return std::string(info.param.name); });

// A key that no file of the package can be: through a pipe, and through process substitution.
TEST(package_tool, takes_the_key_through_a_pipe)
{
    for (const std::string &key_through :
         {std::string("cat KEY | TOOL encrypt --in-place --key /dev/stdin"),
          std::string("bash -c 'TOOL encrypt --in-place --key <(cat KEY)")}) {
        package_fixture package;
        const fs::path setup = good_tree(package, "encrypt");
        std::string line = key_through;
        line.replace(line.find("KEY"), 3, UPGRADE_TEST_KEY_FILE);
        line.replace(line.find("TOOL"), 4, tool);
        line += " " + setup.string() + (line.rfind("bash", 0) == 0 ? "'" : "");

        const run_result run = run_shell(line);

        EXPECT_EQ(run.status, 0) << line << "\n" << run.out << run.err;
        EXPECT_EQ(openssl_decrypt(setup / "app/ok"), "content of setup/app/ok\n") << line;
    }
}

struct verify_case {
    const char *name;
    void (*make)(package_fixture &package);
    std::string fault;
    std::string reason; // part of the line about the member; empty: no line about it
    std::string member;
    int status = 1; // as the device's -d would end on the same package
};

class package_tool_verify : public ::testing::TestWithParam<verify_case>
{
};

// verify says what the device would meet: errors as they are, and the scripts it would not run.
TEST_P(package_tool_verify, reports_what_the_device_would_meet)
{
    const verify_case &c = GetParam();
    package_fixture package;
    const fs::path setup = good_tree(package, "verify");
    c.make(package);

    const run_result run = package_tool_with_fault(c.fault, "verify" + key_option + setup.string());

    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    const std::string member = (setup / c.member).string();
    if (c.reason.empty()) {
        EXPECT_EQ(lines_about(run.err, member), 0) << run.err;
    } else {
        EXPECT_TRUE(has_file_problem(run.err, member, c.reason)) << run.err;
        EXPECT_EQ(lines_about(run.err, member), 1) << "one line a file\n" << run.err;
    }
}

void empty_member(package_fixture &package)
{
    package.plain("setup/app/empty", "");
}

void status_unreadable(package_fixture &package)
{
    package.encrypted("setup/app/victim", "victim");
}

void check_never_encrypted(package_fixture &package)
{
    package.plain("setup/check", never_encrypted, 0755);
}

void check_leads_out(package_fixture &package)
{
    fs::remove(package.ramdisk() / "setup/check");
    fs::create_symlink("/bin/true", package.ramdisk() / "setup/check");
}

void patch_is_a_fifo(package_fixture &package)
{
    fs::remove(package.ramdisk() / "setup/patch");
    ASSERT_EQ(mkfifo((package.ramdisk() / "setup/patch").c_str(), 0755), 0);
}

void patch_is_plain_by_identity(package_fixture &package)
{
    fs::remove(package.ramdisk() / "setup/patch");
    fs::create_hard_link(package.ramdisk() / "setup/release-list", package.ramdisk() / "setup/patch");
}

INSTANTIATE_TEST_SUITE_P(
    cases, package_tool_verify,
    ::testing::Values(
        // The device leaves an empty member alone and hands over.
        verify_case{"empty_member", empty_member, "", "", "app/empty", 0},
        verify_case{"status_unreadable", status_unreadable, "fstatat@app/victim", "its status cannot be read",
                    "app/victim"},
        verify_case{"check_never_encrypted", check_never_encrypted, "", "would fail: bad decrypt", "check"},
        // An absolute target is a camera path, never followed on the workstation.
        verify_case{"check_leads_out", check_leads_out, "",
                    "would stop the hand-over: leads out of the package, to /bin/true", "check"},
        verify_case{"patch_is_a_fifo", patch_is_a_fifo, "",
                    "not a regular file, left alone, which stops the hand-over", "patch"},
        verify_case{"patch_is_plain_by_identity", patch_is_plain_by_identity, "",
                    "would stop the hand-over: a plain member, never decrypted", "patch"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
