// Fuzzes the setup tree walk on small trees with links, hard links and FIFOs. Afterwards every
// file inside holds its original bytes or exactly their decryption (never a second one), the
// plain members hold their original bytes whatever names reach them, and the files outside the
// tree are untouched.
//
// Input: a sequence of two-byte operations (kind, argument) that build the tree, each in the
// directory the previous ones descended into.
#include "fuzz_support.h"

#include "decrypt/decrypt.h"
#include "decrypt/package_key.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

constexpr const char *names[] = {"a",       "b",           "check",        "install",
                                 "sign.sf", "manifest.mf", "release-list", "sub"};

// Link targets stay inside the scratch directory: a faulty walk must not reach this machine.
std::string link_target(unsigned argument, const std::string &outside)
{
    switch (argument % 8) {
    case 0:
        return ".";
    case 1:
        return "..";
    case 2:
        return "../..";
    case 3:
        return outside;
    case 4:
        return "a";
    case 5:
        return "sub/a";
    case 6:
        return "nowhere";
    default:
        return "../outside";
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string scratch = fuzz_scratch_directory();
    const std::string root = scratch + "/setup";
    const std::string outside = scratch + "/outside";
    fs::create_directories(root);
    fs::create_directories(outside + "/d");
    write_whole_file(outside + "/sentinel", reference_encrypt("outside the package"));
    write_whole_file(outside + "/d/sentinel", reference_encrypt("deeper outside"));

    fs::path current = root;
    int depth = 0;
    std::string last_file;
    for (size_t i = 0; i + 1 < size && i < 64; i += 2) {
        const unsigned kind = data[i] % 6;
        const unsigned argument = data[i + 1];
        const fs::path entry = current / names[argument % 8];
        std::error_code ignored;
        if (fs::exists(fs::symlink_status(entry)))
            continue;
        switch (kind) {
        case 0:
            write_whole_file(entry, (argument & 0x80) ? reference_encrypt(std::string(argument % 40, 'p'))
                                                      : std::string(argument % 40, 'r'));
            last_file = entry;
            break;
        case 1:
            fs::create_directory(entry, ignored);
            current = entry;
            ++depth;
            break;
        case 2:
            fs::create_symlink(link_target(argument >> 3, outside), entry, ignored);
            break;
        case 3:
            if (depth > 0) {
                current = current.parent_path();
                --depth;
            }
            break;
        case 4:
            if (!last_file.empty())
                fs::create_hard_link(last_file, entry, ignored);
            break;
        default:
            mkfifo(entry.c_str(), 0644);
            break;
        }
    }

    // Every regular file by inode, as it was.
    std::map<ino_t, std::pair<std::string, std::string>> before;
    for (const auto &item : fs::recursive_directory_iterator(scratch)) {
        struct stat st {
        };
        if (lstat(item.path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
            before[st.st_ino] = {item.path(), read_whole_file(item.path())};
    }

    // Plain members, whatever other names reach them: the three files directly under the root
    // (by their own names: a link there is skipped, its target is no plain member) and
    // everything in the install directory.
    std::set<ino_t> plain_members;
    for (const char *name : {"release-list", "sign.sf", "manifest.mf"}) {
        struct stat st {
        };
        if (lstat((root + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            plain_members.insert(st.st_ino);
    }
    // Only a real directory: an install link that leads out of the tree holds no plain member.
    const std::string install = root + "/install";
    if (fs::is_directory(fs::symlink_status(install))) {
        std::error_code error;
        for (fs::recursive_directory_iterator item(install, error), end; !error && item != end;
             item.increment(error)) {
            struct stat st {
            };
            if (lstat(item->path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
                plain_members.insert(st.st_ino);
        }
    }

    package_run run;
    decrypt_tree(run, {package_key, package_iv}, root.c_str());

    for (const auto &[inode, file] : before) {
        const std::string after = read_whole_file(file.first);
        std::string plain;
        const bool inside = file.first.compare(0, root.size() + 1, root + "/") == 0;
        if (after == file.second)
            continue;
        if (!inside || plain_members.count(inode) != 0 || !reference_decrypt(file.second, plain) ||
            after != plain)
            std::abort();
    }
    return 0;
}
