// --output: a new package from a source tree that stays exactly as it was, byte for byte what
// the in-place command makes of a copy, and nothing destroyed when the disk is full.
#include "package_tool_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace package_tool_support;

namespace
{

PRINT_CASES_BY_NAME

constexpr char trailer_option[] = "--trailer 5452414c4c455238 ";

// A source tree with everything a package may hold: members, plain members, links in and out,
// hard links, a set-user-id script, a directory without write permission, chosen times.
struct source_tree {
    package_fixture fixture;
    fs::path setup = fixture.ramdisk() / "setup";
    fs::path flash = fixture.ramdisk() / "flash.bin";
    std::string big = random_bytes(2 * 1024 * 1024 + 5, 31);
    std::string image = random_bytes(1024 * 1024 + 9, 32);

    source_tree()
    {
        write_file(setup / "check", "#!/bin/sh\necho check\n", 04755);
        write_file(setup / "patch", "#!/bin/sh\necho patch\n", 0750);
        write_file(setup / "app/big", big, 0640);
        write_file(setup / "app/block", std::string(32, 'b'));
        write_file(setup / "app/empty", "");
        fs::create_hard_link(setup / "app/big", setup / "app/big_again");
        fs::create_symlink("app/big", setup / "big_alias");
        fs::create_symlink("/etc/init.d/camera", setup / "absolute");
        fs::create_symlink("../../elsewhere", setup / "app/out_of_tree");
        fs::create_symlink("missing", setup / "app/dangling");
        for (const char *member : {"release-list", "sign.sf", "manifest.mf", "install/notes"})
            write_file(setup / member, std::string("plain ") + member + "\n");
        fs::create_hard_link(setup / "install/notes", setup / "app/notes_again");
        write_file(setup / "locked/member", "in a read-only directory\n");
        write_file(flash, image);
        // Times in the past, set last: directories included.
        run_shell("find " + setup.string() + " " + flash.string() +
                  " -exec touch -h -d '2020-02-02 02:02:02.123456789' {} +");
        chmod((setup / "locked").c_str(), 0555);
    }
};

// What the in-place command makes of a copy (cp -a keeps everything the tool must keep).
std::string in_place_result(const source_tree &source, const std::string &command)
{
    const fs::path copy = source.fixture.root() / "in_place";
    run_shell("rm -rf " + copy.string() + " && cp -a " + source.fixture.ramdisk().string() + " " +
              copy.string());
    const run_result run = package_tool(command + "--in-place " + (copy / "setup").string() + " " +
                                        (copy / "flash.bin").string());
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    return tree_listing(copy, false);
}

TEST(package_tool_output, equals_the_in_place_result_and_leaves_the_input_as_it_was)
{
    source_tree source;
    const std::string input_before = tree_listing(source.fixture.ramdisk());
    const fs::path out = source.fixture.root() / "package";
    const std::string encrypt = "encrypt -q" + key_option + trailer_option;

    const run_result run = package_tool(encrypt + "--output " + out.string() + " " + source.setup.string() +
                                        " " + source.flash.string());

    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out + run.err, "");
    EXPECT_EQ(tree_listing(source.fixture.ramdisk()), input_before)
        << "bytes, modes, links and times as they were";
    EXPECT_EQ(tree_listing(out, false), in_place_result(source, encrypt));
    // Owners, modes and times of the source, set-user-id bit and directory modes included.
    std::string expected = input_before, made = tree_listing(out);
    for (std::string *listing : {&expected, &made}) {
        std::string kept;
        std::istringstream lines(*listing);
        for (std::string line; std::getline(lines, line);)
            kept += line.substr(0, line.find(" size=")) + "\n";
        *listing = kept;
    }
    EXPECT_EQ(made, expected);
    // The independent peer reads what was made.
    EXPECT_TRUE(openssl_decrypt(out / "setup/app/big") == source.big);
    EXPECT_EQ(openssl_decrypt(out / "setup/app/empty"), "");
    EXPECT_EQ(openssl_decrypt(out / "setup/locked/member"), "in a read-only directory\n");
    EXPECT_TRUE(openssl_decrypt(out / "flash.bin", 8) == source.image);
    EXPECT_EQ(read_file(out / "setup/app/notes_again"), "plain install/notes\n");
    EXPECT_EQ(fs::read_symlink(out / "setup/absolute"), "/etc/init.d/camera");

    // And back: decrypt --output gives the source again, modes and times included.
    const fs::path back = source.fixture.root() / "back";
    const run_result decrypted =
        package_tool("decrypt" + key_option + "--trailer any --output " + back.string() + " " +
                     (out / "setup").string() + " " + (out / "flash.bin").string());
    ASSERT_EQ(decrypted.status, 0) << decrypted.out << decrypted.err;
    EXPECT_EQ(tree_listing(back), input_before);
}

// FIFOs and device nodes are made again in the copy, wherever they are, with their mode and
// device numbers (noted, as the camera leaves them alone); a socket, which cannot be, refuses the
// run before anything is written.
TEST(package_tool_output, keeps_special_files_and_refuses_a_socket)
{
    source_tree source;
    ASSERT_EQ(mkfifo((source.setup / "install/fifo").c_str(), 0640), 0);
    ASSERT_EQ(mkfifo((source.setup / "app/fifo").c_str(), 0604), 0);
    const bool may_make_devices =
        mknod((source.setup / "app/null").c_str(), S_IFCHR | 0620, makedev(1, 3)) == 0 &&
        chmod((source.setup / "app/null").c_str(), 0620) == 0;
    const fs::path out = source.fixture.root() / "package";

    const run_result run = run_shell("timeout 60 " + tool + " encrypt" + key_option + "--output " +
                                     out.string() + " " + source.setup.string());

    // Noted, not failed: a special file is no part of what the camera installs.
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(
        has_file_problem(run.err, (source.setup / "app/fifo").string(), "not a regular file, left alone"))
        << run.err;
    const auto status = [](const fs::path &path) {
        struct stat st {
        };
        lstat(path.c_str(), &st);
        return st;
    };
    EXPECT_EQ(status(out / "setup/install/fifo").st_mode, S_IFIFO | 0640u);
    EXPECT_EQ(status(out / "setup/app/fifo").st_mode, S_IFIFO | 0604u);
    if (may_make_devices) {
        EXPECT_EQ(status(out / "setup/app/null").st_mode, S_IFCHR | 0620u);
        EXPECT_EQ(status(out / "setup/app/null").st_rdev, makedev(1, 3));
    }
    EXPECT_EQ(openssl_decrypt(out / "setup/check"), "#!/bin/sh\necho check\n");

    const fs::path socket_out = source.fixture.root() / "with_socket";
    ASSERT_EQ(run_shell("python3 -c 'import socket; socket.socket(socket.AF_UNIX).bind(\"" +
                        (source.setup / "app/socket").string() + "\")'")
                  .status,
              0);
    const run_result refused = package_tool("encrypt" + key_option + "--output " + socket_out.string() + " " +
                                            source.setup.string());
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_NE(refused.err.find("/app/socket: a socket, which no copy can make again; nothing written"),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(fs::exists(socket_out));
}

struct refused_output_case {
    const char *name;
    std::string command;
    std::string output; // relative to the fixture's root
    std::string message;
};

class package_tool_refused_output : public ::testing::TestWithParam<refused_output_case>
{
};

TEST_P(package_tool_refused_output, is_a_usage_error)
{
    const refused_output_case &c = GetParam();
    source_tree source;
    write_file(source.fixture.root() / "taken/file", "taken");
    const std::string before = tree_listing(source.fixture.root());

    const run_result run =
        package_tool(c.command + key_option + "--output " + (source.fixture.root() / c.output).string() +
                     " " + source.setup.string());

    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(tree_listing(source.fixture.root()), before);
}

INSTANTIATE_TEST_SUITE_P(
    cases, package_tool_refused_output,
    ::testing::Values(
        refused_output_case{"not_empty", "encrypt", "taken", "exists and is not an empty directory"},
        refused_output_case{"a_file", "decrypt", "taken/file", "exists and is not an empty directory"},
        refused_output_case{"inside_the_source", "encrypt", "ramdisk/setup/app/out", "lies inside"},
        refused_output_case{"parent_missing", "encrypt", "no/such/parent", "No such file or directory"},
        refused_output_case{"verify_writes_nothing", "verify", "new", "--output is not an option of verify"}),
    [](const auto &info) { return std::string(info.param.name); });

struct full_disk_case {
    const char *name;
    bool output;          // --output onto the small file system, else in place on it
    std::size_t big_size; // the member that does not fit
    std::string reason;   // of the line about the big member, in the input
};

class package_tool_full_disk : public ::testing::TestWithParam<full_disk_case>
{
};

// A full file system (a 1 MiB tmpfs in a private mount namespace): an output that does not fit
// is not written at all, the line names the input member, the status is 1; in place the room is
// counted first, and a run without it is refused (2) before anything is written.
TEST_P(package_tool_full_disk, destroys_nothing)
{
    const full_disk_case &c = GetParam();
    package_fixture package;
    const fs::path small_fs = package.root() / "small";
    fs::create_directories(small_fs);
    const std::string big = random_bytes(c.big_size, 41);
    // In place the package lies on the small file system; with --output only the output does.
    const fs::path source = c.output ? package.ramdisk() : small_fs / "pkg";
    const fs::path made = c.output ? small_fs / "out" : source;
    std::string line = "mount -t tmpfs -o size=1M small " + small_fs.string() + " && ";
    if (!c.output)
        line += "mkdir -p " + (source / "setup/z_sub").string() + " && ";
    const fs::path staging = package.root() / "staging";
    write_file(staging / "setup/big", big);
    write_file(staging / "setup/z_sub/small", "small member\n");
    write_file(staging / "setup/check", "#!/bin/sh\n", 0755);
    write_file(staging / "setup/patch", "#!/bin/sh\n", 0755);
    line += "cp -a " + staging.string() + "/. " + source.string() + " && ";
    // In place, fill what is left so that the ciphertext's padding has no room.
    if (!c.output)
        line += "(head -c 2M /dev/zero >" + (small_fs / "filler").string() + " 2>/dev/null; true) && ";
    line += tool + " encrypt" + key_option + (c.output ? "--output " + made.string() + " " : "--in-place ") +
            (source / "setup").string() + "; echo status $?; ";
    line += "cmp -s " + (made / "setup/big").string() + " " + (staging / "setup/big").string() +
            " && echo big unchanged; test -e " + (made / "setup/big").string() + " || echo big absent; ";
    line += "head -c -0 " + (made / "setup/z_sub/small").string() + " | openssl enc -d -aes-256-cbc -K " +
            build_key().key_hex + " -iv " + build_key().iv_hex;

    const run_result run = run_shell("unshare -m sh -c " + shell_quote(line));

    if (c.output)
        EXPECT_TRUE(has_file_problem(run.err, (source / "setup/big").string(), c.reason))
            << run.out << run.err;
    else
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    EXPECT_NE(run.out.find(c.output ? "status 1\n" : "status 2\n"), std::string::npos) << run.out << run.err;
    EXPECT_NE(run.out.find(c.output ? "big absent\n" : "big unchanged\n"), std::string::npos) << run.out;
    if (c.output)
        EXPECT_NE(run.err.find("nothing written to " + made.string()), std::string::npos) << run.err;
    else
        EXPECT_EQ(run.out.find("small member\n"), std::string::npos) << "nothing was written\n"
                                                                     << run.out << run.err;
    EXPECT_EQ(run.out.find("status 135"), std::string::npos) << "never SIGBUS";
    if (c.output) {
        EXPECT_TRUE(read_file(package.ramdisk() / "setup/big") == big) << "the input is untouched";
    }
}

INSTANTIATE_TEST_SUITE_P(
    cases, package_tool_full_disk,
    ::testing::Values(
        // The new copy beside the old one has no room: said with the space needed and available.
        full_disk_case{"in_place", false, 146 * 4096, "MiB, 0.0 MiB are available; nothing written"},
        // The copy does not fit; the line names the input.
        full_disk_case{"output_copy", true, 1536 * 1024, "(28:No space left on device)"},
        // The plain content would fit exactly, its padding does not.
        full_disk_case{"output_padding", true, 1024 * 1024 - 4096, "(28:No space left on device)"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

namespace
{

// decrypt --keep-going --output writes what decrypted and leaves out what did not: a member that
// does not decrypt is never shipped as it was. Each name left out is listed, as the input has
// it, and the status is 1.
TEST(package_tool_output, keep_going_writes_what_decrypted_and_lists_what_it_left_out)
{
    package_fixture package;
    package.encrypted("setup/good", "good\n");
    package.encrypted("setup/check", "#!/bin/sh\nexit 0\n", 0755);
    package.plain("setup/never_encrypted", never_encrypted);
    fs::create_hard_link(package.ramdisk() / "setup/never_encrypted", package.ramdisk() / "setup/again");
    const fs::path setup = package.ramdisk() / "setup";
    const std::string before = tree_listing(setup);
    const fs::path out = package.root() / "out";

    const run_result run =
        package_tool("decrypt --keep-going" + key_option + "--output " + out.string() + " " + setup.string());

    EXPECT_EQ(run.status, 1) << run.out << run.err;
    // The file is tried once, under the name the walk meets first, and both its names are left
    // out; lines name the input's paths.
    EXPECT_EQ(run.out, "");
    const std::string bad = (setup / "never_encrypted").string(), again = (setup / "again").string();
    for (const std::string &name : {bad, again})
        EXPECT_NE(run.err.find("package_tool: " + name + ": left out of " + out.string() +
                               ": it does not decrypt\n"),
                  std::string::npos)
            << run.err;
    EXPECT_EQ(read_file(out / "setup/good"), "good\n");
    EXPECT_EQ(read_file(out / "setup/check"), "#!/bin/sh\nexit 0\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(out / "setup/never_encrypted")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(out / "setup/again")));
    EXPECT_EQ(tree_listing(setup), before);
    for (const auto &entry : fs::directory_iterator(out))
        EXPECT_EQ(entry.path().filename().string().rfind(".package_tool", 0), std::string::npos)
            << entry.path();
}

// A termination that arrives while the new copy is built beside the package throws the copy
// away and leaves the package as it was. The signal is sent once the hidden copy has appeared.
TEST(package_tool, terminated_mid_member_leaves_the_package_as_it_was)
{
    package_fixture package;
    const fs::path setup = package.ramdisk() / "setup";
    const fs::path member = setup / "big";
    const fs::path plain = package.root() / "plain";
    const std::string size = std::to_string(128 * 1024 * 1024);
    const std::string line =
        "head -c " + size + " /dev/urandom >" + plain.string() + " && mkdir -p " + setup.string() +
        " && printf '#!/bin/sh\\n' | tee " + (setup / "check").string() + " >" + (setup / "patch").string() +
        " && chmod 755 " + (setup / "check").string() + " " + (setup / "patch").string() + " && cp " +
        plain.string() + " " + member.string() + " && (" + tool + " encrypt --in-place" + key_option +
        setup.string() + " & pid=$!; while kill -0 $pid 2>/dev/null" + " && ! ls -A " +
        package.ramdisk().string() + " | grep -q package_tool; do :; done; kill -TERM $pid; wait $pid; " +
        "echo status $?) && cmp " + member.string() + " " + plain.string() + " && echo unchanged";

    const run_result run = run_shell(line);

    // Killed by SIGTERM while the copy was built, or done before the signal came.
    if (run.out.find("status 0\n") != std::string::npos)
        return;
    EXPECT_NE(run.out.find("status 143\n"), std::string::npos) << run.out << run.err;
    EXPECT_NE(run.out.find("unchanged\n"), std::string::npos) << run.out << run.err;
    expect_no_hidden_directory(package.root());
}

} // namespace

namespace
{

// A package tree with a member of several chunks, plain for encrypt or encrypted for decrypt.
fs::path tree_with_a_big_member(package_fixture &package, const std::string &command)
{
    const bool plain = command == "encrypt";
    const auto add = [&](const std::string &name, const std::string &content, mode_t mode) {
        if (plain)
            package.plain(name, content, mode);
        else
            package.encrypted(name, content, mode);
    };
    add("setup/check", "#!/bin/sh\nexit 0\n", 0755);
    add("setup/patch", "#!/bin/sh\nexit 0\n", 0755);
    add("setup/big", random_bytes(8 * 1024 * 1024 + 5, 61), 0644);
    return package.ramdisk() / "setup";
}

struct interruption_case {
    const char *name;
    std::string command;
    std::string plan; // the signal, sent at a cipher update
    int status;
};

class package_tool_interrupted_output : public ::testing::TestWithParam<interruption_case>
{
};

// Whatever signal ends it, and whenever it comes, an --output run leaves DIR as it was: the
// judging makes nothing, and once DIR is made a signal (SIGTERM, or glibc's reserved 33, which
// only the raw mask holds) is acted on within the chunk, with nothing of the run left behind.
TEST_P(package_tool_interrupted_output, stops_within_a_chunk_and_leaves_nothing)
{
    SKIP_WITHOUT_FAULT_LIBRARY();
    const interruption_case &c = GetParam();
    package_fixture package;
    const fs::path setup = tree_with_a_big_member(package, c.command);
    const fs::path out = package.root() / "out";
    const std::string before = tree_listing(setup);

    const run_result run =
        package_tool_with_fault(c.plan, c.command + key_option + "-o " + out.string() + " " + setup.string());

    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_FALSE(fs::exists(out)) << "DIR, made by the run, is gone again";
    expect_no_hidden_directory(package.root());
    EXPECT_EQ(tree_listing(setup), before);
}

INSTANTIATE_TEST_SUITE_P(
    cases, package_tool_interrupted_output,
    ::testing::Values(
        // encrypt decrypts check in memory while it judges the scripts: DIR is not made yet.
        interruption_case{"sigterm_while_judging", "encrypt", "term@check#1", 128 + SIGTERM},
        interruption_case{"sigterm_in_a_chunk", "encrypt", "term@big#2", 128 + SIGTERM},
        interruption_case{"signal_33_in_a_chunk", "decrypt", "signal33@big#2", 128 + 33},
        interruption_case{"signal_34_in_a_chunk", "decrypt", "signal34@big#3", 128 + 34}),
    [](const auto &info) { return std::string(info.param.name); });

// Acted on within one chunk: after the signal no chunk of the member, nor anything after it,
// goes through the cipher.
TEST(package_tool_output, an_interruption_is_acted_on_within_the_chunk)
{
    SKIP_WITHOUT_FAULT_LIBRARY();
    package_fixture package;
    const fs::path setup = tree_with_a_big_member(package, "encrypt");
    const fs::path trace = package.root() / "trace";

    const run_result run = package_tool_with_fault(
        "term@big#2",
        "encrypt" + key_option + "-o " + (package.root() / "out").string() + " " + setup.string(),
        "UPGRADE_FAULT_TRACE=" + trace.string());

    EXPECT_EQ(run.status, 128 + SIGTERM) << run.out << run.err;
    EXPECT_FALSE(fs::exists(trace)) << read_file(trace);
}

// A closed pipe on standard error ends nothing: the package is written whole.
TEST(package_tool_output, a_broken_pipe_on_standard_error_ends_nothing)
{
    package_fixture package;
    const fs::path setup = tree_with_a_big_member(package, "encrypt");
    for (int i = 0; i < 20; ++i)
        package.plain("setup/app/file" + std::to_string(i), "member " + std::to_string(i) + "\n");
    const fs::path out = package.root() / "out";
    // The pipe's reading end is closed before the tool starts: every write to it fails.
    const std::string runner = "import os, subprocess, sys\n"
                               "r, w = os.pipe()\n"
                               "os.close(r)\n"
                               "print(subprocess.run(sys.argv[1:], stdout=w, stderr=w).returncode)\n";

    const run_result run =
        run_shell("python3 -c " + shell_quote(runner) + " " + tool + " encrypt -v --progress" + key_option +
                  "-o " + out.string() + " " + setup.string());

    EXPECT_EQ(run.out, "0\n") << run.out << run.err;
    EXPECT_EQ(openssl_decrypt(out / "setup/app/file19"), "member 19\n");
    EXPECT_EQ(openssl_decrypt(out / "setup/check"), "#!/bin/sh\nexit 0\n");
    expect_no_hidden_directory(package.root());
}

struct ordinary_user_case {
    const char *name;
    bool planted;    // another process puts a file at DIR/flash.bin while the package is built
    bool old_kernel; // a kernel without renameat2 (Linux 3.14)
};

class package_tool_ordinary_user : public ::testing::TestWithParam<ordinary_user_case>
{
};

// As an ordinary user, a read-only release tree (0555 directories, 0444 files) publishes with its
// modes kept; and a name someone else puts into DIR meanwhile is never replaced, nothing is
// written, and the hidden directory goes all the same, read-only copies and all. The same on a
// kernel without renameat2.
TEST_P(package_tool_ordinary_user, publishes_a_read_only_tree_and_never_replaces_a_name)
{
    const ordinary_user_case &c = GetParam();
    if (c.planted)
        SKIP_WITHOUT_FAULT_LIBRARY();
#ifndef UPGRADE_TEST_OLD_KERNEL_LAUNCHER
    if (c.old_kernel)
        GTEST_SKIP() << "the old-kernel launcher is built natively only";
#endif
    package_fixture package;
    const fs::path setup = package.ramdisk() / "setup";
    package.plain("setup/check", "#!/bin/sh\nexit 0\n", 0555);
    package.plain("setup/patch", "#!/bin/sh\nexit 0\n", 0555);
    package.plain("setup/app/data", "data\n", 0444);
    package.plain("flash.bin", random_bytes(2 * 1024 * 1024 + 1, 71), 0444);
    const fs::path key = package.root() / "product.key";
    write_file(key, read_file(UPGRADE_TEST_KEY_FILE), 0644);
    const fs::path parent = package.root() / "builds";
    fs::create_directory(parent);
    for (const fs::path &directory : {setup / "app", setup, package.ramdisk()})
        ASSERT_EQ(chmod(directory.c_str(), 0555), 0);
    ASSERT_EQ(chmod(package.root().c_str(), 0755), 0);
    ASSERT_EQ(chown(parent.c_str(), 65534, 65534), 0);
    const fs::path out = parent / "pkg";
    // nobody runs copies of the programs, since the build tree may be closed to it. The tests
    // take them from a directory only root may enter, as a clone in root's home would be.
    const fs::path closed = package.root() / "closed";
    fs::create_directory(closed);
    ASSERT_EQ(chmod(closed.c_str(), 0700), 0);
    const auto runnable_by_nobody = [&](const fs::path &program) {
        fs::copy_file(program, closed / program.filename(), fs::copy_options::overwrite_existing);
        return test_support::copy_for_another_user(closed / program.filename(), package.root() / "programs");
    };
    std::string line = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
#ifdef UPGRADE_TEST_OLD_KERNEL_LAUNCHER
    if (c.old_kernel)
        line += runnable_by_nobody(UPGRADE_TEST_OLD_KERNEL_LAUNCHER).string() + " 3.14 ";
#endif
    if (c.planted)
        line += "env UPGRADE_FAULT=plant@flash.bin#2 UPGRADE_PLANT=" + (out / "flash.bin").string() +
                " LD_PRELOAD=" + runnable_by_nobody(fault_library).string() + " ";
    line += runnable_by_nobody(tool).string() + " encrypt --key " + key.string() +
            " --trailer 5452414c4c455238 -o " + out.string() + " " + setup.string() + " " +
            (package.ramdisk() / "flash.bin").string();

    const run_result run = run_shell(line);

    expect_no_hidden_directory(parent);
    if (c.planted) {
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_NE(run.err.find("nothing written to " + out.string() + ": File exists"), std::string::npos)
            << run.err;
        EXPECT_EQ(read_file(out / "flash.bin"), "planted\n") << "the name put there is never replaced";
        EXPECT_FALSE(fs::exists(out / "setup"));
        return;
    }
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(permission_bits(out / "setup"), 0555u);
    EXPECT_EQ(permission_bits(out / "setup/app"), 0555u);
    EXPECT_EQ(permission_bits(out / "setup/app/data"), 0444u);
    EXPECT_EQ(permission_bits(out / "flash.bin"), 0444u);
    EXPECT_EQ(openssl_decrypt(out / "setup/app/data"), "data\n");
}

INSTANTIATE_TEST_SUITE_P(cases, package_tool_ordinary_user,
                         ::testing::Values(ordinary_user_case{"read_only_tree", false, false},
                                           ordinary_user_case{"name_put_into_dir_meanwhile", true, false},
                                           ordinary_user_case{"name_put_into_dir_without_renameat2", true,
                                                              true}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
