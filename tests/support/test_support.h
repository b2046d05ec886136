// Helpers for tests that run the real device tool in the sandbox on packages encrypted with
// the `openssl enc` command line.
#pragma once

#include "keys/key_file.h"

#include <filesystem>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <vector>

// Parameterised cases print as their name in test listings.
#define PRINT_CASES_BY_NAME                                                                                  \
    template <typename T> auto operator<<(std::ostream &os, const T &c)->decltype(c.name, os)                \
    {                                                                                                        \
        return os << c.name;                                                                                 \
    }

namespace test_support
{

namespace fs = std::filesystem;

// The key file the build compiled into the device tool.
const package_key_material &build_key();

std::string shell_quote(const std::string &word);
std::string read_file(const fs::path &path);
void write_file(const fs::path &path, const std::string &content, mode_t mode = 0644);
std::string random_bytes(std::size_t count, unsigned seed);

// A copy of program in dir (made 0755 if new), itself 0755, for a test that runs it as another
// user: the build tree may lie below a directory that only its owner may enter, such as root's
// home or a mktemp -d directory.
fs::path copy_for_another_user(const fs::path &program, const fs::path &dir);

// A file's permission bits (07777), not following a link.
mode_t permission_bits(const fs::path &path);

// Three whole blocks of plain text: the length is right, the padding cannot be.
inline constexpr char never_encrypted_text[] = "This member was never encrypted: plain text!!!!\n";
static_assert(sizeof never_encrypted_text - 1 == 48);
inline const std::string never_encrypted = never_encrypted_text;

// Encrypts with `openssl enc -aes-256-cbc` (PKCS#7 unless no_padding) under the build key.
std::string openssl_encrypt(const std::string &plain, bool no_padding = false);
// The same with another IV (hex).
std::string openssl_encrypt_with_iv(const std::string &plain, const std::string &iv_hex, bool no_padding);
// A block that decrypts to a whole block of padding when the block before it is all zeros: the
// end of a sparse file whose hole stands for the rest of the ciphertext.
std::string padding_after_zeros();

struct run_result {
    int status = -1;
    std::string out;
    std::string err;
};

// A stream of a run holds the expected text, or nothing at all when none is expected.
void expect_printed(const std::string &printed, const std::string &expected);

// Runs a shell line; captures its standard output and error.
run_result run_shell(const std::string &line);

struct sandbox_options {
    std::vector<std::string> args; // the device tool's arguments
    bool verify_pkg = false;
    std::string verify_pkg_mode; // permission bits of /usr/bin/verify_pkg, when not 755
    std::string init_dir;
    std::string before;
    std::string after;
    std::string stdin_file;
    std::vector<std::string> env; // NAME=VALUE
    std::string wrapper;          // a command the tool runs under, such as strace
    bool drop_dac = false;
};

// A package as the upgrade chain leaves it: ramdisk/ is copied to /mnt/ramdisk for the run,
// and /mnt/ramdisk is copied back to out/ afterwards.
class package_fixture
{
  public:
    package_fixture();
    ~package_fixture();
    package_fixture(const package_fixture &) = delete;
    package_fixture &operator=(const package_fixture &) = delete;

    const fs::path &root() const { return root_; }
    fs::path ramdisk() const { return root_ / "ramdisk"; }
    fs::path out() const { return root_ / "out"; }

    void plain(const std::string &member, const std::string &content, mode_t mode = 0644);
    void encrypted(const std::string &member, const std::string &plain, mode_t mode = 0644);
    void script(const std::string &member, const std::string &body); // encrypted, executable
    std::string result(const std::string &member) const { return read_file(out() / member); }

    run_result run(const sandbox_options &options = {});

  private:
    fs::path root_;
};

// A freezer cgroup of the test's own (cgroup v1's freezer, or v2), thawed and removed on every
// path: a frozen task cannot end, and would keep the sandbox's PID namespace from ending. dir()
// is empty where none can be made.
class freezer_group
{
  public:
    freezer_group();
    ~freezer_group();
    freezer_group(const freezer_group &) = delete;
    freezer_group &operator=(const freezer_group &) = delete;

    const fs::path &dir() const { return dir_; }
    const std::string &thaw_line() const { return thaw_; }
    // A shell line that moves the process pid (a shell word) into the group, freezes the group
    // and waits until the freezer says so.
    std::string freeze_line(const std::string &pid) const;

  private:
    fs::path dir_;
    bool v1_ = false;
    std::string thaw_;
};

} // namespace test_support
