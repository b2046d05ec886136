// The host package tool against the independent peer (`openssl enc`) and the device tool.
#include "decrypt/package_key.h"
#include "package_tool_support.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

using namespace package_tool_support;

namespace
{

PRINT_CASES_BY_NAME

// A plain package tree as a firmware engineer assembles it.
struct plain_package {
    // The fixture is declared first so that it is built before the path members below, which read
    // its RAM disk during their own initialisation.
    package_fixture fixture;
    fs::path setup = fixture.ramdisk() / "setup";
    fs::path flash = fixture.ramdisk() / "flash.bin";
    // The sizes are a few bytes past a whole number of MiB, so neither the file nor the image ends
    // on a round boundary.
    std::string big = random_bytes(2 * 1024 * 1024 + 3, 21);
    std::string image = random_bytes(3 * 1024 * 1024 + 7, 22);

    plain_package()
    {
        write_file(setup / "check", "#!/bin/sh\necho check ran\n", 0755);
        write_file(setup / "patch", "#!/bin/sh\necho patch ran\n", 0750);
        write_file(setup / "app/big", big);
        write_file(setup / "app/empty", "");
        // big_link shares big's inode, so a run that followed every name would encrypt that
        // content twice; the encrypt test later expects the link count to still be 2.
        fs::create_hard_link(setup / "app/big", setup / "app/big_link");
        // The relative target resolves from big_alias's own directory, setup, so this is a third
        // name for app/big.
        fs::create_symlink("app/big", setup / "big_alias");
        // These members are written as plain text, and both the encrypt and round-trip tests
        // expect them unchanged afterwards.
        for (const char *member : {"release-list", "sign.sf", "manifest.mf", "install/notes"})
            write_file(setup / member, std::string("plain ") + member + "\n");
        // Plain members reached through other names stay plain all the same.
        fs::create_symlink("sign.sf", setup / "signature_alias");
        // A hard link under app/ to the plain notes file; it must stay plain even though app/
        // otherwise holds encrypted members.
        fs::create_hard_link(setup / "install/notes", setup / "app/notes_link");
        fs::create_symlink("install", setup / "install_alias");
        // Only the top-level sign.sf is plain; this nested one is encrypted, as the encrypt test's
        // decrypt check shows.
        write_file(setup / "sub/sign.sf", "nested signature\n");
        write_file(flash, image);
    }
};

// Both names of the hard link and the alias are encrypted exactly once, because the run swaps in a
// new file while keeping its names together, and the plain members stay byte for byte as written.
TEST(package_tool, encrypted_members_decrypt_with_openssl)
{
    plain_package package;
    // The inode is read before the run so the test can show afterwards that a new file was put in
    // place, not the old one rewritten.
    const ino_t big_inode = inode_of(package.setup / "app/big");

    const run_result run = package_tool("encrypt --in-place" + key_option + "--trailer 0011223344556677 " +
                                        package.setup.string() + " " + package.flash.string());

    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(openssl_decrypt(package.setup / "check"), "#!/bin/sh\necho check ran\n");
    EXPECT_TRUE(openssl_decrypt(package.setup / "app/big") == package.big);
    EXPECT_EQ(openssl_decrypt(package.setup / "app/empty"), "");
    EXPECT_EQ(openssl_decrypt(package.setup / "sub/sign.sf"), "nested signature\n");
    // The image is decrypted without its last 8 bytes; the next check expects those bytes to hold
    // the --trailer value.
    EXPECT_TRUE(openssl_decrypt(package.flash, 8) == package.image);
    const std::string flash = read_file(package.flash);
    // The explicit length 8 is needed because the literal starts with a NUL, and without a count
    // the string would end there and be empty.
    EXPECT_EQ(flash.substr(flash.size() - 8), std::string("\x00\x11\x22\x33\x44\x55\x66\x77", 8));
    // Encrypted once through three names; a new file swapped in, its names kept together.
    EXPECT_NE(inode_of(package.setup / "app/big"), big_inode);
    // A count of 2 shows that big and big_link were swapped together onto the one new inode.
    EXPECT_EQ(fs::hard_link_count(package.setup / "app/big"), 2u);
    // Mode 0750 is not the default that write_file gives, so the check proves the mode was copied
    // into the new file.
    EXPECT_EQ(fs::status(package.setup / "patch").permissions() & fs::perms::all, fs::perms(0750));
    for (const char *member : {"release-list", "sign.sf", "manifest.mf", "install/notes"})
        EXPECT_EQ(read_file(package.setup / member), std::string("plain ") + member + "\n");
}

TEST(package_tool, decrypts_what_openssl_encrypted)
{
    package_fixture package;
    package.encrypted("setup/data", "from openssl\n");
    package.encrypted("setup/sub/big", random_bytes(1536 * 1024, 4));
    package.plain("setup/manifest.mf", openssl_encrypt("stays encrypted"));
    package.plain("flash.bin", openssl_encrypt("image") + "TRAILER8");
    const fs::path setup = package.ramdisk() / "setup";

    // With --trailer any, the image's last 8 bytes are dropped whatever they hold, leaving exactly
    // "image".
    const run_result run = package_tool("decrypt --in-place" + key_option + "--trailer any " +
                                        setup.string() + " " + (package.ramdisk() / "flash.bin").string());

    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(read_file(setup / "data"), "from openssl\n");
    EXPECT_TRUE(read_file(setup / "sub/big") == random_bytes(1536 * 1024, 4));
    // manifest.mf is one of the plain members, so decrypt leaves its encrypted-looking content as
    // it is.
    EXPECT_EQ(read_file(setup / "manifest.mf"), openssl_encrypt("stays encrypted"));
    EXPECT_EQ(read_file(package.ramdisk() / "flash.bin"), "image");
}

struct round_trip_case {
    const char *name;
    // When true, the device tool checks the package itself and encrypt is given no --trailer; when
    // false, the trailer is added.
    bool verifier_installed;
};

class package_round_trip : public ::testing::TestWithParam<round_trip_case>
{
};

// What package_tool encrypts, the device tool gives back byte for byte.
TEST_P(package_round_trip, through_the_device_tool)
{
    const bool verifier = GetParam().verifier_installed;
    plain_package package;
    const std::string encrypt =
        "encrypt --in-place" + key_option + (verifier ? "" : "--trailer 5452414c4c455238 ");
    ASSERT_EQ(package_tool(encrypt + package.setup.string() + " " + package.flash.string()).status, 0);
    sandbox_options options;
    options.args = {"-d"};
    options.verify_pkg = verifier;

    const run_result run = package.fixture.run(options);

    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // The device tool must print nothing at all, on either stream, for a good package.
    EXPECT_EQ(run.out + run.err, "");
    const fs::path out = package.fixture.out();
    EXPECT_EQ(read_file(out / "setup/check"), "#!/bin/sh\necho check ran\n");
    EXPECT_TRUE(read_file(out / "setup/app/big") == package.big);
    // The hard link's second name decrypts to the same content, so the link survived both the swap
    // and the device run.
    EXPECT_TRUE(read_file(out / "setup/app/big_link") == package.big);
    EXPECT_EQ(read_file(out / "setup/app/empty"), "");
    EXPECT_EQ(read_file(out / "setup/sub/sign.sf"), "nested signature\n");
    EXPECT_TRUE(read_file(out / "flash.bin") == package.image);
    for (const char *member : {"release-list", "sign.sf", "manifest.mf", "install/notes"})
        EXPECT_EQ(read_file(out / "setup" / member), std::string("plain ") + member + "\n");
}

INSTANTIATE_TEST_SUITE_P(cases, package_round_trip,
                         ::testing::Values(round_trip_case{"trailer_without_verifier", false},
                                           round_trip_case{"no_trailer_with_verifier", true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(package_tool, verify_lists_failing_members_and_changes_nothing)
{
    package_fixture package;
    package.script("setup/check", "exit 0");
    package.script("setup/patch", "exit 0");
    package.encrypted("setup/good", "good");
    package.plain("setup/truncated", openssl_encrypt(std::string(40, 't')).substr(0, 40));
    std::string corrupt = openssl_encrypt(std::string(40, 'c'));
    corrupt[corrupt.size() - 20] ^= 0x5a; // garbles the last block's padding
    package.plain("setup/corrupt", corrupt);
    package.plain("flash.bin", openssl_encrypt("image") + "TRAILER8");
    const fs::path setup = package.ramdisk() / "setup";
    // This snapshot of both failing files lets the test show that verify wrote nothing.
    const std::string before = read_file(setup / "truncated") + read_file(setup / "corrupt");
    const std::string flash = (package.ramdisk() / "flash.bin").string();

    const run_result run =
        package_tool("verify" + key_option + "--trailer any " + setup.string() + " " + flash);

    // Status 1 means members would fail; usage errors use 2, as the usage cases below show.
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("package_tool: " + setup.string() +
                           "/truncated: would fail: wrong final block length\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("package_tool: " + setup.string() + "/corrupt: would fail: bad decrypt\n"),
              std::string::npos)
        << run.err;
    // A member that decrypts produces no line at all.
    EXPECT_EQ(lines_about(run.err, (setup / "good").string()), 0) << run.err;
    // With --trailer any the image decrypts, so it is never named.
    EXPECT_EQ(run.err.find("flash.bin"), std::string::npos) << run.err;
    // Two files failed, counted once each; the scripts, the image and good are the others judged.
    EXPECT_NE(
        run.err.find("package_tool: verify: 6 files (0.0 MiB) judged by their last two blocks, check and "
                     "patch decrypted whole, 2 failed, 0 noted, in "),
        std::string::npos)
        << run.err;
    // verify leaves the failing files unchanged, and good stays in its encrypted form as well.
    EXPECT_EQ(read_file(setup / "truncated") + read_file(setup / "corrupt"), before);
    EXPECT_EQ(read_file(setup / "good"), openssl_encrypt("good"));
    // Without --trailer the image's last 8 bytes make its length wrong.
    EXPECT_NE(
        package_tool("verify" + key_option + setup.string() + " " + flash).err.find("flash.bin: would fail"),
        std::string::npos);
}

// With --keep-going decrypt does what the device does: what decrypts is decrypted, the rest is
// named and left as it was.
TEST(package_tool, decrypt_keep_going_leaves_a_failing_member_unchanged)
{
    package_fixture package;
    package.plain("setup/plain_text", std::string(32, 'x'));
    package.encrypted("setup/good", "good");
    const fs::path setup = package.ramdisk() / "setup";
    // Without --keep-going nothing is written, and the count is said as it is.
    const run_result refused = package_tool("decrypt --in-place" + key_option + setup.string());
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("package_tool: decrypt: nothing written: 1 file does not decrypt ("),
              std::string::npos)
        << refused.err;

    // With --keep-going the exit status stays 1 even though good is decrypted, because one file
    // failed.
    const run_result run = package_tool("decrypt --in-place --keep-going" + key_option + setup.string());

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // One line for the file, on standard error, its reason in it.
    EXPECT_TRUE(has_file_problem(run.err, (setup / "plain_text").string(), "does not decrypt: bad decrypt"))
        << run.err;
    // Exactly one line names the failing file, so the failure is neither repeated nor reported
    // twice.
    EXPECT_EQ(lines_about(run.err, (setup / "plain_text").string()), 1) << run.err;
    EXPECT_NE(
        run.err.find("package_tool: decrypt: 1 file (0.0 MiB) decrypted in place, 1 failed, 0 noted, in "),
        std::string::npos)
        << run.err;
    // The file that failed keeps its original bytes rather than a partly decrypted result.
    EXPECT_EQ(read_file(setup / "plain_text"), std::string(32, 'x'));
    EXPECT_EQ(read_file(setup / "good"), "good");
}

struct usage_case {
    const char *name;
    std::string arguments;
    // The expected exit status: 2 for a refusal, 0 for help, 1 for a tree that is read but fails.
    int status;
    std::string message;
};

class package_tool_usage : public ::testing::TestWithParam<usage_case>
{
};

TEST_P(package_tool_usage, is_refused_with_a_clear_message)
{
    const usage_case &c = GetParam();
    package_fixture package;
    // rfind at position 0 is a prefix test; key-tables takes no paths, and every other command
    // gets the RAM disk as its last operand.
    const bool takes_paths = c.arguments.rfind("key-tables", 0) != 0;
    const run_result run = package_tool(c.arguments + (takes_paths ? " " + package.ramdisk().string() : ""));
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_NE((run.out + run.err).find(c.message), std::string::npos) << run.out << run.err;
    // Whatever the outcome, neither output stream may contain the key in hexadecimal.
    EXPECT_EQ((run.out + run.err).find(build_key().key_hex), std::string::npos) << "the key is never shown";
}

// This directory holds the malformed key files named by the cases below.
const std::string key_files = UPGRADE_TEST_KEY_FILES_DIR;

INSTANTIATE_TEST_SUITE_P(
    cases, package_tool_usage,
    ::testing::Values(
        usage_case{"short_key", "decrypt --in-place --key " + key_files + "/short_key.key", 2,
                   "package_tool: bad key file " + key_files +
                       "/short_key.key: the key has 63 hex digits, 64 expected"},
        usage_case{"not_hex", "verify --key " + key_files + "/not_hex.key", 2, "hexadecimal digits only"},
        usage_case{"missing_key_file", "encrypt --in-place --key /nonexistent.key", 2,
                   "/nonexistent.key: cannot be read"},
        usage_case{"garbage_line", "key-tables --key " + key_files + "/garbage_line.key", 2,
                   "line 2 is neither"},
        usage_case{"trailer_too_short", "encrypt --in-place" + key_option + "--trailer 0011", 2,
                   "--trailer takes 16 hex digits"},
        usage_case{"trailer_not_hex", "encrypt --in-place" + key_option + "--trailer 00112233445566zz", 2,
                   "--trailer takes 16 hex digits"},
        usage_case{"no_key", "decrypt", 2, "decrypt needs --key FILE\nTry 'package_tool --help'"},
        usage_case{"unknown_command", "unpack", 2, "unknown command 'unpack'"},
        usage_case{"unknown_option", "verify --frobnicate", 2, "unknown option"},
        // It always takes a value: the operand after it is that value, never SETUP_DIR.
        usage_case{"trailer_takes_the_next_word", "verify" + key_option + "--trailer", 2,
                   "--trailer takes 16 hex digits (8 bytes) or 'any'"},
        usage_case{"option_of_another_command", "verify" + key_option + "--output o x", 2,
                   "--output is not an option of verify"},
        // Nothing is changed in place unless asked: a forgotten --output is no run over the source.
        usage_case{"neither_output_nor_in_place", "encrypt" + key_option, 2,
                   "encrypt writes into --output DIR, or over SETUP_DIR with --in-place: give one"},
        usage_case{"output_and_in_place", "decrypt --in-place -o out" + key_option, 2,
                   "--output and --in-place exclude each other"},
        // The options of the in-place record that is gone say why, whatever else is given.
        usage_case{"resume_is_gone", "encrypt --in-place --resume" + key_option, 2,
                   "--resume is gone: an in-place run now builds the new package beside the old and swaps "
                   "it in whole"},
        usage_case{"undo_is_gone", "decrypt --in-place --undo" + key_option, 2, "--undo is gone: "},
        usage_case{"record_is_gone", "decrypt --in-place --record /tmp/run.record" + key_option, 2,
                   "--record is gone: "},
        usage_case{"record_without_a_file_is_gone", "decrypt --in-place" + key_option + "--record", 2,
                   "--record is gone: "},
        usage_case{"allow_failing_is_encrypt_s", "decrypt --in-place --allow-failing" + key_option, 2,
                   "--allow-failing is not an option of decrypt"},
        usage_case{"command_help", "encrypt --help", 0, "Usage: package_tool encrypt [OPTION]..."},
        // Spelt as getopt_long takes them: a unique abbreviation, a value after '=', short options
        // together; an option left without its value is named.
        usage_case{"abbreviation_is_the_option", "verify --out x" + key_option, 2,
                   "--output is not an option of verify"},
        usage_case{"ambiguous_abbreviation", "verify --ke x" + key_option, 2, "unknown option '--ke'"},
        usage_case{"value_after_equals", "verify --camera=sparc" + key_option, 2,
                   "--camera takes armhf or armel"},
        usage_case{"long_option_without_its_value", "key-tables" + key_option + "--exclude", 2,
                   "option '--exclude' needs a value"},
        usage_case{"short_option_without_its_value", "key-tables -qk", 2, "option '-k' needs a value"},
        // Read, not refused (2): the tree without check and patch then fails (1).
        usage_case{"openssl_p_key_file", "verify --key " + key_files + "/openssl_p_output.key", 1,
                   "would not run on the camera: missing"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(package_tool, key_tables_assemble_to_the_key_file)
{
    const run_result run = package_tool("key-tables" + key_option);
    ASSERT_EQ(run.status, 0) << run.err;
    // The tables spread the key across rows, so the key's hex string never appears in the output
    // as a whole.
    EXPECT_EQ(run.out.find(build_key().key_hex), std::string::npos);

    // Value-initialised so that any cell the parse misses stays zero, and the later comparison
    // then fails.
    key_position_rows key_table{};
    iv_position_rows iv_table{};
    // Rows stand one a line as "{n, n, ...},".
    int row_index = 0;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        const auto open = line.find('{');
        // Lines without braces, or with '=' in them such as declaration headers, hold no row and
        // are skipped.
        if (open == std::string::npos || line.find('}') == std::string::npos ||
            line.find('=') != std::string::npos)
            continue;
        std::istringstream numbers(line.substr(open + 1));
        unsigned value = 0;
        // Each number is read, then one comma is skipped; the loop ends when >> fails at the
        // closing '}' or at the end of the line.
        for (std::size_t column = 0; numbers >> value; ++column) {
            // The first 16 rows fill the key table and the next 16 fill the IV table, which is why
            // exactly 32 rows are required.
            if (row_index < 16)
                key_table[row_index][column] = static_cast<unsigned char>(value);
            else
                iv_table[row_index - 16][column] = static_cast<unsigned char>(value);
            numbers.ignore(1); // the comma
        }
        ++row_index;
    }
    ASSERT_EQ(row_index, 32);
    unsigned char *key = nullptr;
    unsigned char *iv = nullptr;
    // A result of 0 means success; on success key and iv point to newly allocated buffers, which
    // this test releases with std::free.
    ASSERT_EQ(assemble_package_key(key_table, iv_table, &key, &iv), 0);
    // The assembled key and IV must equal the build's own key bytes, so the printed tables hold
    // everything needed to rebuild the key file.
    EXPECT_TRUE(std::equal(build_key().key.begin(), build_key().key.end(), key));
    EXPECT_TRUE(std::equal(build_key().iv.begin(), build_key().iv.end(), iv));
    std::free(key);
    std::free(iv);
}

} // namespace
