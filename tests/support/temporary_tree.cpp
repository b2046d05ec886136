/*
 * Builds and removes the case trees described in temporary_tree.h. The constructor makes one
 * unique directory, new_case hands out numbered subdirectories, and make creates entries in order
 * below them. lock takes every permission from a directory, and the destructor gives them back
 * before removing the whole tree. Failures are reported as gtest failures, not thrown.
 */
#include "temporary_tree.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace test_support
{

temporary_tree::temporary_tree(const std::string &purpose)
{
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + purpose + "_XXXXXX";
    // On failure path_ stays empty and the destructor does nothing.
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp " << pattern << ": " << std::strerror(errno);
        return;
    }
    path_ = pattern;
}

temporary_tree::~temporary_tree()
{
    if (path_.empty())
        return;
    // 0700 gives back entry and listing, without which remove_all could not descend into a locked
    // directory.
    for (const std::string &locked : locked_)
        chmod(locked.c_str(), 0700);
    std::error_code error;
    std::filesystem::remove_all(path_, error);
    EXPECT_FALSE(error) << error.message();
    EXPECT_FALSE(std::filesystem::exists(path_));
}

std::string temporary_tree::new_case()
{
    // ++cases_ first, so cases are named case1, case2 and so on.
    const std::string root = path_ + "/case" + std::to_string(++cases_);
    EXPECT_EQ(mkdir(root.c_str(), 0700), 0) << root << ": " << std::strerror(errno);
    return root;
}

void temporary_tree::make(const std::string &root, const std::vector<tree_entry> &entries)
{
    for (const tree_entry &entry : entries) {
        const std::string path = root + "/" + entry.path;
        int result = 0;
        switch (entry.type) {
        case tree_entry::directory:
            result = mkdir(path.c_str(), entry.mode != 0 ? entry.mode : 0700);
            break;
        case tree_entry::file: {
            // O_EXCL makes a duplicate path in entries a failure rather than an overwrite.
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            result = fd < 0 ? -1 : 0;
            std::size_t done = 0;
            // Loops over short writes until all content is written or write fails.
            while (result == 0 && done < entry.content.size()) {
                const ssize_t put = write(fd, entry.content.data() + done, entry.content.size() - done);
                if (put <= 0)
                    result = -1;
                else
                    done += static_cast<std::size_t>(put);
            }
            if (fd >= 0)
                close(fd);
            // The mode is set after writing, so a read-only mode cannot block the content.
            if (result == 0 && entry.mode != 0)
                result = chmod(path.c_str(), entry.mode);
            break;
        }
        case tree_entry::link:
            // with_root turns "@" in the target into the case's directory.
            result = symlink(with_root(entry.content, root).c_str(), path.c_str());
            break;
        case tree_entry::fifo:
            result = mkfifo(path.c_str(), entry.mode != 0 ? entry.mode : 0600);
            break;
        case tree_entry::hard_link:
            // The existing entry is named relative to the case's directory.
            result = link((root + "/" + entry.content).c_str(), path.c_str());
            break;
        }
        EXPECT_EQ(result, 0) << path << ": " << std::strerror(errno);
    }
}

void temporary_tree::lock(const std::string &directory)
{
    // Recorded before chmod, so the destructor restores it even when chmod fails.
    locked_.push_back(directory);
    EXPECT_EQ(chmod(directory.c_str(), 0), 0) << directory << ": " << std::strerror(errno);
}

std::string with_root(const std::string &text, const std::string &root)
{
    std::string result;
    for (const char c : text)
        result += c == '@' ? root : std::string(1, c);
    return result;
}

} // namespace test_support
