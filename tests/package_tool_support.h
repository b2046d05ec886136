// Helpers of the package tool's tests: running the real tool, decrypting with the independent
// peer, and a listing of a tree that says everything the tool must keep or make.
#pragma once

#include "test_support.h"

#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <sys/stat.h>

namespace package_tool_support
{

using namespace test_support;

inline const std::string tool = UPGRADE_TEST_PACKAGE_TOOL;
inline const std::string key_option = " --key " + std::string(UPGRADE_TEST_KEY_FILE) + " ";

inline run_result package_tool(const std::string &arguments)
{
    return run_shell(tool + " " + arguments);
}

inline std::string script_text(const std::string &body)
{
    return "#!/bin/sh\n" + body + "\n";
}

// SETUP_DIR and FLASH_IMAGE as the tool's last words.
inline std::string args_for(const fs::path &setup, const fs::path &flash)
{
    return shell_quote(setup.string()) + " " + shell_quote(flash.string());
}

// The fault library (fault_injection.cpp) is built natively only; the tests that preload it
// skip elsewhere.
#ifdef UPGRADE_TEST_FAULT_LIBRARY
inline const std::string fault_library = UPGRADE_TEST_FAULT_LIBRARY;
#else
inline const std::string fault_library;
#endif
#define SKIP_WITHOUT_FAULT_LIBRARY()                                                                         \
    if (fault_library.empty())                                                                               \
    GTEST_SKIP() << "the fault library is built natively only"

// The same, preloaded with the fault library planned as fault says; environment is more
// NAME=VALUE words for it.
inline run_result package_tool_with_fault(const std::string &fault, const std::string &arguments,
                                          const std::string &environment = "")
{
    if (fault_library.empty())
        return package_tool(arguments);
    return run_shell(environment + " UPGRADE_FAULT=" + shell_quote(fault) + " LD_PRELOAD=" + fault_library +
                     " " + tool + " " + arguments);
}

// No hidden directory of the package tool anywhere below root.
inline void expect_no_hidden_directory(const fs::path &root)
{
    for (const auto &entry : fs::recursive_directory_iterator(root))
        EXPECT_EQ(entry.path().filename().string().rfind(".package_tool", 0), std::string::npos)
            << entry.path();
}

inline std::string openssl_decrypt(const fs::path &file, std::size_t cut_bytes = 0)
{
    const run_result run =
        run_shell("head -c -" + std::to_string(cut_bytes) + " " + shell_quote(file.string()) +
                  " | openssl enc -d -aes-256-cbc -K " + build_key().key_hex + " -iv " + build_key().iv_hex);
    return run.status == 0 ? run.out : "<openssl failed: " + run.err + ">";
}

// Whether err holds the package tool's line about a file whose path begins with path_start,
// "package_tool: PATH: REASON", with reason_part in REASON.
inline bool has_file_problem(const std::string &err, const std::string &path_start,
                             const std::string &reason_part)
{
    const std::string head = "package_tool: " + path_start;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(head, 0) != 0)
            continue;
        const std::size_t reason = line.find(": ", head.size());
        if (reason != std::string::npos && line.find(reason_part, reason) != std::string::npos)
            return true;
    }
    return false;
}

// How many lines of text name path as the file they are about ("package_tool: PATH: ...").
inline int lines_about(const std::string &text, const std::string &path)
{
    int count = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        count += line.rfind("package_tool: " + path + ": ", 0) == 0 ? 1 : 0;
    return count;
}

inline ino_t inode_of(const fs::path &path)
{
    struct stat st {
    };
    stat(path.c_str(), &st);
    return st.st_ino;
}

// One line an entry, in name order: kind, permission bits, owner, link target or content,
// which earlier name shares its inode, and (when asked) its modification time.
inline std::string tree_listing(const fs::path &root, bool with_times = true)
{
    std::map<std::string, std::string> lines;
    std::map<std::pair<dev_t, ino_t>, std::string> first_names;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path path = it->path();
        const std::string name = fs::relative(path, root).string();
        struct stat st {
        };
        lstat(path.c_str(), &st);
        std::ostringstream line;
        line << name << " mode=" << std::oct << (st.st_mode & 0170777) << std::dec << " owner=" << st.st_uid
             << ":" << st.st_gid;
        if (with_times)
            line << " mtime=" << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec;
        if (S_ISLNK(st.st_mode))
            line << " -> " << fs::read_symlink(path).string();
        if (S_ISREG(st.st_mode)) {
            const auto first = first_names.emplace(std::make_pair(st.st_dev, st.st_ino), name);
            if (!first.second)
                line << " same file as " << first.first->second;
            const std::string content = read_file(path);
            line << " size=" << content.size() << " hash=" << std::hash<std::string>()(content);
        }
        lines[name] = line.str();
    }
    std::string listing;
    for (const auto &entry : lines)
        listing += entry.second + "\n";
    return listing;
}

} // namespace package_tool_support
