// Small trees of test cases in a temporary directory of the test's own, removed whole at the end:
// one directory a case, entries made from a description (a directory, a file with its content and
// mode, a symbolic link, a FIFO, a hard link), directories locked on purpose given back first.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace test_support
{

struct tree_entry {
    enum kind { directory, file, link, fifo, hard_link } type;
    std::string path;         // below the case's directory
    std::string content = {}; // file: its bytes; link: its target ("@" stands for the case's
                              // directory); hard_link: the existing entry's path
    mode_t mode = 0;          // directories 0700, files 0600 when 0
};

class temporary_tree
{
  public:
    // A directory named after purpose under $TMPDIR (or /tmp).
    explicit temporary_tree(const std::string &purpose);
    ~temporary_tree();
    temporary_tree(const temporary_tree &) = delete;
    temporary_tree &operator=(const temporary_tree &) = delete;

    const std::string &path() const { return path_; }

    // A fresh, empty directory for one case.
    std::string new_case();

    // Makes entries below root in order; each failure is a test failure naming the entry.
    void make(const std::string &root, const std::vector<tree_entry> &entries);

    // Takes every permission from directory; given back before the tree is removed.
    void lock(const std::string &directory);

  private:
    std::string path_;
    std::vector<std::string> locked_;
    int cases_ = 0;
};

// text with every "@" replaced by root.
std::string with_root(const std::string &text, const std::string &root);

} // namespace test_support
