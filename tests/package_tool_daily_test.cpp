// The package tool as a firmware engineer meets it every day: a package that cannot work never
// passes, nothing is written before everything is checked, --output appears whole or not at
// all, options stand anywhere, and the camera's view of paths and links is the tool's.
#include "info_schema_check.h"
#include "package_tool_support.h"

#include <algorithm>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace package_tool_support;

namespace
{

PRINT_CASES_BY_NAME

// A package as openssl enc makes it: scripts, a member, a plain member, a flash image with no
// trailer. Returns its setup directory.
fs::path encrypted_package(package_fixture &package)
{
    package.encrypted("setup/check", script_text("exit 0"), 0755);
    package.encrypted("setup/patch", script_text("exit 0"), 0755);
    package.encrypted("setup/app/data", "data\n");
    package.plain("setup/release-list", "camera-fw 1\n");
    package.plain("flash.bin", openssl_encrypt("flash image"));
    return package.ramdisk() / "setup";
}

struct runnable_case {
    const char *name;
    std::function<void(package_fixture &)> change; // on top of encrypted_package
    std::string extra_options;
    std::string line; // expected on standard error; empty: verify passes
};

class scripts_on_the_camera : public ::testing::TestWithParam<runnable_case>
{
};

// verify decrypts check and patch and says what the camera could never run.
TEST_P(scripts_on_the_camera, pass_verify_only_when_the_camera_could_run_them)
{
    const runnable_case &c = GetParam();
    package_fixture package;
    const fs::path setup = encrypted_package(package);
    c.change(package);

    const run_result run = package_tool("verify" + key_option + c.extra_options + " " +
                                        args_for(setup, package.ramdisk() / "flash.bin"));

    EXPECT_EQ(run.out, "");
    if (c.line.empty()) {
        EXPECT_EQ(run.status, 0) << run.out << run.err;
    } else {
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_NE(run.err.find(c.line), std::string::npos) << run.err;
    }
}

std::string arm_hard_float_program()
{
    for (const char *candidate :
         {"/usr/arm-linux-gnueabihf/lib/libc.so.6", "/usr/arm-linux-gnueabihf/lib/ld-linux-armhf.so.3"})
        if (fs::exists(candidate))
            return read_file(candidate);
    return "";
}

// clang-format off
const runnable_case runnable_cases[] = {
    {"scripts_as_made", [](package_fixture &) {}, "", ""},
    // A text file without "#!" runs through the camera's shell.
    {"text_check_without_interpreter_line",
     [](package_fixture &p) { p.encrypted("setup/check", "exit 0\n", 0755); }, "", ""},
    // Encrypted twice: the camera decrypts once and finds ciphertext.
    {"check_encrypted_twice",
     [](package_fixture &p) { p.plain("setup/check", openssl_encrypt(openssl_encrypt(script_text("exit 0"))), 0755); },
     "", "/check: would not run on the camera: "},
    {"patch_built_for_x86_64",
     [](package_fixture &p) { p.encrypted("setup/patch", read_file("/bin/true"), 0755); },
     "", "/patch: would not run on the camera: "},
    {"arm_program_on_an_armel_camera",
     [](package_fixture &p) {
         const std::string program = arm_hard_float_program();
         p.encrypted("setup/patch", program.empty() ? read_file("/bin/true") : program, 0755);
     },
     "--camera armel", "/patch: would not run on the camera: "},
    // Absolute links are camera paths: one into the setup directory resolves there...
    {"check_links_to_its_camera_path",
     [](package_fixture &p) {
         fs::remove(p.ramdisk() / "setup/check");
         p.encrypted("setup/scripts/check", script_text("exit 0"), 0755);
         fs::create_symlink("/mnt/ramdisk/setup/scripts/check", p.ramdisk() / "setup/check");
     },
     "", ""},
    // ...and one anywhere else leads out of the package, whatever the workstation holds there.
    {"patch_links_out_on_the_camera",
     [](package_fixture &p) {
         fs::remove(p.ramdisk() / "setup/patch");
         fs::create_symlink("/etc/passwd", p.ramdisk() / "setup/patch");
     },
     "", "/patch: would stop the hand-over: leads out of the package, to /etc/passwd"},
    // The camera hands over, after its services were stopped, and its shell says "not found".
    {"no_check", [](package_fixture &p) { fs::remove(p.ramdisk() / "setup/check"); },
     "", "/check: would not run on the camera: missing"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(cases, scripts_on_the_camera, ::testing::ValuesIn(runnable_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(package_tool_arguments, an_arm_program_suits_an_armhf_camera)
{
    const std::string program = arm_hard_float_program();
    if (program.empty())
        GTEST_SKIP() << "no armhf binary on this machine (the armhf cross toolchain is not installed)";
    package_fixture package;
    const fs::path setup = encrypted_package(package);
    package.encrypted("setup/patch", program, 0755);

    const run_result run =
        package_tool("verify --camera armhf" + key_option + args_for(setup, package.ramdisk() / "flash.bin"));

    EXPECT_EQ(run.status, 0) << run.out << run.err;
}

// Twice in a row, as a re-run in a build script does: the second run refuses and writes nothing.
TEST(package_tool_refusals, encrypt_refuses_a_tree_encrypted_already)
{
    package_fixture package;
    const fs::path setup = package.ramdisk() / "setup";
    package.plain("setup/check", script_text("exit 0"), 0755);
    package.plain("setup/patch", script_text("exit 0"), 0755);
    package.plain("setup/app/data", "data\n");
    ASSERT_EQ(package_tool("encrypt -q --in-place" + key_option + shell_quote(setup.string())).status, 0);
    const std::string before = tree_listing(setup);

    const run_result again = package_tool("encrypt --in-place" + key_option + shell_quote(setup.string()));

    EXPECT_EQ(again.status, 2) << again.out << again.err;
    EXPECT_TRUE(has_file_problem(again.err, setup.string(), "encrypted already")) << again.err;
    EXPECT_EQ(tree_listing(setup), before);
}

// Decrypting a plain tree would garble the members that pass by chance: nothing is written, the
// members are named, and the hint says why.
TEST(package_tool_refusals, decrypt_refuses_a_tree_that_was_never_encrypted)
{
    package_fixture package;
    const fs::path setup = package.ramdisk() / "setup";
    package.plain("setup/check", script_text("exit 0"), 0755);
    package.plain("setup/app/data", "data\n");
    const std::string before = tree_listing(setup);

    const run_result run = package_tool("decrypt --in-place" + key_option + shell_quote(setup.string()));

    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(has_file_problem(run.err, (setup / "check").string(), "would fail: ")) << run.err;
    EXPECT_TRUE(has_file_problem(run.err, (setup / "app/data").string(), "would fail: ")) << run.err;
    EXPECT_NE(run.err.find("hint: this tree looks never encrypted"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("nothing written: 2 files do not decrypt"), std::string::npos) << run.err;
    EXPECT_EQ(tree_listing(setup), before);
}

struct failing_package_case {
    const char *name;
    std::function<void(package_fixture &)> change; // on a plain tree with check, patch and a member
    std::string line;                              // on standard output, after SETUP_DIR
};

class package_tool_encrypt_judges_first : public ::testing::TestWithParam<failing_package_case>
{
};

// encrypt judges the package as the camera will meet it before it writes anything: one whose
// hand-over or scripts would fail is not written, into --output or in place, and the hint names
// the option that writes it all the same.
TEST_P(package_tool_encrypt_judges_first, writes_no_failing_package_unless_allowed)
{
    const failing_package_case &c = GetParam();
    package_fixture package;
    const fs::path setup = package.ramdisk() / "setup";
    package.plain("setup/check", script_text("exit 0"), 0755);
    package.plain("setup/patch", script_text("exit 0"), 0755);
    package.plain("setup/app/data", "data\n");
    c.change(package);
    const std::string before = tree_listing(package.ramdisk());
    const fs::path out = package.root() / "out";

    for (const std::string &where : {"-o " + out.string(), std::string("--in-place")}) {
        const run_result run = package_tool("encrypt " + where + key_option + shell_quote(setup.string()));

        EXPECT_EQ(run.status, 1) << where << "\n" << run.out << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("package_tool: " + setup.string() + c.line), std::string::npos) << run.err;
        EXPECT_NE(
            run.err.find("nothing written: the camera would not hand over to this package, or could not "
                         "run its scripts (see above); --allow-failing writes it all the same"),
            std::string::npos)
            << run.err;
        EXPECT_EQ(tree_listing(package.ramdisk()), before) << where;
        EXPECT_FALSE(fs::exists(out));
    }

    const run_result allowed =
        package_tool("encrypt --allow-failing -o " + out.string() + key_option + shell_quote(setup.string()));

    EXPECT_EQ(allowed.status, 1) << allowed.out << allowed.err;
    EXPECT_NE(allowed.err.find("package_tool: " + setup.string() + c.line), std::string::npos) << allowed.err;
    EXPECT_EQ(openssl_decrypt(out / "setup/app/data"), "data\n");
}

// clang-format off
const failing_package_case failing_package_cases[] = {
    {"check_leads_out",
     [](package_fixture &p) {
         fs::remove(p.ramdisk() / "setup/check");
         fs::create_symlink("/bin/true", p.ramdisk() / "setup/check");
     },
     "/check: would stop the hand-over: leads out of the package, to /bin/true"},
    {"patch_not_executable", [](package_fixture &p) { p.plain("setup/patch", script_text("exit 0"), 0644); },
     "/patch: would not run on the camera: no execute bit"},
    {"member_path_too_long_on_the_camera",
     [](package_fixture &p) {
         std::string deep = "setup";
         for (int level = 0; level < 10; ++level)
             deep += "/" + std::string(99, 'd');
         p.plain(deep + "/member_name", "deep\n");
     },
     "/ddd"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(cases, package_tool_encrypt_judges_first, ::testing::ValuesIn(failing_package_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// decrypt of a package that would not hand over stays possible: that is how one looks into it.
TEST(package_tool_refusals, decrypt_writes_a_package_that_would_not_hand_over)
{
    package_fixture package;
    const fs::path setup = encrypted_package(package);
    fs::remove(setup / "check");
    fs::create_symlink("/bin/true", setup / "check");
    const fs::path out = package.root() / "out";

    const run_result run =
        package_tool("decrypt -o " + out.string() + key_option + shell_quote(setup.string()));

    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("package_tool: " + setup.string() +
                           "/check: would stop the hand-over: leads out of the package"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(read_file(out / "setup/app/data"), "data\n");
    EXPECT_EQ(fs::read_symlink(out / "setup/check"), "/bin/true");
}

// One file cannot be a member and, as the flash image, end in a trailer: encrypt refuses before
// writing, and verify checks the bytes --trailer gives whatever the image is.
TEST(package_tool_refusals, a_trailer_for_a_member_s_second_name)
{
    package_fixture package;
    package.plain("src/setup/check", script_text("exit 0"), 0755);
    package.plain("src/setup/patch", script_text("exit 0"), 0755);
    package.plain("src/setup/image.bin", "one image, two names\n");
    const fs::path setup = package.ramdisk() / "src/setup", flash = package.ramdisk() / "src/flash.bin";
    fs::create_hard_link(setup / "image.bin", flash);
    const std::string before = tree_listing(package.ramdisk());
    const fs::path out = package.root() / "out";

    for (const std::string &where : {"-o " + out.string(), std::string("--in-place")}) {
        const run_result run =
            package_tool("encrypt --trailer 5452414c4c455238 " + where + key_option + args_for(setup, flash));

        EXPECT_EQ(run.status, 2) << where << "\n" << run.out << run.err;
        EXPECT_NE(run.err.find("package_tool: " + flash.string() + ": the same file as " +
                               (setup / "image.bin").string() + ": a member cannot end in the trailer"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(tree_listing(package.ramdisk()), before);
        EXPECT_FALSE(fs::exists(out));
    }

    // Encrypted as the member it is, it ends in no trailer: verify says so.
    ASSERT_EQ(package_tool("encrypt -q --in-place" + key_option + args_for(setup, flash)).status, 0);
    const run_result exact =
        package_tool("verify --trailer 5452414c4c455238" + key_option + args_for(setup, flash));
    EXPECT_EQ(exact.status, 1) << exact.out << exact.err;
    EXPECT_NE(exact.err.find("package_tool: " + flash.string() + ": would fail: the same file as " +
                             (setup / "image.bin").string() + "; trailer differs"),
              std::string::npos)
        << exact.err;
    // Any 8 bytes: the camera takes it as the member, as the device does.
    EXPECT_EQ(package_tool("verify --trailer any" + key_option + args_for(setup, flash)).status, 0);
}

TEST(package_tool_info, json_describes_every_entry_and_the_hand_over)
{
    package_fixture package;
    const fs::path setup = encrypted_package(package);
    fs::create_symlink("app/data", setup / "to_data");
    const fs::path flash = package.ramdisk() / "flash.bin";
    const std::string checker =
        "import json, sys\n"
        "d = json.load(sys.stdin)\n"
        "kinds = {f['path'].split('/')[-1]: (f['kind'], f.get('state')) for f in d['files']}\n"
        "print(kinds['check'], kinds['data'], kinds['release-list'], kinds['to_data'], kinds['flash.bin'])\n"
        "print(d['hand_over']['would_run'], d['hand_over']['causes'])\n";
    write_file(package.root() / "check.py", checker);

    const run_result run = run_shell(tool + " info --json" + key_option + args_for(setup, flash) +
                                     " | python3 " + shell_quote((package.root() / "check.py").string()));

    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "('member', 'encrypted') ('member', 'encrypted') ('plain', 'plain') ('link', None) "
                       "('flash_image', 'encrypted')\nTrue []\n");
    // With a key and without, the tool's own documents keep the contract, and name its version.
    const run_result with_key = package_tool("info --json" + key_option + args_for(setup, flash));
    const run_result without = package_tool("info --json " + args_for(setup, flash));
    EXPECT_EQ(test_support::check_info_documents({with_key.out, without.out}), "");
    const std::string version = package_tool("--version").out;
    const std::string number = version.substr(13, version.find(' ', 13) - 13); // "package_tool 1.0.0 (..."
    EXPECT_NE(with_key.out.find(",\"tool_version\":\"" + number + "\","), std::string::npos)
        << with_key.out << version;
}

// Without a key, what the members are is not known, and the summary does not say 0; what needs
// no key is judged all the same: without check and patch the camera's shell says "not found".
TEST(package_tool_info, without_a_key_says_what_it_does_not_know)
{
    package_fixture package;
    package.encrypted("setup/only", "one member\n");

    const run_result run = package_tool("info " + shell_quote((package.ramdisk() / "setup").string()));

    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("scripts: the camera could not run them\n  script_missing: "), std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("package_tool: info: 1 entry, 1 member (not judged without a key), hand-over not "
                           "judged without a key, in "),
              std::string::npos)
        << run.err;
}

// Whether text holds line as one whole line.
bool holds_line(const std::string &text, const std::string &line)
{
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

struct names_case {
    const char *name;
    std::string command;          // before the key and the operands
    std::vector<std::string> out; // whole lines of standard output; "@SETUP@" stands for SETUP_DIR
    std::vector<std::string> err; // the same for standard error
};

class names_in_lines : public ::testing::TestWithParam<names_case>
{
};

// As on the camera, a name's control bytes and backslashes print as \xHH and UTF-8 as it is: a
// newline in a name cannot start a line of its own, nor print like a backslash and "x0a".
TEST_P(names_in_lines, print_control_bytes_and_backslashes_escaped_and_utf8_as_it_is)
{
    const names_case &c = GetParam();
    package_fixture package;
    const fs::path setup = encrypted_package(package);
    package.encrypted("setup/caf\xc3\xa9\\back", "data\n");
    package.plain("setup/x\nwould fail: forged", never_encrypted);

    const run_result run = package_tool(c.command + key_option + shell_quote(setup.string()));

    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const auto with_setup = [&setup](std::string line) {
        return line.replace(line.find("@SETUP@"), 7, setup.string());
    };
    for (const std::string &line : c.out)
        EXPECT_TRUE(holds_line(run.out, with_setup(line))) << with_setup(line) << " in\n" << run.out;
    for (const std::string &line : c.err)
        EXPECT_TRUE(holds_line(run.err, with_setup(line))) << with_setup(line) << " in\n" << run.err;
    EXPECT_EQ(("\n" + run.out + run.err).find("\nwould fail: forged"), std::string::npos)
        << run.out << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    cases, names_in_lines,
    ::testing::Values(
        names_case{"info_table",
                   "info",
                   {"member                48  fails      @SETUP@/x\\x0awould fail: forged: bad decrypt",
                    "member                16  encrypted  @SETUP@/caf\xc3\xa9\\x5cback",
                    "  member_not_decrypted: @SETUP@/x\\x0awould fail: forged: not decrypted whole"},
                   {}},
        names_case{"verify",
                   "verify",
                   {},
                   {"package_tool: @SETUP@/x\\x0awould fail: forged: would fail: bad decrypt"}},
        names_case{
            "decrypt_verbose",
            "decrypt --in-place --keep-going -v",
            {},
            {"package_tool: @SETUP@/x\\x0awould fail: forged: does not decrypt: bad decrypt, unchanged",
             "decrypted @SETUP@/caf\xc3\xa9\\x5cback"}}),
    [](const auto &info) { return std::string(info.param.name); });

// The judgement's notes reach the user: one warning line each, with its code, unless -q; with
// --strict any warning fails the command, and encrypt and decrypt write nothing.
struct warning_case {
    const char *name;
    std::string command; // before the key and the operands; "OUT" stands for a new output directory
    bool plain_tree;     // the package before encryption (encrypt's input)
    int status;
    std::string line; // expected on standard error, after "package_tool: SETUP_DIR"; "" for none
    bool writes;      // OUT is made
};

class warnings_of_the_judgement : public ::testing::TestWithParam<warning_case>
{
};

TEST_P(warnings_of_the_judgement, are_told_and_fail_only_with_strict)
{
    const warning_case &c = GetParam();
    package_fixture package;
    const fs::path setup = package.ramdisk() / "setup";
    const std::string bash_patch = "#!/bin/bash\nexit 0\n";
    if (c.plain_tree) {
        package.plain("setup/check", script_text("exit 0"), 0755);
        package.plain("setup/patch", bash_patch, 0755);
        package.plain("setup/app/data", "data\n");
    } else {
        encrypted_package(package);
        package.encrypted("setup/patch", bash_patch, 0755);
    }
    ASSERT_EQ(mkfifo((setup / "app/fifo").c_str(), 0644), 0);
    const fs::path out = package.root() / "out";
    std::string command = c.command;
    if (command.find("OUT") != std::string::npos)
        command.replace(command.find("OUT"), 3, shell_quote(out.string()));

    const run_result run =
        run_shell("timeout 60 " + tool + " " + command + key_option + shell_quote(setup.string()));

    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    if (c.line.empty()) {
        EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
    } else {
        EXPECT_NE(run.err.find("package_tool: " + setup.string() + c.line), std::string::npos) << run.err;
        // The FIFO is told once, as a warning.
        EXPECT_EQ(lines_about(run.err, (setup / "app/fifo").string()), 1) << run.err;
    }
    EXPECT_EQ(fs::exists(out), c.writes);
}

// clang-format off
const warning_case warning_cases[] = {
    {"verify", "verify", false, 0, "/patch: warning: interpreter_unknown: needs /bin/bash", false},
    {"verify_special_file", "verify", false, 0,
     "/app/fifo: warning: special_file: not a regular file, left alone (fifo)", false},
    {"verify_quiet", "verify -q", false, 0, "", false},
    {"verify_strict", "verify --strict", false, 1, "/patch: warning: interpreter_unknown", false},
    {"verify_strict_quiet", "verify --strict -q", false, 1, "", false},
    {"decrypt", "decrypt -o OUT", false, 0, "/patch: warning: interpreter_unknown", true},
    {"decrypt_strict", "decrypt --strict -o OUT", false, 1, "/patch: warning: interpreter_unknown", false},
    {"encrypt", "encrypt -o OUT", true, 0, "/app/fifo: warning: special_file", true},
    {"encrypt_strict", "encrypt --strict -o OUT", true, 1, "/patch: warning: interpreter_unknown", false},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(cases, warnings_of_the_judgement, ::testing::ValuesIn(warning_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// encrypt writes no package without check or patch: the camera would stop its services, hand
// over and fail with "not found" (127). --allow-failing writes it all the same, status 1.
TEST(package_tool_refusals, a_package_without_check)
{
    package_fixture package;
    package.plain("setup/patch", script_text("exit 0"), 0755);
    package.plain("setup/app/data", "data\n");
    const fs::path setup = package.ramdisk() / "setup", out = package.root() / "out";

    const run_result refused = package_tool("encrypt" + key_option + "-o " + shell_quote(out.string()) + " " +
                                            shell_quote(setup.string()));

    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_TRUE(
        has_file_problem(refused.err, (setup / "check").string(), "would not run on the camera: missing"))
        << refused.err;
    EXPECT_FALSE(fs::exists(out));

    const run_result written = package_tool("encrypt --allow-failing" + key_option + "-o " +
                                            shell_quote(out.string()) + " " + shell_quote(setup.string()));

    EXPECT_EQ(written.status, 1) << written.err;
    EXPECT_EQ(openssl_decrypt(out / "setup/patch"), script_text("exit 0"));
}

struct usage_case {
    const char *name;
    std::function<std::string(package_fixture &)> arguments; // after the command and the key
};

class checked_before_writing : public ::testing::TestWithParam<usage_case>
{
};

// What the operands and --output name is checked first: status 2, nothing written or made.
TEST_P(checked_before_writing, refuses_with_status_2_and_writes_nothing)
{
    package_fixture package;
    encrypted_package(package);
    const std::string before = tree_listing(package.ramdisk());
    const std::string arguments = GetParam().arguments(package);

    const run_result run = package_tool("decrypt" + key_option + arguments);

    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    // One line, naming what is wrong: no usage error, so no pointer to --help.
    EXPECT_EQ(run.err.find("Try 'package_tool --help'"), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(tree_listing(package.ramdisk()), before);
    EXPECT_FALSE(fs::exists(package.root() / "out")) << "no output directory is made";
}

// clang-format off
const usage_case usage_cases[] = {
    {"setup_dir_missing", [](package_fixture &p) { return (p.root() / "nosuch").string() + " -o " + (p.root() / "out").string(); }},
    {"setup_dir_not_a_directory", [](package_fixture &p) { return (p.ramdisk() / "flash.bin").string() + " -o " + (p.root() / "out").string(); }},
    {"flash_image_missing", [](package_fixture &p) { return (p.ramdisk() / "setup").string() + " " + (p.root() / "nosuch.bin").string() + " -o " + (p.root() / "out").string(); }},
    {"flash_image_inside_setup_dir", [](package_fixture &p) { return (p.ramdisk() / "setup").string() + " " + (p.ramdisk() / "setup/app/data").string() + " -o " + (p.root() / "out").string(); }},
    // Its own path lies inside, through a link to the setup directory.
    {"flash_image_inside_setup_dir_by_another_path", [](package_fixture &p) { fs::create_directory_symlink(p.ramdisk() / "setup", p.root() / "alias"); return (p.ramdisk() / "setup").string() + " " + (p.root() / "alias/app/data").string() + " -o " + (p.root() / "out").string(); }},
    {"output_parent_missing", [](package_fixture &p) { return (p.ramdisk() / "setup").string() + " -o " + (p.root() / "out/deeper").string(); }},
    {"output_not_empty", [](package_fixture &p) { return (p.ramdisk() / "setup").string() + " -o " + p.ramdisk().string(); }},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(cases, checked_before_writing, ::testing::ValuesIn(usage_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Options stand anywhere, as GNU tools take them, and "--key -" reads standard input.
TEST(package_tool_arguments, options_after_the_operands_and_the_key_on_standard_input)
{
    package_fixture package;
    const fs::path setup = encrypted_package(package);
    const fs::path out = package.root() / "out";

    const run_result run =
        run_shell(tool + " decrypt " + args_for(setup, package.ramdisk() / "flash.bin") + " --output " +
                  shell_quote(out.string()) + " -q --key - < " + shell_quote(UPGRADE_TEST_KEY_FILE));

    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out + run.err, "");
    EXPECT_EQ(read_file(out / "setup/app/data"), "data\n");
    EXPECT_EQ(read_file(out / "flash.bin"), "flash image");
}

// "--key -" reads standard input as it is, whatever it is: a file, a pipe or a socket (as a
// service manager or a secrets agent hands it over).
struct standard_input_case {
    const char *name;
    std::string (*line)(const std::string &key, const std::string &command); // the shell line
};

class key_on_standard_input : public ::testing::TestWithParam<standard_input_case>
{
};

TEST_P(key_on_standard_input, is_read_whatever_standard_input_is)
{
    package_fixture package;
    const fs::path setup = encrypted_package(package);
    const std::string command =
        tool + " verify --key - " + args_for(setup, package.ramdisk() / "flash.bin") + " -q";

    const run_result run = run_shell(GetParam().line(UPGRADE_TEST_KEY_FILE, command));

    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out + run.err, "");
}

std::string key_from_a_file(const std::string &key, const std::string &command)
{
    return command + " < " + shell_quote(key);
}

std::string key_from_a_pipe(const std::string &key, const std::string &command)
{
    return "cat " + shell_quote(key) + " | " + command;
}

// One end of a socket pair, the key written into the other end, which is then closed.
std::string key_from_a_socket(const std::string &key, const std::string &command)
{
    return "python3 -c 'import os, socket, sys\n"
           "mine, theirs = socket.socketpair()\n"
           "mine.sendall(open(sys.argv[1], \"rb\").read())\n"
           "mine.close()\n"
           "os.dup2(theirs.fileno(), 0)\n"
           "os.execvp(\"sh\", [\"sh\", \"-c\", sys.argv[2]])' " +
           shell_quote(key) + " " + shell_quote(command);
}

INSTANTIATE_TEST_SUITE_P(cases, key_on_standard_input,
                         ::testing::Values(standard_input_case{"file", key_from_a_file},
                                           standard_input_case{"pipe", key_from_a_pipe},
                                           standard_input_case{"socket", key_from_a_socket}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(package_tool_arguments, a_usage_error_is_one_line_and_a_pointer_to_help)
{
    const run_result run = package_tool("verify --no-such-option x");

    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "package_tool: unknown option '--no-such-option'\nTry 'package_tool --help'\n");
}

// The path limit is the camera's: a SETUP_DIR given by a short name hides nothing.
TEST(package_tool_camera_view, a_member_path_too_long_on_the_camera_stops_verify)
{
    package_fixture package;
    encrypted_package(package);
    // "setup/" + 1000 bytes of directories + "/member": short enough here, too long as
    // /mnt/ramdisk/setup/... on the camera.
    std::string deep = "setup";
    for (int level = 0; level < 10; ++level)
        deep += "/" + std::string(99, 'd');
    package.encrypted(deep + "/member_name", "deep\n");
    ASSERT_LT(deep.size() + 12, 1024U);
    ASSERT_GE(deep.size() + 12 - 5 + 18, 1024U);

    const run_result run = run_shell("cd " + shell_quote(package.ramdisk().string()) + " && " + tool +
                                     " verify" + key_option + "setup");

    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(has_file_problem(run.err, "setup/",
                                 "path too long on the camera, left alone, which stops the hand-over"))
        << run.err;
    EXPECT_NE(run.err.find(", 1 failed, 0 noted, in "), std::string::npos) << run.err;
}

// A flash image hard-linked to a member is that member: encrypted once, one file in the output.
TEST(package_tool_output, a_flash_image_hard_linked_to_a_member_follows_it)
{
    package_fixture package;
    package.plain("src/setup/check", script_text("exit 0"), 0755);
    package.plain("src/setup/patch", script_text("exit 0"), 0755);
    package.plain("src/setup/image.bin", "one image, two names\n");
    fs::create_hard_link(package.ramdisk() / "src/setup/image.bin", package.ramdisk() / "src/flash.bin");
    const fs::path out = package.root() / "out";

    const run_result run =
        package_tool("encrypt" + key_option + "-o " + out.string() + " " +
                     args_for(package.ramdisk() / "src/setup", package.ramdisk() / "src/flash.bin"));

    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(inode_of(out / "flash.bin"), inode_of(out / "setup/image.bin"));
    EXPECT_EQ(openssl_decrypt(out / "flash.bin"), "one image, two names\n");
}

// After a failure --output is as it was: absent (or empty), with nothing beside it. The member
// can be judged but not read again by the walk that writes.
TEST(package_tool_output, appears_whole_or_not_at_all_after_a_failure)
{
    SKIP_WITHOUT_FAULT_LIBRARY();
    package_fixture package;
    const fs::path setup = encrypted_package(package);
    const fs::path out = package.root() / "out";

    const run_result run =
        package_tool_with_fault("openat@app/data#2", "decrypt" + key_option + "-o " + out.string() + " " +
                                                         args_for(setup, package.ramdisk() / "flash.bin"));

    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    // The member the writing walk could not open, named by its input path.
    EXPECT_TRUE(has_file_problem(run.err, (setup / "app/data").string(), "")) << run.err;
    EXPECT_NE(run.err.find("nothing written to " + out.string()), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out));
    expect_no_hidden_directory(package.root());
}

// An interrupted --output says so and leaves DIR as it was; the shell sees the signal.
TEST(package_tool_output, an_interrupted_output_leaves_nothing_and_ends_with_the_signal)
{
    SKIP_WITHOUT_FAULT_LIBRARY();
    package_fixture package;
    const fs::path setup = encrypted_package(package);
    package.encrypted("setup/big", random_bytes(3 * 1024 * 1024 + 5, 9));
    const fs::path out = package.root() / "out";
    fs::create_directory(out);

    const run_result run =
        package_tool_with_fault("term@big#3", "decrypt" + key_option + "-o " + out.string() + " " +
                                                  args_for(setup, package.ramdisk() / "flash.bin"));

    EXPECT_EQ(run.status, 128 + SIGTERM) << run.out << run.err;
    EXPECT_NE(run.err.find("interrupted by SIGTERM"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_empty(out));
}

} // namespace
