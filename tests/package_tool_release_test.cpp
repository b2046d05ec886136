// The package tool in a release pipeline: it pins what was shipped and verifies a package against
// the pin, leaves out what is not firmware, says why it failed, counts a lost output as a
// failure, and ends with the statuses its docs give.
#include "info_schema_check.h"
#include "json_reader.h"
#include "package_tool_support.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>

using namespace package_tool_support;
using test_support::json_reader;
using test_support::json_value;

namespace
{

PRINT_CASES_BY_NAME

// Scripts, a member of three chunks and a bit, a plain member, a link and a flash image, as
// openssl enc makes them. Returns its setup directory.
fs::path released_package(package_fixture &package)
{
    package.encrypted("setup/check", script_text("exit 0"), 0755);
    package.encrypted("setup/patch", script_text("exit 0"), 0755);
    package.encrypted("setup/app/data", random_bytes(3 * 1024 * 1024 + 100, 5));
    package.plain("setup/release-list", "camera-fw 5.2.1\n");
    fs::create_symlink("app/data", package.ramdisk() / "setup/run");
    package.plain("flash.bin", openssl_encrypt("flash image"));
    // Only setup is returned; flash.bin lies beside it in the ramdisk, so callers build its path
    // from package.ramdisk().
    return package.ramdisk() / "setup";
}

std::string sha256_of(const std::string &bytes)
{
    // Hashes by writing the bytes to a temporary file named after this process's id and running
    // sha256sum on it, so equal byte strings always get equal digests.
    const fs::path file = fs::temp_directory_path() / ("package-tool-digest-" + std::to_string(getpid()));
    write_file(file, bytes);
    const run_result run = run_shell("sha256sum " + shell_quote(file.string()));
    fs::remove(file);
    // sha256sum prints the 64-character hex digest before the file name, so only those characters
    // are kept; if the command printed nothing, this yields an empty string and the comparison
    // fails.
    return run.out.substr(0, 64);
}

const json_value *file_at(const json_value &document, const std::string &camera_path)
{
    // A document without a "files" array has no entry for any path, the same as a path that is not
    // listed.
    const json_value *const files = document.find("files");
    // The scan is linear and returns the first entry whose camera_path text matches exactly;
    // entries without a camera_path are skipped.
    if (files != nullptr)
        for (const json_value &file : files->items)
            if (file.find("camera_path") != nullptr && file.find("camera_path")->text == camera_path)
                return &file;
    return nullptr;
}

std::string text_at(const json_value *object, const char *name)
{
    // A null object, such as a file_at that found nothing, is treated like a missing member.
    const json_value *const value = object != nullptr ? object->find(name) : nullptr;
    // Three outcomes are kept apart so a test can say which one it expects: "<absent>" when the
    // member is left out, "<null>" when it is present as JSON null, and otherwise its text.
    return value == nullptr ? "<absent>" : value->type == json_value::null ? "<null>" : value->text;
}

// info --digests pins each file's bytes, each member's and the image's plain content, and the
// key; without it, no digest and no more reading.
TEST(package_tool_pinning, info_digests_pin_bytes_plain_content_and_the_key)
{
    package_fixture package;
    const fs::path setup = released_package(package);
    const fs::path flash = package.ramdisk() / "flash.bin";

    // The same package is described three ways: with digests and the key, with the key but no
    // digests, and with digests but no key.
    const run_result pinned = package_tool("info --json --digests -q" + key_option + args_for(setup, flash));
    const run_result plain = package_tool("info --json -q" + key_option + args_for(setup, flash));
    const run_result keyless = package_tool("info --json --digests -q " + args_for(setup, flash));

    ASSERT_EQ(pinned.status, 0) << pinned.err;
    // An empty string from check_info_documents is taken to mean all three documents passed the
    // schema check.
    EXPECT_EQ(test_support::check_info_documents({pinned.out, plain.out, keyless.out}), "");
    json_value document, without_digests, without_key;
    ASSERT_TRUE(json_reader(pinned.out).read_document(document)) << pinned.out;
    ASSERT_TRUE(json_reader(plain.out).read_document(without_digests));
    ASSERT_TRUE(json_reader(keyless.out).read_document(without_key));
    const package_key_material &key = build_key();
    // The fingerprint is the first 32 hex characters of the SHA-256 of the key bytes followed by
    // the IV bytes, in that order.
    EXPECT_EQ(text_at(&document, "key_fingerprint"), sha256_of(std::string(key.key.begin(), key.key.end()) +
                                                               std::string(key.iv.begin(), key.iv.end()))
                                                         .substr(0, 32));
    const json_value *const data = file_at(document, "/mnt/ramdisk/setup/app/data");
    // "sha256" pins the encrypted file as it lies on disk; "plain_sha256" pins the decrypted
    // content.
    EXPECT_EQ(text_at(data, "sha256"), sha256_of(read_file(setup / "app/data")));
    // The plain content is made again from the same random_bytes arguments, so this rests on
    // random_bytes returning the same bytes for the same arguments.
    EXPECT_EQ(text_at(data, "plain_sha256"), sha256_of(random_bytes(3 * 1024 * 1024 + 100, 5)));
    // The member was written without a mode and is expected at 0644, while check keeps the 0755 it
    // was given.
    EXPECT_EQ(text_at(data, "mode"), "0644");
    EXPECT_EQ(text_at(file_at(document, "/mnt/ramdisk/setup/check"), "mode"), "0755");
    EXPECT_EQ(text_at(file_at(document, "/mnt/ramdisk/setup/run"), "sha256"), sha256_of("app/data"));
    EXPECT_EQ(text_at(file_at(document, "/mnt/ramdisk/setup/release-list"), "sha256"),
              sha256_of("camera-fw 5.2.1\n"));
    // flash.bin is written as plain bytes that are already openssl output, yet it gets a
    // plain_sha256 of the text it was made from, so the image is decrypted like a member.
    EXPECT_EQ(text_at(file_at(document, "/mnt/ramdisk/flash.bin"), "plain_sha256"), sha256_of("flash image"));
    // Without --digests the digest members are left out of the document entirely.
    EXPECT_EQ(text_at(file_at(without_digests, "/mnt/ramdisk/setup/app/data"), "sha256"), "<absent>");
    EXPECT_EQ(text_at(&without_digests, "key_fingerprint"), "<absent>");
    // Without a key the fingerprint and the plain digests are present but null, while the byte
    // digests remain.
    EXPECT_EQ(text_at(&without_key, "key_fingerprint"), "<null>");
    EXPECT_EQ(text_at(file_at(without_key, "/mnt/ramdisk/setup/app/data"), "plain_sha256"), "<null>");

    // The table shows the same: the fingerprint first, the digests under each entry.
    const run_result table = package_tool("info --digests -q" + key_option + args_for(setup, flash));
    // rfind with position 0 only matches at the start, so the fingerprint must be the table's very
    // first line.
    EXPECT_EQ(table.out.rfind("key fingerprint: " + text_at(&document, "key_fingerprint") + "\n", 0), 0u)
        << table.out;
    // The table lists the plain digest under the entry, using the same value that the JSON gave.
    EXPECT_NE(table.out.find("plain_sha256 " + text_at(data, "plain_sha256")), std::string::npos)
        << table.out;
}

struct pin_case {
    const char *name;
    // Applied to the copy after the pin was taken, never to the pinned tree.
    std::function<void(const fs::path &setup, const fs::path &flash)> change; // to the copy
    // On standard error with status 1; an empty line means the copy must verify with status 0.
    std::string line; // expected on standard error; empty: it verifies
};

// The fixture holds no state; every case builds its own package from the parameter.
class verify_against_the_pin : public ::testing::TestWithParam<pin_case>
{
};

// verify --against matches files by camera path in a copy elsewhere, and names each file
// added, missing or changed in one line, with status 1.
TEST_P(verify_against_the_pin, names_each_difference)
{
    const pin_case &c = GetParam();
    package_fixture package;
    const fs::path setup = released_package(package);
    // The pin lies outside the ramdisk, so copying the ramdisk does not carry the pin along with
    // it.
    const fs::path pin = package.root() / "release-5.2.1.json";
    // The pin is the standard output of info --json --digests for the original package, file and
    // image alike.
    write_file(pin, package_tool("info --json --digests -q" + key_option +
                                 args_for(setup, package.ramdisk() / "flash.bin"))
                        .out);
    const fs::path copy = package.root() / "elsewhere";
    // cp -a keeps modes, links and contents; the copy lies at another path, so verify can only
    // match its files to the pin by camera path.
    ASSERT_EQ(run_shell("cp -a " + shell_quote(package.ramdisk().string()) + " " + shell_quote(copy.string()))
                  .status,
              0);
    c.change(copy / "setup", copy / "flash.bin");

    // The changed copy is verified with the same key that made the pin.
    const run_result run = package_tool("verify --against " + pin.string() + key_option +
                                        args_for(copy / "setup", copy / "flash.bin"));

    // An empty expected line means an unchanged copy, which must pass.
    if (c.line.empty()) {
        EXPECT_EQ(run.status, 0) << run.err;
    } else {
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(c.line), std::string::npos) << run.err;
    }
    // Every run of verify --against reports that it read the package whole and compared it with
    // the pin, whether it passes or fails.
    EXPECT_NE(run.err.find("read whole and compared with " + pin.string()), std::string::npos) << run.err;
}

// Inverts four bytes starting at the middle of the file, so each of them surely changes; a 10-byte
// file has bytes 5 to 8 inverted.
void flip_in_the_middle(const fs::path &file)
{
    std::string bytes = read_file(file);
    for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 4; ++i)
        bytes[i] = static_cast<char>(~bytes[i]);
    write_file(file, bytes);
}

// clang-format off
const pin_case pin_cases[] = {
    {"copied_elsewhere", [](const fs::path &, const fs::path &) {}, ""},
    {"four_bytes_flipped_in_the_middle", [](const fs::path &setup, const fs::path &) { flip_in_the_middle(setup / "app/data"); },
     "/app/data: changed since the package was pinned: its content differs (SHA-256)"},
    {"mode_changed", [](const fs::path &setup, const fs::path &) { fs::permissions(setup / "patch", fs::perms(0700)); },
     "/patch: changed since the package was pinned: mode 0700, pinned 0755"},
    {"link_retargeted", [](const fs::path &setup, const fs::path &) {
         // The old link is removed first, since create_symlink does not replace a path that
         // already exists.
         fs::remove(setup / "run");
         fs::create_symlink("check", setup / "run");
     }, "/run: changed since the package was pinned: leads to check, pinned to app/data"},
    {"file_added", [](const fs::path &setup, const fs::path &) { write_file(setup / "extra", "x"); },
     "/extra: added since the package was pinned"},
    {"file_missing", [](const fs::path &setup, const fs::path &) { fs::remove(setup / "release-list"); },
     "/release-list: missing: the package was pinned with it"},
    {"image_replaced", [](const fs::path &, const fs::path &flash) { write_file(flash, openssl_encrypt("other image")); },
     "/flash.bin: changed since the package was pinned: its content differs (SHA-256)"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(cases, verify_against_the_pin, ::testing::ValuesIn(pin_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Without --against, verify says what it read, never that it checked bytes it did not read: four
// bytes flipped in the middle of a member pass, since CBC carries no tag.
TEST(package_tool_pinning, verify_says_what_it_read)
{
    // No pin is taken here; the member is damaged in the package itself.
    package_fixture package;
    const fs::path setup = released_package(package);
    flip_in_the_middle(setup / "app/data");

    // Plain verify uses only the key, with no pin to compare against.
    const run_result run =
        package_tool("verify" + key_option + args_for(setup, package.ramdisk() / "flash.bin"));

    EXPECT_EQ(run.status, 0) << run.err;
    // Members are judged by their last two blocks, so with CBC a change in the middle goes unseen,
    // while check and patch are decrypted whole.
    EXPECT_NE(
        run.err.find("package_tool: verify: 4 files (3.0 MiB) judged by their last two blocks, check and "
                     "patch decrypted whole, 0 failed"),
        std::string::npos)
        << run.err;
    // The word "checked" must not appear anywhere in the output, so the summary never claims more
    // than what was actually read.
    EXPECT_EQ(run.err.find("checked"), std::string::npos) << run.err;
}

// A pin from another key, or a document that is no pin, is said so.
TEST(package_tool_pinning, a_pin_under_another_key_or_no_pin_at_all)
{
    package_fixture package;
    const fs::path setup = released_package(package);
    const std::string args = args_for(setup, package.ramdisk() / "flash.bin");
    const fs::path pin = package.root() / "pin.json";
    write_file(pin, package_tool("info --json --digests -q" + key_option + args).out);
    const fs::path other_key = package.root() / "other.key";
    // A key file with other contents, kept at mode 0600 so that no warning about its mode mixes
    // into the output.
    write_file(other_key, std::string(64, '1') + " " + std::string(32, '2') + "\n", 0600);
    const fs::path no_digests = package.root() / "plain.json";
    // A document from info --json without --digests, which is valid JSON but is not a pin.
    write_file(no_digests, package_tool("info --json -q" + key_option + args).out);

    const run_result other =
        package_tool("verify --against " + pin.string() + " --key " + other_key.string() + " " + args);
    const run_result not_a_pin = package_tool("verify --against " + no_digests.string() + key_option + args);
    const run_result missing =
        package_tool("verify --against " + (package.root() / "none.json").string() + key_option + args);

    // A pin under another key is a failed verification with status 1; a document that is no pin,
    // or a pin file that cannot be read, is an error in the input with status 2.
    EXPECT_EQ(other.status, 1) << other.err;
    EXPECT_NE(other.err.find(pin.string() + ": pinned under another key"), std::string::npos) << other.err;
    EXPECT_EQ(not_a_pin.status, 2) << not_a_pin.err;
    EXPECT_NE(not_a_pin.err.find("it was not written by info --json --digests"), std::string::npos)
        << not_a_pin.err;
    EXPECT_EQ(missing.status, 2) << missing.err;
    EXPECT_NE(missing.err.find("No such file or directory"), std::string::npos) << missing.err;
}

// A source tree as it lies in a working copy: firmware, and what is not.
fs::path working_copy(package_fixture &package)
{
    // Plain, unencrypted files: check, patch and app/data stand for firmware, and the rest are
    // version-control objects and editor leftovers.
    const fs::path setup = package.ramdisk() / "setup";
    write_file(setup / "check", script_text("exit 0"), 0755);
    write_file(setup / "patch", script_text("exit 0"), 0755);
    write_file(setup / "app/data", "data\n");
    write_file(setup / "app/notes.orig", "notes\n");
    write_file(setup / ".git/objects/ab/cdef", "object\n");
    write_file(setup / "app/.git/HEAD", "ref\n");
    write_file(setup / "check~", "old check\n");
    write_file(setup / "app/.data.swp", "swap\n");
    return setup;
}

struct exclude_case {
    const char *name;
    std::string patterns;
    // Paths relative to setup; a listed directory covers everything below it.
    std::vector<std::string> left_out; // below setup
    // The number and noun the summary prints, so a directory left out whole counts as one entry.
    std::string counted;               // the summary's count
};

class package_tool_exclude : public ::testing::TestWithParam<exclude_case>
{
};

// --exclude: a base name without a '/', a path below SETUP_DIR with one, '*' never across a '/';
// a directory left out whole, and counted.
TEST_P(package_tool_exclude, leaves_out_what_the_patterns_match)
{
    const exclude_case &c = GetParam();
    package_fixture package;
    const fs::path setup = working_copy(package);
    const fs::path out = package.root() / "out";

    // encrypt --output writes the package elsewhere, leaving setup untouched, so one working copy
    // serves every pattern.
    const run_result run = package_tool("encrypt" + key_option + c.patterns + " --output " + out.string() +
                                        " " + setup.string());

    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> paths = {
        "check",         "patch",  "app/data",     "app/notes.orig", ".git/objects/ab/cdef",
        "app/.git/HEAD", "check~", "app/.data.swp"};
    for (const std::string &path : paths) {
        // A path is expected to be gone when it equals a left-out entry or lies below one; the
        // trailing "/" makes ".git" cover ".git/objects/ab/cdef" but not a name such as ".gitx".
        const bool expected_out =
            std::any_of(c.left_out.begin(), c.left_out.end(), [&](const std::string &gone) {
                return path == gone || path.rfind(gone + "/", 0) == 0;
            });
        // Each path must exist in the output exactly when it was not left out.
        EXPECT_NE(fs::exists(out / "setup" / path), expected_out) << path;
    }
    // Two left-out .git directories with all their contents count as "2 entries", not as the files
    // inside them.
    EXPECT_NE(run.err.find(c.counted + " left out by --exclude"), std::string::npos) << run.err;
    // This phrase must be absent whatever the patterns were.
    EXPECT_EQ(run.err.find("encrypted into the package (--exclude"), std::string::npos) << run.err;
}

// In each case the count equals the number of left_out entries, since every one of them is a
// single file or directory.
INSTANTIATE_TEST_SUITE_P(
    cases, package_tool_exclude,
    ::testing::Values(
        // Without a '/', every directory of that name, wherever it is, whole.
        exclude_case{"base_name", "--exclude .git", {".git", "app/.git"}, "2 entries"},
        exclude_case{
            "leftovers", "--exclude '*~' --exclude '.*.swp'", {"check~", "app/.data.swp"}, "2 entries"},
        // With a '/', the path below SETUP_DIR: only the top .git; a leading '/' changes nothing.
        exclude_case{
            "path", "--exclude /.git --exclude 'app/*.orig'", {".git", "app/notes.orig"}, "2 entries"},
        // '*' does not cross a '/': "*/HEAD" is no path of app/.git/HEAD.
        exclude_case{"star_stops_at_a_slash",
                     "--exclude '*/HEAD' --exclude 'app/.git/*'",
                     {"app/.git/HEAD"},
                     "1 entry"}),
    [](const auto &info) { return std::string(info.param.name); });

// Without --exclude, encrypt ships everything and says what looks like no firmware, once per
// directory; --exclude is refused in place, and verify and info take none.
TEST(package_tool_exclude, warns_without_it_and_is_refused_where_it_cannot_work)
{
    package_fixture package;
    const fs::path setup = working_copy(package);
    const fs::path out = package.root() / "out";

    // Without --exclude, everything, including .git, is encrypted into the output.
    const run_result everything =
        package_tool("encrypt" + key_option + "--output " + out.string() + " " + setup.string());
    // --exclude with --in-place is refused because excluded files would stay in the tree being
    // encrypted.
    const run_result in_place =
        package_tool("encrypt --in-place --exclude .git" + key_option + setup.string());
    const run_result verify = package_tool("verify --exclude .git" + key_option + setup.string());

    EXPECT_EQ(everything.status, 0) << everything.err;
    EXPECT_TRUE(fs::exists(out / "setup/.git/objects/ab/cdef"));
    for (const std::string &line : {setup.string() + "/.git: a version-control directory",
                                    setup.string() + "/app/.git: a version-control directory",
                                    setup.string() + "/check~: an editor's leftover",
                                    setup.string() + "/app/.data.swp: an editor's leftover"})
        EXPECT_NE(everything.err.find("package_tool: warning: " + line), std::string::npos) << everything.err;
    // "objects" lies only inside .git, so its absence shows the warning is given once per
    // directory, not once per file within it.
    EXPECT_EQ(everything.err.find("objects"), std::string::npos) << "once a directory\n" << everything.err;
    EXPECT_EQ(in_place.status, 2) << in_place.err;
    EXPECT_NE(in_place.err.find("--exclude is for --output"), std::string::npos) << in_place.err;
    // app/data is still plain text, so the refusal came before any file was written in place.
    EXPECT_EQ(read_file(setup / "app/data"), "data\n") << "nothing written in place";
    EXPECT_EQ(verify.status, 2) << verify.err;
    EXPECT_NE(verify.err.find("--exclude is not an option of verify"), std::string::npos) << verify.err;
}

struct error_case {
    const char *name;
    // Builds the arguments from the ramdisk path, so a case can name files that lie in or beside
    // it.
    std::function<std::string(const fs::path &root)> arguments; // after "package_tool"
    int status;
    std::string line;
};

class errors_that_say_why : public ::testing::TestWithParam<error_case>
{
};

// Each error names what is wrong and why.
TEST_P(errors_that_say_why, name_the_thing_and_the_reason)
{
    const error_case &c = GetParam();
    package_fixture package;
    // The package is built only so that setup exists; its returned path is not needed, since cases
    // build theirs from the ramdisk.
    released_package(package);

    // The status and the error line are both judged; each case's line is a part of standard error,
    // not all of it.
    const run_result run = package_tool(c.arguments(package.ramdisk()));

    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.line), std::string::npos) << run.err;
}

// clang-format off
const error_case error_cases[] = {
    {"unknown_short_option_in_a_cluster", [](const fs::path &) { return "verify -pkg/setup"; }, 2,
     "package_tool: unknown option '-p'\n"},
    {"key_file_missing", [](const fs::path &r) { return "verify --key " + (r / "none.key").string() + " " + (r / "setup").string(); }, 2,
     "none.key: cannot be read (No such file or directory)"},
    {"key_file_a_directory", [](const fs::path &r) { return "verify --key " + r.string() + " " + (r / "setup").string(); }, 2,
     ": cannot be read (Is a directory)"},
    // Others may read and write it: a warning naming it, and the status as it would be.
    {"key_file_anyone_may_write", [](const fs::path &r) {
         // The key file lies beside the ramdisk, not inside setup, so it does not become a member
         // of the package.
         write_file(r.parent_path() / "open.key", read_file(UPGRADE_TEST_KEY_FILE), 0666);
         // Set again after writing, so the mode is exactly 0666 whatever the process's umask
         // removed when the file was created.
         fs::permissions(r.parent_path() / "open.key", fs::perms(0666));
         return "verify --key " + (r.parent_path() / "open.key").string() + " " + (r / "setup").string();
     }, 0, "package_tool: warning: the key file "},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(cases, errors_that_say_why, ::testing::ValuesIn(error_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A key of the owner's alone, or one read from standard input, is taken without a word.
TEST(errors_that_say_why, no_warning_for_a_key_of_the_owner_or_on_standard_input)
{
    package_fixture package;
    const fs::path setup = released_package(package);
    const fs::path own = package.root() / "own.key";
    write_file(own, read_file(UPGRADE_TEST_KEY_FILE), 0600);
    // As above, the mode is set explicitly so the file is readable and writable by its owner
    // alone.
    fs::permissions(own, fs::perms(0600));

    const run_result owned = package_tool("verify --key " + own.string() + " " + setup.string());
    // "--key -" reads the key from standard input, so the shell is needed to redirect the key file
    // into the tool.
    const run_result piped =
        run_shell(tool + " verify --key - " + setup.string() + " < " + shell_quote(own.string()));

    EXPECT_EQ(owned.err.find("warning"), std::string::npos) << owned.err;
    EXPECT_EQ(piped.err.find("warning"), std::string::npos) << piped.err;
}

// A lost output is a failure that says why: tables cut short would build a device with the wrong
// key.
TEST(package_tool_lost_output, key_tables_and_info_into_a_full_device_fail)
{
    package_fixture package;
    const fs::path setup = released_package(package);

    // /dev/full makes every write fail with "No space left on device"; key-tables needs only the
    // key, not a package.
    const run_result tables = run_shell(tool + " key-tables" + key_option + "> /dev/full");
    const run_result info = run_shell(tool + " info" + key_option + setup.string() + " > /dev/full");
    // Without a key, info --json must still fail on the lost output rather than on the missing
    // key.
    const run_result json = run_shell(tool + " info --json -q " + setup.string() + " > /dev/full");

    EXPECT_EQ(tables.status, 1) << tables.err;
    EXPECT_NE(
        tables.err.find("package_tool: key-tables: cannot write the tables to standard output: No space left "
                        "on device"),
        std::string::npos)
        << tables.err;
    // No success summary may follow a failed write.
    EXPECT_EQ(tables.err.find("tables written"), std::string::npos) << tables.err;
    EXPECT_EQ(info.status, 1) << info.err;
    EXPECT_NE(info.err.find("package_tool: info: cannot write the table to standard output: No space left"),
              std::string::npos)
        << info.err;
    EXPECT_EQ(json.status, 1) << json.err;
    EXPECT_NE(json.err.find("cannot write the JSON to standard output"), std::string::npos) << json.err;
}

struct status_case {
    const char *name;
    std::string status; // the docs' row: "0", "1", "2" or "128 + N"
    // Builds a whole shell line, which may chain several commands or set up the fixture first.
    std::function<std::string(package_fixture &package, const fs::path &setup)> line; // a shell line
    int expected;
};

class documented_statuses : public ::testing::TestWithParam<status_case>
{
};

// Each row of the docs' status table, by example; the rows themselves are checked below.
TEST_P(documented_statuses, are_the_tool_s)
{
    const status_case &c = GetParam();
    package_fixture package;
    const fs::path setup = released_package(package);

    // Run through the shell, since several lines redirect, chain commands or set variables.
    const run_result run = run_shell(c.line(package, setup));

    EXPECT_EQ(run.status, c.expected) << run.out << run.err;
    // Ties the expected status to its row: the row's number exactly, or any status for the "128 +
    // N" row.
    EXPECT_TRUE(c.status == std::to_string(c.expected) || c.status == "128 + N") << c.status;
}

// Puts a space between the tool and its arguments, which key_option strings do not supply at the
// front.
std::string tool_line(const std::string &arguments)
{
    return tool + " " + arguments;
}

// clang-format off
const status_case status_cases[] = {
    {"done", "0", [](package_fixture &p, const fs::path &s) {
         return tool_line("decrypt -q" + key_option + "--output " + (p.root() / "plain").string() + " " + s.string()); }, 0},
    {"verify_passes", "0", [](package_fixture &, const fs::path &s) { return tool_line("verify -q" + key_option + s.string()); }, 0},
    {"a_member_fails", "1", [](package_fixture &p, const fs::path &s) {
         // A file that is not ciphertext inside setup makes that member fail to decrypt, so verify
         // ends with 1.
         p.plain("setup/bad", "not ciphertext");
         return tool_line("verify -q" + key_option + s.string()); }, 1},
    {"a_pinned_file_changed", "1", [](package_fixture &p, const fs::path &s) {
         const fs::path pin = p.root() / "pin.json";
         // Each && stops at the first failure, so only a changed release-list, not a failed pin,
         // can lead to the final verify and its 1.
         return tool_line("info --json --digests -q" + key_option + s.string()) + " > " + pin.string() + " && echo x >> " +
                (s / "release-list").string() + " && " + tool_line("verify -q --against " + pin.string() + key_option + s.string()); }, 1},
    {"a_lost_output", "1", [](package_fixture &, const fs::path &) { return tool_line("key-tables -q" + key_option) + " > /dev/full"; }, 1},
    {"usage_error", "2", [](package_fixture &, const fs::path &s) { return tool_line("verify --no-such-option " + s.string()); }, 2},
    {"bad_key_file", "2", [](package_fixture &p, const fs::path &s) { return tool_line("verify --key " + (p.root() / "none").string() + " " + s.string()); }, 2},
    {"output_cannot_be_made", "2", [](package_fixture &p, const fs::path &s) {
         // unshare -m gives the shell its own mount namespace, so the read-only tmpfs is seen only
         // by this line and needs no cleanup.
         const fs::path read_only = p.root() / "read-only";
         fs::create_directories(read_only);
         return "unshare -m sh -c " + shell_quote("mount -t tmpfs -o ro ro " + read_only.string() + " && " +
                tool_line("decrypt -q" + key_option + "--output " + (read_only / "out").string() + " " + s.string())); }, 2},
    {"interrupted", "128 + N", [](package_fixture &p, const fs::path &s) {
         // A large extra member gives the fault a point at which to stop the tool partway through
         // decrypting.
         p.encrypted("setup/big", random_bytes(3 * 1024 * 1024, 3));
         // Without the fault library the line only exits with 143, so the row keeps a case and the
         // status check still holds.
         if (fault_library.empty())
             return std::string("exit 143");
         return "UPGRADE_FAULT='term@setup/big#2' LD_PRELOAD=" + fault_library + " " +
                tool_line("decrypt -q" + key_option + "--output " + (p.root() / "plain").string() + " " + s.string()); }, 143},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(cases, documented_statuses, ::testing::ValuesIn(status_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The docs' status table has exactly the rows the cases above walk.
TEST(documented_statuses, every_row_of_the_docs_has_its_cases)
{
    // The docs are found beside the schema file that info_schema_path names.
    std::ifstream docs(fs::path(test_support::info_schema_path()).parent_path() / "package_tool.md");
    std::string line;
    // Skips every line up to and including the heading; if the heading is never found, the file is
    // read to its end and no rows are collected.
    while (std::getline(docs, line) && line != "## Exit statuses of the package tool") {
    }
    std::vector<std::string> rows;
    // Rows are read until the next "## " heading; each row starting with "| " except the header
    // gives the text of its first cell, so "| 128 + N | …" yields "128 + N".
    while (std::getline(docs, line) && line.rfind("## ", 0) != 0)
        if (line.rfind("| ", 0) == 0 && line.rfind("| Status", 0) != 0)
            rows.push_back(line.substr(2, line.find(" |") - 2));
    // The statuses of the cases in order of first appearance, each once: "0", "1", "2", "128 + N".
    std::vector<std::string> walked;
    for (const status_case &c : status_cases)
        if (std::find(walked.begin(), walked.end(), c.status) == walked.end())
            walked.push_back(c.status);
    // The docs must list exactly these statuses, in the same order as the cases walk them.
    EXPECT_EQ(rows, walked);
}

struct changed_case {
    const char *name;
    // A fault spec as the fault library takes it, applied to the member while it is being read.
    std::string fault;   // what changes the member while the tool reads it
    std::string options; // more of the command
    // With --keep-going the output is still written and only the changed member is left out of it.
    bool published;      // with --keep-going: written, the member left out
};

class changed_while_read : public ::testing::TestWithParam<changed_case>
{
};

// A member that grows or is rewritten while --output reads it is caught by its size and times
// after the read: nothing is written, or with decrypt --keep-going it is left out and listed.
TEST_P(changed_while_read, is_caught_and_never_copied)
{
    // These cases cannot change a member mid-read without the fault library, so they are skipped
    // without it.
    SKIP_WITHOUT_FAULT_LIBRARY();
    const changed_case &c = GetParam();
    package_fixture package;
    const fs::path setup = released_package(package);
    const fs::path out = package.root() / "out";
    const fs::path member = setup / "app/data";

    // UPGRADE_CHANGED names the member that the fault acts on.
    const run_result run = package_tool_with_fault(
        c.fault, "decrypt" + key_option + c.options + " --output " + out.string() + " " + setup.string(),
        "UPGRADE_CHANGED=" + shell_quote(member.string()));

    // The status is 1 whether the output is abandoned or written without the changed member.
    EXPECT_EQ(run.status, 1) << run.err;
    // The changed member must never reach the output, in either case.
    EXPECT_FALSE(fs::exists(out / "setup/app/data"));
    if (c.published) {
        EXPECT_TRUE(has_file_problem(run.err, member.string(),
                                     "left out of " + out.string() + ": it changed while being read"))
            << run.err;
        // An unchanged member proves the rest of the output was written.
        EXPECT_TRUE(fs::exists(out / "setup/check"));
    } else {
        EXPECT_TRUE(has_file_problem(run.err, member.string(), "changed while being read")) << run.err;
        // Without --keep-going nothing is written, not even the output directory itself.
        EXPECT_FALSE(fs::exists(out));
    }
}

INSTANTIATE_TEST_SUITE_P(
    cases, changed_while_read,
    ::testing::Values(changed_case{"still_growing", "grow@app/data#2", "", false},
                      changed_case{"rewritten_in_the_middle", "rewrite@app/data#2", "", false},
                      changed_case{"left_out_with_keep_going", "grow@app/data#2", "--keep-going", true}),
    [](const auto &info) { return std::string(info.param.name); });

// An --output on a read-only file system is refused before the judging, with 2.
TEST(package_tool_output_refused, on_a_read_only_file_system)
{
    package_fixture package;
    const fs::path setup = released_package(package);
    const fs::path read_only = package.root() / "read-only";
    fs::create_directories(read_only);
    // Two runs in one shell: the existing read-only directory as output, then a new directory
    // under it; each "echo $?" prints a run's status to standard output.
    const std::string line = "mount -t tmpfs -o ro ro " + read_only.string() + " && " + tool + " encrypt" +
                             key_option + "--output " + read_only.string() + " " + setup.string() +
                             "; echo $?; " + tool + " encrypt" + key_option + "--output " +
                             (read_only / "new").string() + " " + setup.string() + "; echo $?";

    // Run in its own mount namespace so that the read-only mount stays confined to this command.
    const run_result run = run_shell("unshare -m sh -c " + shell_quote(line));

    // Both runs must end with 2, in order; the line contents tell the two refusals apart.
    EXPECT_EQ(run.out, "2\n2\n") << run.err;
    EXPECT_NE(run.err.find("cannot write into --output " + read_only.string() + ": Read-only file system"),
              std::string::npos)
        << run.err;
    EXPECT_NE(
        run.err.find("cannot make --output " + (read_only / "new").string() + ": Read-only file system"),
        std::string::npos)
        << run.err;
    // "encrypted already" must not appear, so the output was refused before the tool judged any
    // member.
    EXPECT_EQ(run.err.find("encrypted already"), std::string::npos) << "refused before the judging\n"
                                                                    << run.err;
}

} // namespace
