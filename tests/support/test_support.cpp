/*
 * Implements the shared test helpers: file and shell utilities, encryption of test data with the
 * openssl command line under the build key, a package fixture that runs the device tool through
 * the sandbox, and a freezer cgroup. openssl_encrypt_with_iv runs openssl through run_shell and
 * keeps small ciphertexts in a cache named by a SHA-256 digest of the options and plaintext.
 * package_fixture::run assembles one shell line for the sandbox and hands it to run_shell, which
 * captures both streams through temporary files.
 */
#include "test_support.h"
#include "text/hex_text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support
{

const package_key_material &build_key()
{
    // Read once on the first call; if it throws, the static is left uninitialised and the next
    // call tries again.
    static const package_key_material key = [] {
        package_key_material material;
        std::string error;
        if (read_key_file(UPGRADE_TEST_KEY_FILE, material, error) != 0)
            throw std::runtime_error("cannot read the build's key file: " + error);
        return material;
    }();
    return key;
}

std::string shell_quote(const std::string &word)
{
    // Each quote ends the quoting, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string read_file(const fs::path &path)
{
    std::ifstream file(path, std::ios::binary);
    // "<missing>" marks an unreadable file, apart from an empty one.
    if (!file)
        return "<missing>";
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

void write_file(const fs::path &path, const std::string &content, mode_t mode)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    // chmod sets the exact mode after writing, whatever the umask gave the new file.
    chmod(path.c_str(), mode);
}

fs::path copy_for_another_user(const fs::path &program, const fs::path &dir)
{
    // Only a directory made here gets 0755; an existing one keeps its mode.
    if (fs::create_directories(dir))
        chmod(dir.c_str(), 0755);
    const fs::path copy = dir / program.filename();
    std::error_code error;
    if (!fs::copy_file(program, copy, fs::copy_options::overwrite_existing, error))
        ADD_FAILURE() << "copy " << program << " to " << copy << ": " << error.message();
    chmod(copy.c_str(), 0755);
    return copy;
}

mode_t permission_bits(const fs::path &path)
{
    struct stat st {
    };
    if (lstat(path.c_str(), &st) != 0)
        ADD_FAILURE() << "lstat " << path << ": " << std::strerror(errno);
    // On lstat failure st stays zeroed, so 0 is returned after the failure is recorded.
    return st.st_mode & 07777;
}

std::string random_bytes(std::size_t count, unsigned seed)
{
    // The same count and seed always give the same bytes, so cases are reproducible.
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (auto &byte : bytes)
        byte = static_cast<char>(generator() & 0xff);
    return bytes;
}

run_result run_shell(const std::string &line)
{
    char out_name[] = "/tmp/upgrade-test-out-XXXXXX";
    char err_name[] = "/tmp/upgrade-test-err-XXXXXX";
    const int out_fd = mkstemp(out_name);
    const int err_fd = mkstemp(err_name);
    // The braces send the output of the whole line to the files; the newline before } closes the
    // group even when the line ends without a semicolon.
    const std::string command = "{ " + line + "\n} >" + out_name + " 2>" + err_name;
    // Not system(): glibc starts its shell with the signals it reserves (32 and 33) ignored, and
    // the tools must be seen as a launcher that leaves them alone starts them.
    int raw = -1;
    const pid_t shell = fork();
    if (shell == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
        // 127 when the shell cannot be started.
        _exit(127);
    }
    // Waits again when interrupted by a signal.
    while (shell > 0 && waitpid(shell, &raw, 0) < 0 && errno == EINTR) {
    }
    run_result result;
    // Exit code as given; a signal death maps to 128 + signal as a shell reports it, so SIGKILL
    // gives 137.
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    result.out = read_file(out_name);
    result.err = read_file(err_name);
    close(out_fd);
    close(err_fd);
    unlink(out_name);
    unlink(err_name);
    return result;
}

void expect_printed(const std::string &printed, const std::string &expected)
{
    if (expected.empty())
        EXPECT_EQ(printed, "");
    else
        EXPECT_NE(printed.find(expected), std::string::npos) << printed;
}

namespace
{

// Small ciphertexts are kept in the build directory under a digest of what made them: the case
// tables are built when each test process starts, and without this every one of those processes
// would run openssl for every case again (seconds under qemu). The digest covers the key, so a
// build given another key never reads an old one; the key itself is not written.
constexpr std::size_t largest_kept_plain = 4096;

std::string kept_cipher_path(const std::string &options, const std::string &plain)
{
    // The NUL between options and plaintext keeps distinct pairs from joining into the same
    // digested bytes.
    const std::string what = options + '\0' + plain;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(what.data(), what.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return "";
    // The file is named by the digest in hex: 64 characters for SHA-256.
    return std::string(UPGRADE_TEST_CIPHER_CACHE) + "/" +
           encode_hex(std::string_view(reinterpret_cast<const char *>(digest), length));
}

} // namespace

std::string openssl_encrypt_with_iv(const std::string &plain, const std::string &iv_hex, bool no_padding)
{
    const std::string options =
        "-aes-256-cbc -K " + build_key().key_hex + " -iv " + iv_hex + (no_padding ? " -nopad" : "");
    // Plaintexts over 4096 bytes are never cached.
    const std::string kept = plain.size() <= largest_kept_plain ? kept_cipher_path(options, plain) : "";
    if (!kept.empty() && access(kept.c_str(), R_OK) == 0)
        return read_file(kept);

    char plain_name[] = "/tmp/upgrade-test-plain-XXXXXX";
    const int fd = mkstemp(plain_name);
    // mkstemp only reserves a unique name; write_file then puts the plaintext under it.
    write_file(plain_name, plain);
    const std::string cipher_name = std::string(plain_name) + ".enc";
    const run_result result =
        run_shell("openssl enc " + options + " -in " + plain_name + " -out " + cipher_name);
    close(fd);
    unlink(plain_name);
    if (result.status != 0)
        throw std::runtime_error("openssl enc failed: " + result.err);
    std::string cipher = read_file(cipher_name);
    unlink(cipher_name.c_str());
    if (!kept.empty()) {
        // Written under a name of its own, then renamed: test processes run side by side.
        std::error_code ignored;
        fs::create_directories(UPGRADE_TEST_CIPHER_CACHE, ignored);
        // The process ID makes the partial name unique among test processes writing the same
        // entry.
        const std::string partial = kept + "." + std::to_string(getpid());
        std::ofstream file(partial, std::ios::binary | std::ios::trunc);
        file << cipher;
        file.close();
        // rename replaces the entry in one step, so a reader sees a whole ciphertext or none; a
        // failed write leaves no partial file behind.
        if (!file || std::rename(partial.c_str(), kept.c_str()) != 0)
            unlink(partial.c_str());
    }
    return cipher;
}

std::string openssl_encrypt(const std::string &plain, bool no_padding)
{
    return openssl_encrypt_with_iv(plain, build_key().iv_hex, no_padding);
}

std::string padding_after_zeros()
{
    // Sixteen bytes of 0x10 make one block that is all PKCS#7 padding; with an all-zero IV and
    // -nopad, openssl outputs exactly that one encrypted block.
    return openssl_encrypt_with_iv(std::string(16, '\020'), std::string(32, '0'), true);
}

package_fixture::package_fixture()
{
    char name[] = "/tmp/upgrade-test-XXXXXX";
    // root_ takes the name mkdtemp filled in.
    root_ = mkdtemp(name);
    fs::create_directories(ramdisk() / "setup");
}

package_fixture::~package_fixture()
{
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

void package_fixture::plain(const std::string &member, const std::string &content, mode_t mode)
{
    write_file(ramdisk() / member, content, mode);
}

void package_fixture::encrypted(const std::string &member, const std::string &plain_content, mode_t mode)
{
    write_file(ramdisk() / member, openssl_encrypt(plain_content), mode);
}

void package_fixture::script(const std::string &member, const std::string &body)
{
    // Scripts get a shebang and a trailing newline, and mode 0755.
    encrypted(member, "#!/bin/sh\n" + body + "\n", 0755);
}

run_result package_fixture::run(const sandbox_options &options)
{
    std::string line = shell_quote(UPGRADE_TEST_SANDBOX) + " --ramdisk " + shell_quote(ramdisk().string()) +
                       " --out " + shell_quote(out().string());
    if (options.verify_pkg)
        line += " --verify-pkg";
    if (!options.verify_pkg_mode.empty())
        line += " --verify-pkg-mode " + shell_quote(options.verify_pkg_mode);
    if (options.drop_dac)
        line += " --drop-dac";
    if (!options.init_dir.empty())
        line += " --init-dir " + shell_quote(options.init_dir);
    if (!options.before.empty())
        line += " --before " + shell_quote(options.before);
    if (!options.after.empty())
        line += " --after " + shell_quote(options.after);
    if (!options.stdin_file.empty())
        line += " --stdin " + shell_quote(options.stdin_file);
    // The tool starts without IS_ONVIF in its environment; the variables in options.env follow as
    // env arguments.
    line += " -- env -u IS_ONVIF";
    for (const auto &variable : options.env)
        line += " " + shell_quote(variable);
    // The wrapper is not quoted, so it can carry its own arguments as separate words.
    if (!options.wrapper.empty())
        line += " " + options.wrapper;
    line += " " + std::string(UPGRADE_TEST_TOOL_COMMAND);
    for (const auto &arg : options.args)
        line += " " + shell_quote(arg);
    // Clearing out/ first keeps results of an earlier run from being read as this run's.
    fs::remove_all(out());
    return run_shell(line);
}

freezer_group::freezer_group()
{
    const std::string name = "upgrade_test_" + std::to_string(getpid());
    // cgroup v1's freezer is preferred when it exists; the v2 hierarchy is used otherwise.
    if (fs::exists("/sys/fs/cgroup/freezer/freezer.state") || fs::exists("/sys/fs/cgroup/freezer/tasks")) {
        dir_ = "/sys/fs/cgroup/freezer/" + name;
        v1_ = true;
        thaw_ = "echo THAWED > " + dir_.string() + "/freezer.state";
    } else if (fs::exists("/sys/fs/cgroup/cgroup.controllers")) {
        dir_ = "/sys/fs/cgroup/" + name;
        thaw_ = "echo 0 > " + dir_.string() + "/cgroup.freeze";
    }
    std::error_code error;
    // dir_ is cleared when neither hierarchy exists or the directory cannot be made, including
    // when it already exists.
    if (dir_.empty() || !fs::create_directory(dir_, error))
        dir_.clear();
}

freezer_group::~freezer_group()
{
    if (dir_.empty())
        return;
    // Thawed, the companion sees its parent gone and ends; then the group can go.
    (void)run_shell(thaw_ + "; for i in $(seq 1 500); do rmdir " + dir_.string() +
                    " 2>/dev/null && break; sleep 0.01; done");
}

std::string freezer_group::freeze_line(const std::string &pid) const
{
    const std::string dir = dir_.string();
    // Waits for the state file to read FROZEN before going on, as writing FROZEN alone does not
    // wait for every task.
    if (v1_)
        return "echo " + pid + " > " + dir + "/tasks && echo FROZEN > " + dir +
               "/freezer.state && until grep -q FROZEN " + dir + "/freezer.state; do sleep 0.001; done";
    // The v2 freeze is done only once cgroup.events shows frozen 1.
    return "echo " + pid + " > " + dir + "/cgroup.procs && echo 1 > " + dir +
           "/cgroup.freeze && until grep -q 'frozen 1' " + dir + "/cgroup.events; do sleep 0.001; done";
}

} // namespace test_support
