// One judge of a package: on the same small packages, the device tool in the sandbox and the
// package tool's verify and info --json reach the same verdict for the same causes. The device's
// status is taken with -d, its causes from the "No hand-over" lines of a run without it; the
// package tool's from its exit status and its JSON. And what the device decides does not depend
// on the order in which a directory lists its entries.
#include "info_schema_check.h"
#include "json_reader.h"
#include "package_tool_support.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

using namespace package_tool_support;
using test_support::json_reader;
using test_support::json_value;

namespace
{

PRINT_CASES_BY_NAME

constexpr const char trailer[] = "TRAILER8";
constexpr const char device_ramdisk[] = "/mnt/ramdisk/";
// The workstation's run of a row the device runs with --drop-dac: the same file modes, judged
// without the capabilities that bypass them.
constexpr const char without_dac_override[] = "setpriv --bounding-set=-dac_override,-dac_read_search -- ";

// Scripts that leave a mark when they run, and a whole image with its trailer.
void marking_scripts(package_fixture &package)
{
    package.script("setup/check", "echo check ran; touch /mnt/ramdisk/check_ran");
    package.script("setup/patch", "echo patch ran; touch /mnt/ramdisk/patch_ran");
    package.plain("flash.bin", openssl_encrypt("flash image") + trailer);
}

bool starts_with(const std::string &text, const std::string &start)
{
    return text.compare(0, start.size(), start) == 0;
}

bool ends_with(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A path below the RAM disk, whichever RAM disk it was named under.
std::string below(const std::string &path, const std::string &ramdisk)
{
    return starts_with(path, ramdisk) ? path.substr(ramdisk.size()) : path;
}

std::vector<std::string> sorted(std::vector<std::string> codes)
{
    std::sort(codes.begin(), codes.end());
    return codes;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// One of the device's "No hand-over" lines as the cause it prints: "code path", the path below
// the RAM disk.
std::string device_cause(const std::string &line)
{
    const std::string text = line.substr(std::strlen("No hand-over: "));
    if (text == "a file that did not decrypt could not be named")
        return "name_lost";
    const std::string listed_prefix = "directory ", listed_suffix = " not listed whole";
    if (starts_with(text, listed_prefix) && ends_with(text, listed_suffix))
        return "directory_not_listed " +
               below(text.substr(listed_prefix.size(),
                                 text.size() - listed_prefix.size() - listed_suffix.size()),
                     device_ramdisk);
    const std::string plain_prefix = "plain members under ", plain_suffix = " not all recorded";
    if (starts_with(text, plain_prefix) && ends_with(text, plain_suffix))
        return "plain_record_incomplete " +
               below(
                   text.substr(plain_prefix.size(), text.size() - plain_prefix.size() - plain_suffix.size()),
                   device_ramdisk);
    const std::string failed_suffix = " did not decrypt";
    if (ends_with(text, failed_suffix))
        return "member_not_decrypted " +
               below(text.substr(0, text.size() - failed_suffix.size()), device_ramdisk);
    const std::string standing_suffix = " is not a file this run decrypted";
    if (ends_with(text, standing_suffix)) {
        const std::string path = text.substr(0, text.size() - standing_suffix.size());
        if (path == "/mnt/ramdisk/setup/check" || path == "/mnt/ramdisk/setup/patch")
            return "script_not_decrypted " + below(path, device_ramdisk);
        if (path == "/mnt/ramdisk/flash.bin")
            return "flash_image_not_decrypted " + below(path, device_ramdisk);
    }
    return "a line of no known cause: " + line;
}

std::vector<std::string> device_causes(const std::string &out)
{
    std::vector<std::string> causes;
    for (const std::string &line : lines_of(out))
        if (starts_with(line, "No hand-over: "))
            causes.push_back(device_cause(line));
    return sorted(causes);
}

// One verdict of info's JSON: whether it would run, and its causes as "code path".
struct json_verdict {
    int would_run = -1; // -1: null or missing
    std::vector<std::string> causes;
};

json_verdict verdict_of(const json_value &document, const char *name, const std::string &ramdisk)
{
    json_verdict judged;
    const json_value *const verdict = document.find(name);
    if (verdict == nullptr)
        return judged;
    const json_value *const would_run = verdict->find("would_run");
    if (would_run != nullptr && would_run->type == json_value::boolean)
        judged.would_run = would_run->flag ? 1 : 0;
    const json_value *const causes = verdict->find("causes");
    if (causes == nullptr)
        return judged;
    for (const json_value &c : causes->items) {
        const json_value *const code = c.find("code");
        const json_value *const path = c.find("path");
        std::string cause = code != nullptr ? code->text : "<no code>";
        if (path != nullptr && !path->text.empty())
            cause += " " + below(path->text, ramdisk);
        judged.causes.push_back(cause);
    }
    judged.causes = sorted(judged.causes);
    return judged;
}

// The package tool on the fixture's tree, as the camera will have it: SETUP_DIR is ramdisk/setup,
// FLASH_IMAGE ramdisk/flash.bin when anything stands there. The image ends in a trailer of any
// bytes (the sandbox has no /usr/bin/verify_pkg); the camera is armhf.
struct workstation_judgement {
    run_result verify;
    run_result info;
    bool json_read = false;
    json_verdict hand_over;
    json_verdict scripts_will_run;
};

workstation_judgement judge_on_workstation(const package_fixture &package, bool drop_dac)
{
    const fs::path setup = package.ramdisk() / "setup";
    const fs::path flash = package.ramdisk() / "flash.bin";
    struct stat st {
    };
    std::string operands = key_option + "--trailer any --camera armhf " + shell_quote(setup.string());
    if (lstat(flash.c_str(), &st) == 0)
        operands += " " + shell_quote(flash.string());
    const std::string prefix = drop_dac ? without_dac_override : "";
    workstation_judgement judged;
    judged.verify = run_shell(prefix + tool + " verify" + operands);
    judged.info = run_shell(prefix + tool + " info --json" + operands);
    json_value document;
    judged.json_read = json_reader(judged.info.out).read_document(document);
    const std::string ramdisk = package.ramdisk().string() + "/";
    judged.hand_over = verdict_of(document, "hand_over", ramdisk);
    judged.scripts_will_run = verdict_of(document, "scripts_will_run", ramdisk);
    return judged;
}

constexpr const char no_package_tool[] =
    "no package tool to compare with: a cross build runs the native build's, given by "
    "-DUPGRADE_HOST_PACKAGE_TOOL=<native build>/bin/package_tool";

// A path below the RAM disk, starting with start, whose camera path (/mnt/ramdisk/...) is length
// bytes long: directories of 200-byte names, then a file name of what is left.
std::string path_of_camera_length(std::string path, std::size_t length)
{
    const std::size_t ramdisk = std::strlen(device_ramdisk);
    while (length - ramdisk - path.size() > 1 + 200 + 1 + 10)
        path += "/" + std::string(200, 'n');
    return path + "/" + std::string(length - ramdisk - path.size() - 1, 'f');
}

const std::string just_too_long = path_of_camera_length("setup/deep", 1024);
const std::string at_the_limit = path_of_camera_length("setup/deep", 1023);

// Makes the directories a member's path needs, then the member.
void encrypted_deep(package_fixture &package, const std::string &member, const std::string &content)
{
    fs::create_directories((package.ramdisk() / member).parent_path());
    package.encrypted(member, content);
}

// The scripts and the image encrypted again under a key that is not the device's: none of them
// decrypts, as under another key.
void under_another_key(package_fixture &package)
{
    const std::string another = " -aes-256-cbc -K " + std::string(64, '7') + " -iv " + std::string(32, '7');
    for (const char *member : {"setup/check", "setup/patch", "flash.bin"}) {
        const std::string path = shell_quote((package.ramdisk() / member).string());
        const run_result made =
            run_shell("openssl enc" + another + " -in " + path + " -out " + path + ".other && cat " + path +
                      ".other > " + path + " && rm " + path + ".other");
        ASSERT_EQ(made.status, 0) << made.err;
    }
}

// A sparse member of size bytes, as the hostile packages' 4 GiB member: a hole, then the block
// that decrypts to a block of padding after it. Whole ciphertext that takes no room.
void sparse_ciphertext(const fs::path &path, long long size)
{
    write_file(path, "");
    fs::resize_file(path, static_cast<std::uintmax_t>(size - 16));
    std::ofstream(path, std::ios::binary | std::ios::app) << padding_after_zeros();
}

void make_mode(const fs::path &path, mode_t mode)
{
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// One package, with what each judge must say of it. Causes are "code path", the path below the
// RAM disk ("setup/check", "flash.bin").
struct parity_row {
    const char *name;
    std::function<void(package_fixture &)> build; // on top of marking_scripts
    int device_status;                            // with -d: 0 the hand-over runs, 1 it is refused
    int verify_status;
    std::vector<std::string> hand_over;        // the device's causes, and hand_over's in info
    std::vector<std::string> scripts_will_run; // info's, the workstation's only
    // Without -d, when the hand-over runs: the status of the scripts, as any camera's shell gives
    // it; -1 where the machine that runs them decides (a program for another machine).
    int scripts_status = 0;
    bool drop_dac = false;    // the device in the sandbox and the package tool, both without
    bool only_32_bit = false; // a case of every camera's word size, which a 64-bit device tool lacks
};

// Whether the camera could run the scripts, as info says it: not where a cause fails them, not
// known (null) where the hand-over stops at check or patch, which then cannot be looked at.
int scripts_would_run(const parity_row &row)
{
    if (!row.scripts_will_run.empty())
        return 0;
    const bool script_stops =
        std::any_of(row.hand_over.begin(), row.hand_over.end(), [](const std::string &c) {
            return ends_with(c, " setup/check") || ends_with(c, " setup/patch");
        });
    return script_stops ? -1 : 1;
}

// Every camera is 32-bit: a device tool built for one runs these rows too.
const bool device_is_32_bit = sizeof(void *) == 4;

class judge_parity : public ::testing::TestWithParam<parity_row>
{
};

TEST_P(judge_parity, device_verify_and_info_agree)
{
    const parity_row &row = GetParam();
    if (tool.empty())
        GTEST_SKIP() << no_package_tool;
    if (row.only_32_bit && !device_is_32_bit)
        GTEST_SKIP() << "a 64-bit device tool maps what a camera's cannot";
    package_fixture package;
    marking_scripts(package);
    row.build(package);
    if (::testing::Test::HasFatalFailure())
        return;

    sandbox_options judging;
    judging.args = {"-d"};
    judging.drop_dac = row.drop_dac;
    const run_result judged = package.run(judging);
    EXPECT_EQ(judged.status, row.device_status) << judged.out << judged.err;
    EXPECT_EQ(package.result("check_ran"), "<missing>") << "-d ran the scripts\n" << judged.out;

    sandbox_options handing;
    handing.drop_dac = row.drop_dac;
    const run_result handed = package.run(handing);
    EXPECT_EQ(device_causes(handed.out), sorted(row.hand_over)) << handed.out << handed.err;
    if (row.device_status != 0) {
        EXPECT_EQ(handed.status, 1) << handed.out << handed.err;
        EXPECT_EQ(package.result("check_ran"), "<missing>") << handed.out;
        EXPECT_EQ(package.result("patch_ran"), "<missing>") << handed.out;
    } else if (row.scripts_status >= 0) {
        EXPECT_EQ(handed.status, row.scripts_status) << handed.out << handed.err;
    }

    const workstation_judgement workstation = judge_on_workstation(package, row.drop_dac);
    EXPECT_EQ(workstation.verify.status, row.verify_status)
        << workstation.verify.out << workstation.verify.err;
    ASSERT_TRUE(workstation.json_read) << workstation.info.out << workstation.info.err;
    EXPECT_EQ(workstation.hand_over.would_run, row.device_status == 0 ? 1 : 0) << workstation.info.out;
    EXPECT_EQ(workstation.hand_over.causes, sorted(row.hand_over)) << workstation.info.out;
    EXPECT_EQ(workstation.scripts_will_run.causes, sorted(row.scripts_will_run)) << workstation.info.out;
    EXPECT_EQ(workstation.scripts_will_run.would_run, scripts_would_run(row)) << workstation.info.out;
    EXPECT_EQ(test_support::check_info_documents({workstation.info.out}), "");
}

// clang-format off
const parity_row parity_rows[] = {
    {"clean", [](package_fixture &) {}, 0, 0, {}, {}},
    {"a_member_fails_the_cipher",
     [](package_fixture &p) { p.plain("setup/app/bin/daemon", never_encrypted, 0755); },
     1, 1, {"member_not_decrypted setup/app/bin/daemon"}, {}},
    // Named once, as the file that did not decrypt.
    {"check_fails_the_cipher",
     [](package_fixture &p) { p.plain("setup/check", never_encrypted, 0755); },
     1, 1, {"member_not_decrypted setup/check"}, {}},
    // Nothing to install: it leaves the decision to check.
    {"an_empty_member", [](package_fixture &p) { p.plain("setup/empty", ""); }, 0, 0, {}, {}},
    {"no_flash_image", [](package_fixture &p) { fs::remove(p.ramdisk() / "flash.bin"); }, 0, 0, {}, {}},
    {"flash_image_fails_the_cipher",
     [](package_fixture &p) { p.plain("flash.bin", never_encrypted + trailer); },
     1, 1, {"member_not_decrypted flash.bin"}, {}},
    // A link to a whole image: still never the image this run decrypted.
    {"flash_image_is_a_link",
     [](package_fixture &p) {
         fs::remove(p.ramdisk() / "flash.bin");
         p.plain("images/flash.bin", openssl_encrypt("flash image") + trailer);
         fs::create_symlink("images/flash.bin", p.ramdisk() / "flash.bin");
     },
     1, 1, {"flash_image_not_decrypted flash.bin"}, {}},
    {"flash_image_is_a_directory",
     [](package_fixture &p) {
         fs::remove(p.ramdisk() / "flash.bin");
         p.encrypted("flash.bin/inside", "image");
     },
     1, 1, {"flash_image_not_decrypted flash.bin"}, {}},
    // The walk comes first and decrypts it whole as the member: patch finds what this run
    // decrypted. (With a trailer it would not decrypt as a member.)
    {"flash_image_is_a_second_name_of_a_member",
     [](package_fixture &p) {
         fs::remove(p.ramdisk() / "flash.bin");
         p.encrypted("setup/data", "flash image");
         fs::create_hard_link(p.ramdisk() / "setup/data", p.ramdisk() / "flash.bin");
     },
     0, 0, {}, {}},
    {"flash_image_with_a_trailer_is_a_second_name_of_a_member",
     [](package_fixture &p) {
         fs::remove(p.ramdisk() / "flash.bin");
         p.plain("setup/data", openssl_encrypt("flash image") + trailer);
         fs::create_hard_link(p.ramdisk() / "setup/data", p.ramdisk() / "flash.bin");
     },
     1, 1, {"member_not_decrypted setup/data", "flash_image_not_decrypted flash.bin"}, {}},
    {"flash_image_is_a_second_name_of_a_plain_member",
     [](package_fixture &p) {
         fs::remove(p.ramdisk() / "flash.bin");
         p.plain("setup/sign.sf", "signature, never encrypted");
         fs::create_hard_link(p.ramdisk() / "setup/sign.sf", p.ramdisk() / "flash.bin");
     },
     1, 1, {"flash_image_not_decrypted flash.bin"}, {}},
    {"check_and_patch_link_out",
     [](package_fixture &p) {
         fs::remove(p.ramdisk() / "setup/check");
         fs::remove(p.ramdisk() / "setup/patch");
         p.script("outside/check", "touch /mnt/ramdisk/check_ran");
         p.script("outside/patch", "touch /mnt/ramdisk/patch_ran");
         fs::create_symlink("/mnt/ramdisk/outside/check", p.ramdisk() / "setup/check");
         fs::create_symlink("../outside/patch", p.ramdisk() / "setup/patch");
     },
     1, 1, {"script_not_decrypted setup/check", "script_not_decrypted setup/patch"}, {}},
    {"patch_is_a_dangling_link",
     [](package_fixture &p) {
         fs::remove(p.ramdisk() / "setup/patch");
         fs::create_symlink("nowhere", p.ramdisk() / "setup/patch");
     },
     1, 1, {"script_not_decrypted setup/patch"}, {}},
    {"check_is_a_directory",
     [](package_fixture &p) {
         fs::remove(p.ramdisk() / "setup/check");
         p.encrypted("setup/check/inside", "data\n");
     },
     1, 1, {"script_not_decrypted setup/check"}, {}},
    // The camera's path, which does not exist on the workstation, leads inside.
    {"check_links_inside_by_its_camera_path",
     [](package_fixture &p) {
         fs::remove(p.ramdisk() / "setup/check");
         p.script("setup/scripts/check", "touch /mnt/ramdisk/check_ran");
         fs::create_symlink("/mnt/ramdisk/setup/scripts/check", p.ramdisk() / "setup/check");
     },
     0, 0, {}, {}},
    // The workstation's own path is longer than the camera's: only the camera's counts.
    {"path_too_long_on_the_camera",
     [](package_fixture &p) { encrypted_deep(p, just_too_long, "deep"); },
     1, 1, {"member_not_decrypted " + just_too_long}, {}},
    {"path_at_the_camera_limit",
     [](package_fixture &p) { encrypted_deep(p, at_the_limit, "deep"); },
     0, 0, {}, {}},
    {"a_directory_not_listed",
     [](package_fixture &p) {
         p.encrypted("setup/locked/data", "data");
         make_mode(p.ramdisk() / "setup/locked", 0);
     },
     1, 1, {"directory_not_listed setup/locked"}, {}, 0, true},
    // Without a whole record of install/, a second name may be a plain member's.
    {"plain_members_not_all_recorded",
     [](package_fixture &p) {
         p.encrypted("setup/install/locked/plain", "stays encrypted");
         fs::create_hard_link(p.ramdisk() / "setup/install/locked/plain", p.ramdisk() / "setup/second_name");
         make_mode(p.ramdisk() / "setup/install/locked", 0);
     },
     1, 1, {"plain_record_incomplete setup"}, {}, 0, true},
    // The camera hands over; its shell then fails.
    {"patch_without_an_execute_bit",
     [](package_fixture &p) { p.encrypted("setup/patch", "#!/bin/sh\ntouch /mnt/ramdisk/patch_ran\n", 0644); },
     0, 1, {}, {"script_not_executable setup/patch"}, 126},
    {"patch_interpreter_line_ends_in_cr",
     [](package_fixture &p) {
         p.encrypted("setup/patch", "#!/bin/sh\r\ntouch /mnt/ramdisk/patch_ran\r\n", 0755);
     },
     0, 1, {}, {"script_interpreter_crlf setup/patch"}, 127},
    // This machine's own program: the sandbox runs it, an armhf camera could not.
    {"check_is_a_program_for_another_machine",
     [](package_fixture &p) { p.encrypted("setup/check", read_file("/bin/true"), 0755); },
     0, 1, {}, {"script_not_runnable setup/check"}, -1},
    {"package_root_given_as_the_setup_directory",
     [](package_fixture &p) {
         fs::remove(p.ramdisk() / "setup/check");
         fs::remove(p.ramdisk() / "setup/patch");
         p.script("setup/setup/check", "touch /mnt/ramdisk/check_ran");
         p.script("setup/setup/patch", "touch /mnt/ramdisk/patch_ran");
     },
     0, 1, {}, {"package_root_given setup/check", "package_root_given setup/patch"}, 127},
    // Legal beside check and patch: not the package's root.
    {"a_flash_bin_member_in_the_setup_directory",
     [](package_fixture &p) { p.encrypted("setup/flash.bin", "whole ciphertext"); },
     0, 0, {}, {}},
    // Another interpreter is a note only, while the camera's interpreters are not named.
    {"patch_needs_another_interpreter",
     [](package_fixture &p) {
         p.encrypted("setup/patch", "#!/bin/bash\ntouch /mnt/ramdisk/patch_ran\n", 0755);
     },
     0, 0, {}, {}},
    // The camera hands over, after its services were stopped; its shell finds no check.
    {"no_check", [](package_fixture &p) { fs::remove(p.ramdisk() / "setup/check"); },
     0, 1, {}, {"script_missing setup/check"}, 127},
    // Nothing decrypts: whether the camera could run the scripts is not known.
    {"another_key", under_another_key,
     1, 1, {"member_not_decrypted flash.bin", "member_not_decrypted setup/check",
            "member_not_decrypted setup/patch"}, {}},
    // Judged as the camera judges it: never followed, whatever it leads to.
    {"flash_image_links_into_the_setup_directory",
     [](package_fixture &p) {
         fs::remove(p.ramdisk() / "flash.bin");
         p.encrypted("setup/image", "flash image");
         fs::create_symlink("setup/image", p.ramdisk() / "flash.bin");
     },
     1, 1, {"flash_image_not_decrypted flash.bin"}, {}},
    // Whole ciphertext that a camera's 32-bit device tool cannot map.
    {"member_of_4_gib", [](package_fixture &p) { sparse_ciphertext(p.ramdisk() / "setup/huge", 4LL << 30); },
     1, 1, {"member_not_decrypted setup/huge"}, {}, 0, false, true},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(rows, judge_parity, ::testing::ValuesIn(parity_rows),
                         [](const auto &info) { return std::string(info.param.name); });

// Two entries of the setup directory, and a package whose outcome must not depend on which of
// them the directory lists first. The sandbox copies the package with `cp -a`, so the order
// cannot be chosen when the package is made. In the sandbox, before the device runs, an entry is
// renamed away and back, which puts it at one end of the RAM disk's listing (which end depends
// on the kernel); then the other, when the order is still not the one wanted. The listing the
// device will meet is recorded with `ls -f`, and the order is taken from that record.
struct order_case {
    const char *name;
    std::string first, second; // the two entries, directly under setup/
    std::function<void(package_fixture &)> build;
    int status;                         // the device's, without -d
    std::vector<std::string> hand_over; // as in the table
};

constexpr const char listed_mark[] = "listed: ";

// The shell line that gets wanted listed before other in /mnt/ramdisk/setup, then lists it.
std::string listing_with_first(const std::string &wanted, const std::string &other)
{
    std::string line = "cd /mnt/ramdisk/setup || exit 1\n"
                       "renew() { mv -T -- \"$1\" .renewed && mv -T -- .renewed \"$1\"; }\n"
                       "first_listed() { ls -f | grep -Fx -e \"$1\" -e \"$2\" | head -n 1; }\n";
    line += "renew " + shell_quote(other) + "\n";
    line += "[ \"$(first_listed " + shell_quote(wanted) + " " + shell_quote(other) +
            ")\" = " + shell_quote(wanted) + " ] || renew " + shell_quote(wanted) + "\n";
    return line + "ls -f | sed 's/^/" + listed_mark + "/'\n";
}

// Where name stands in what `ls -f` listed, or -1.
long listed_at(const std::string &out, const std::string &name)
{
    long position = 0;
    for (const std::string &line : lines_of(out)) {
        if (!starts_with(line, listed_mark))
            continue;
        if (line.substr(std::strlen(listed_mark)) == name)
            return position;
        ++position;
    }
    return -1;
}

class listing_order : public ::testing::TestWithParam<order_case>
{
};

TEST_P(listing_order, does_not_change_the_outcome)
{
    const order_case &c = GetParam();
    if (tool.empty())
        GTEST_SKIP() << no_package_tool;
    package_fixture package;
    marking_scripts(package);
    c.build(package);
    for (const auto &[wanted, other] : {std::pair(c.first, c.second), std::pair(c.second, c.first)}) {
        SCOPED_TRACE(wanted + " listed first");
        sandbox_options options;
        options.before = listing_with_first(wanted, other);

        const run_result run = package.run(options);

        const long wanted_at = listed_at(run.out, wanted);
        const long other_at = listed_at(run.out, other);
        ASSERT_GE(wanted_at, 0) << run.out << run.err;
        ASSERT_GE(other_at, 0) << run.out << run.err;
        ASSERT_LT(wanted_at, other_at)
            << "the RAM disk did not list " << wanted << " first: this order goes untested\n"
            << run.out;
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_EQ(device_causes(run.out), sorted(c.hand_over)) << run.out;
        if (c.status != 0) {
            EXPECT_EQ(package.result("check_ran"), "<missing>") << run.out;
        }
    }
    const workstation_judgement workstation = judge_on_workstation(package, false);
    EXPECT_EQ(workstation.verify.status, c.status == 0 ? 0 : 1) << workstation.verify.out;
    EXPECT_EQ(workstation.hand_over.causes, sorted(c.hand_over)) << workstation.info.out;
    EXPECT_EQ(test_support::check_info_documents({workstation.info.out}), "");
}

const std::string hundred_ls(100, 'L');
// A member below setup/d whose own camera path is 974 bytes: 1073 through setup/<100 L's>.
const std::string member_in_d = path_of_camera_length("setup/d", 974);
// A member whose own camera path is too long, and short through setup/s.
const std::string long_member = path_of_camera_length("setup/long", 1030);
const std::string long_member_directory = fs::path(long_member).parent_path().string();

// clang-format off
const order_case order_cases[] = {
    // A link adds nothing: d's member is met under its own path only.
    {"a_link_to_a_directory_would_make_a_path_too_long", hundred_ls, "d",
     [](package_fixture &p) {
         encrypted_deep(p, member_in_d, "deep");
         fs::create_symlink("d", p.ramdisk() / "setup" / hundred_ls);
     },
     0, {}},
    // Nor does a short link make a path too long for the camera short enough.
    {"a_link_to_a_directory_would_make_a_path_short_enough", "s", "long",
     [](package_fixture &p) {
         encrypted_deep(p, long_member, "deep");
         fs::create_symlink(long_member_directory.substr(std::strlen("setup/")), p.ramdisk() / "setup/s");
     },
     1, {"member_not_decrypted " + long_member}},
    // The file decrypts by its short name; its other name is too long and adds nothing.
    {"a_member_whose_second_name_is_too_long", "a", "long",
     [](package_fixture &p) {
         p.encrypted("setup/a/f", "member");
         fs::create_directories((p.ramdisk() / long_member).parent_path());
         fs::create_hard_link(p.ramdisk() / "setup/a/f", p.ramdisk() / long_member);
     },
     0, {}},
    // Named by its shortest name, whichever name decrypted it...
    {"a_failing_member_with_two_names", "aa", "z",
     [](package_fixture &p) {
         p.plain("setup/aa/bad", never_encrypted);
         fs::create_directories(p.ramdisk() / "setup/z");
         fs::create_hard_link(p.ramdisk() / "setup/aa/bad", p.ramdisk() / "setup/z/bad");
     },
     1, {"member_not_decrypted setup/z/bad"}},
    // ...and of names as short, by the lowest in byte order.
    {"a_failing_member_with_two_names_as_short", "b", "a",
     [](package_fixture &p) {
         p.plain("setup/b/bad", never_encrypted);
         fs::create_directories(p.ramdisk() / "setup/a");
         fs::create_hard_link(p.ramdisk() / "setup/b/bad", p.ramdisk() / "setup/a/bad");
     },
     1, {"member_not_decrypted setup/a/bad"}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(cases, listing_order, ::testing::ValuesIn(order_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
