// Where check and patch lead on the camera, worked out from small trees in a temporary directory.
// Every tree also holds what a workstation resolution would find, so that following a link on the
// workstation shows up as a wrong answer.
#include "package/camera_links.h"

#include "files/file_access.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

// One entry of a tree, its path relative to the case's directory on the workstation (the package
// is its "setup"). In link targets and expected paths, "@" stands for that directory's absolute path.
struct node {
    // Which kind of entry build creates. A directory must come before the entries inside it,
    // because build creates them in list order.
    enum { directory, file, link } type;
    std::string path;
    // Used only for links, where it becomes the link's content after "@" substitution. Files and
    // directories leave it empty.
    std::string target = {};
};

node directory_node(std::string path)
{
    return {node::directory, std::move(path)};
}
node file_node(std::string path)
{
    return {node::file, std::move(path)};
}
node symlink_node(std::string path, std::string target)
{
    return {node::link, std::move(path), std::move(target)};
}

// Replaces every "@" with root and copies other characters as they are. With root "/tmp/t/case3",
// the target "@/secret" becomes "/tmp/t/case3/secret", while "/mnt/ramdisk/setup" is unchanged.
std::string with_root(const std::string &text, const std::string &root)
{
    std::string result;
    for (const char c : text)
        result += c == '@' ? root : std::string(1, c);
    return result;
}

// A chain of count links from setup/check to setup/target (a regular file).
std::vector<node> link_chain(int count)
{
    std::vector<node> tree = {directory_node("setup"), file_node("setup/target")};
    // Each target is relative, so it resolves inside setup. With count 2 the tree gets check -> l1
    // and l1 -> target; with 1, check -> target; with 0, no check entry at all. For count 41 the
    // last link is l40, the one the 41-link case expects to break on.
    for (int i = 0; i < count; ++i) {
        const std::string from = i == 0 ? "setup/check" : "setup/l" + std::to_string(i);
        const std::string to = i + 1 == count ? "target" : "l" + std::to_string(i + 1);
        tree.push_back(symlink_node(from, to));
    }
    return tree;
}

class camera_links : public testing::Test
{
  protected:
    void SetUp() override
    {
        // An empty TMPDIR counts as unset, so the directory never lands at the file-system root.
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/camera_links_XXXXXX";
        // mkdtemp rewrites the XXXXXX in the string itself, which is why pattern holds the created
        // path afterwards. A failed assertion here leaves temporary empty, and TearDown then does
        // nothing.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        temporary = pattern;
    }
    void TearDown() override
    {
        if (temporary.empty())
            return;
        // Directories made unreadable on purpose get their permissions back first.
        for (const std::string &locked : locked_directories)
            chmod(locked.c_str(), 0700);
        std::error_code error;
        // The error_code overload reports a failure instead of throwing, so the two expectations
        // below can still report it.
        std::filesystem::remove_all(temporary, error);
        EXPECT_FALSE(error) << error.message();
        EXPECT_FALSE(std::filesystem::exists(temporary));
    }

    // Builds tree in a fresh directory and returns that directory's path.
    std::string build(const std::vector<node> &tree)
    {
        // The counter gives each call its own caseN directory, so one test can build a fresh tree
        // for every case in a loop without entries clashing.
        const std::string root = temporary + "/case" + std::to_string(++case_count);
        EXPECT_EQ(mkdir(root.c_str(), 0700), 0) << root << ": " << std::strerror(errno);
        for (const node &entry : tree) {
            const std::string path = root + "/" + entry.path;
            int result = 0;
            switch (entry.type) {
            case node::directory:
                // mkdir fails when the parent is missing, so a tree must list each directory
                // before anything inside it.
                result = mkdir(path.c_str(), 0700);
                break;
            case node::file: {
                // O_EXCL makes a duplicate path in the tree fail instead of reusing the file. The
                // descriptor is held only to see whether creation worked.
                const owned_descriptor created(
                    open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
                result = created.valid() ? 0 : -1;
                break;
            }
            case node::link:
                // symlink does not look at its target, so dangling links and loops can be built as
                // easily as working ones.
                result = symlink(with_root(entry.target, root).c_str(), path.c_str());
                break;
            }
            // An expectation rather than an assertion: a bad entry is reported with its path and
            // errno, and the remaining entries are still created.
            EXPECT_EQ(result, 0) << path << ": " << std::strerror(errno);
        }
        return root;
    }

    std::string temporary;
    std::vector<std::string> locked_directories;
    int case_count = 0;
};

// Every field after outcome is checked against the resolution in each case. relative_path and
// reason are expected empty where they do not apply, and file_type is compared only when the
// outcome is inside.
struct link_case {
    const char *name;
    std::vector<node> tree;
    camera_link_outcome outcome;
    std::string camera_path;   // "@": the case's directory on the workstation
    std::string relative_path; // inside only
    mode_t file_type;          // inside only: S_IFREG or S_IFDIR
    std::string reason_part;   // broken only
};

TEST_F(camera_links, resolved_as_on_the_camera)
{
    using outcome = camera_link_outcome;
    const std::vector<node> scripts = {directory_node("setup"), directory_node("setup/scripts"),
                                       file_node("setup/scripts/check")};
    // Appends a case's extra entries to the shared tree, which supplies setup/scripts/check as the
    // usual inside target.
    auto with = [&scripts](std::vector<node> more) {
        std::vector<node> tree = scripts;
        tree.insert(tree.end(), more.begin(), more.end());
        return tree;
    };
    // Expected camera paths are normalised as the camera would see them. ../setup/scripts//check
    // from setup comes back to setup/scripts/check, and a link to "/mnt/ramdisk/setup/" gives the
    // relative path ".". Once a link leads out, the rest of the path is kept unresolved, as in
    // /opt/x/../target.
    const std::vector<link_case> cases = {
        {"a regular file",
         {directory_node("setup"), file_node("setup/check")},
         outcome::inside,
         "/mnt/ramdisk/setup/check",
         "check",
         S_IFREG,
         ""},
        {"relative link inside", with({symlink_node("setup/check", "scripts/check")}), outcome::inside,
         "/mnt/ramdisk/setup/scripts/check", "scripts/check", S_IFREG, ""},
        {"absolute camera link inside",
         with({symlink_node("setup/check", "/mnt/ramdisk/setup/scripts/check")}), outcome::inside,
         "/mnt/ramdisk/setup/scripts/check", "scripts/check", S_IFREG, ""},
        {"out and back in", with({symlink_node("setup/check", "../setup/scripts//check")}), outcome::inside,
         "/mnt/ramdisk/setup/scripts/check", "scripts/check", S_IFREG, ""},
        {"absolute link out", with({symlink_node("setup/check", "/etc/passwd")}), outcome::leads_out,
         "/etc/passwd", "", 0, ""},
        // The workstation has a file at that path; the camera does not.
        {"workstation path of a file outside the package",
         with({file_node("secret"), symlink_node("setup/check", "@/secret")}), outcome::leads_out, "@/secret",
         "", 0, ""},
        {"workstation path of the package's own file",
         with({symlink_node("setup/check", "@/setup/scripts/check")}), outcome::leads_out,
         "@/setup/scripts/check", "", 0, ""},
        {"dot-dot out of the setup directory",
         with({file_node("flash.bin"), symlink_node("setup/check", "../flash.bin")}), outcome::leads_out,
         "/mnt/ramdisk/flash.bin", "", 0, ""},
        {"link to the parent", with({symlink_node("setup/check", "..")}), outcome::leads_out, "/mnt/ramdisk",
         "", 0, ""},
        // The kernel takes sub's target first, then its parent: deep/target, not setup/target.
        {"dot-dot after a link to a directory",
         with({directory_node("setup/deep"), directory_node("setup/deep/er"), file_node("setup/deep/target"),
               file_node("setup/target"), symlink_node("setup/sub", "deep/er"),
               symlink_node("setup/check", "sub/../target")}),
         outcome::inside, "/mnt/ramdisk/setup/deep/target", "deep/target", S_IFREG, ""},
        {"dot-dot after a link out",
         with({file_node("setup/target"), symlink_node("setup/sub", "/opt/x"),
               symlink_node("setup/check", "sub/../target")}),
         outcome::leads_out, "/opt/x/../target", "", 0, ""},
        {"through a workstation link in the middle",
         with({directory_node("elsewhere"), file_node("elsewhere/run"),
               symlink_node("setup/sub", "@/elsewhere"), symlink_node("setup/check", "sub/run")}),
         outcome::leads_out, "@/elsewhere/run", "", 0, ""},
        // scripts/next is relative to scripts, where it lies.
        {"chain of two links",
         with({symlink_node("setup/check", "first"), symlink_node("setup/first", "scripts/next"),
               symlink_node("setup/scripts/next", "check")}),
         outcome::inside, "/mnt/ramdisk/setup/scripts/check", "scripts/check", S_IFREG, ""},
        {"40 links", link_chain(40), outcome::inside, "/mnt/ramdisk/setup/target", "target", S_IFREG, ""},
        {"41 links", link_chain(41), outcome::broken, "/mnt/ramdisk/setup/l40", "", 0, "more than 40 links"},
        {"loop", with({symlink_node("setup/check", "a"), symlink_node("setup/a", "check")}), outcome::broken,
         "/mnt/ramdisk/setup/check", "", 0, "(a loop?)"},
        {"dangling", with({symlink_node("setup/check", "scripts/missing")}), outcome::broken,
         "/mnt/ramdisk/setup/scripts/missing", "", 0, "/mnt/ramdisk/setup/scripts/missing does not exist"},
        {"empty directory, no entry",
         {directory_node("setup")},
         outcome::absent,
         "/mnt/ramdisk/setup/check",
         "",
         0,
         ""},
        {"link into a directory", with({symlink_node("setup/check", "scripts")}), outcome::inside,
         "/mnt/ramdisk/setup/scripts", "scripts", S_IFDIR, ""},
        {"link to the setup directory", with({symlink_node("setup/check", "/mnt/ramdisk/setup/")}),
         outcome::inside, "/mnt/ramdisk/setup", ".", S_IFDIR, ""},
        {"a file in the middle", with({file_node("setup/plain"), symlink_node("setup/check", "plain/check")}),
         outcome::broken, "/mnt/ramdisk/setup/plain", "", 0, "Not a directory"},
        {"a file with a trailing slash", with({symlink_node("setup/check", "scripts/check/")}),
         outcome::broken, "/mnt/ramdisk/setup/scripts/check", "", 0, "Not a directory"},
    };
    for (const link_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = build(c.tree);
        const std::string setup = root + "/setup";
        // O_PATH opens the directory only as an anchor for lookups relative to it, which is what
        // resolve_camera_entry_at takes.
        const owned_descriptor setup_directory(open(setup.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(setup_directory.valid()) << std::strerror(errno);
        camera_link_resolution resolution;
        const camera_link_outcome result =
            resolve_camera_entry_at(setup_directory.get(), "check", resolution);
        // Outcomes are compared by name so that a failure prints readable values. Both the return
        // value and the outcome stored in the resolution must match the case.
        EXPECT_STREQ(camera_link_name(result), camera_link_name(c.outcome));
        EXPECT_STREQ(camera_link_name(resolution.outcome), camera_link_name(c.outcome));
        // The case's root replaces "@", so workstation paths can be written in the table before
        // the root is known.
        EXPECT_EQ(resolution.camera_path, with_root(c.camera_path, root));
        EXPECT_EQ(resolution.relative_path, c.relative_path);
        if (c.outcome == camera_link_outcome::inside) {
            EXPECT_EQ(resolution.status.st_mode & S_IFMT, c.file_type);
        }
        // The reason is matched by substring, so it may carry a full path and errno text around
        // the expected part.
        if (c.outcome == camera_link_outcome::broken) {
            EXPECT_NE(resolution.reason.find(c.reason_part), std::string::npos) << resolution.reason;
        } else {
            EXPECT_EQ(resolution.reason, "");
        }
    }
}

TEST_F(camera_links, paths_that_are_not_below_the_setup_directory)
{
    const std::string root =
        build({directory_node("setup"), directory_node("setup/scripts"), file_node("setup/scripts/check")});
    const std::string setup = root + "/setup";
    // Each name is rejected before any lookup, although scripts/check itself exists. An empty
    // name, a lone dot or dot-dot, a dot-dot or empty component, a trailing slash and an absolute
    // path all give broken with the same reason.
    for (const char *name :
         {"", ".", "..", "scripts/../check", "scripts//check", "scripts/", "/etc/passwd"}) {
        SCOPED_TRACE(name);
        camera_link_resolution resolution;
        EXPECT_STREQ(camera_link_name(resolve_camera_entry(setup.c_str(), name, resolution)), "broken");
        EXPECT_NE(resolution.reason.find("is not a path below the setup directory"), std::string::npos)
            << resolution.reason;
    }
}

// Any entry of the tree resolves from its own path, as the walk asks for every link it meets.
TEST_F(camera_links, entries_below_the_top_level)
{
    // Links inside scripts resolve relative to scripts. So "up" goes through ../scripts back to
    // check, and "out" climbs two levels from setup/scripts to /mnt/ramdisk/etc.
    const std::string root = build(
        {directory_node("setup"), directory_node("setup/scripts"), file_node("setup/scripts/check"),
         symlink_node("setup/scripts/again", "check"), symlink_node("setup/scripts/up", "../scripts/check"),
         symlink_node("setup/scripts/out", "../../etc")});
    const std::string setup = root + "/setup";
    // A missing name with no link pointing to it is absent, unlike the dangling link in the first
    // test, which is broken.
    const struct {
        const char *path;
        const char *outcome;
        const char *camera_path;
    } cases[] = {{"scripts/check", "inside", "/mnt/ramdisk/setup/scripts/check"},
                 {"scripts/again", "inside", "/mnt/ramdisk/setup/scripts/check"},
                 {"scripts/up", "inside", "/mnt/ramdisk/setup/scripts/check"},
                 {"scripts/out", "leads_out", "/mnt/ramdisk/etc"},
                 {"scripts/missing", "absent", "/mnt/ramdisk/setup/scripts/missing"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        camera_link_resolution resolution;
        EXPECT_STREQ(camera_link_name(resolve_camera_entry(setup.c_str(), c.path, resolution)), c.outcome);
        EXPECT_EQ(resolution.camera_path, c.camera_path);
    }
}

TEST_F(camera_links, from_the_setup_directory_path)
{
    const std::string root =
        build({directory_node("setup"), directory_node("setup/scripts"), file_node("setup/scripts/patch"),
               symlink_node("setup/patch", "/mnt/ramdisk/setup/scripts/patch")});
    camera_link_resolution resolution;
    // Takes the setup directory by path instead of by descriptor. The absolute camera link lands
    // on setup/scripts/patch and is reported relative to setup.
    EXPECT_STREQ(camera_link_name(resolve_camera_entry((root + "/setup").c_str(), "patch", resolution)),
                 "inside");
    EXPECT_EQ(resolution.relative_path, "scripts/patch");
    EXPECT_TRUE(S_ISREG(resolution.status.st_mode));

    // The same resolution is reused, so the broken outcome and its reason must replace what the
    // successful call left there.
    EXPECT_STREQ(camera_link_name(resolve_camera_entry((root + "/missing").c_str(), "patch", resolution)),
                 "broken");
    EXPECT_NE(resolution.reason.find("cannot open the setup directory"), std::string::npos)
        << resolution.reason;
}

TEST_F(camera_links, unreadable_directory_in_the_middle)
{
    // With an effective user id of 0, the missing search permission would not stop the walk, so
    // the expected failure could not happen.
    if (geteuid() == 0)
        GTEST_SKIP() << "root searches any directory";
    const std::string root =
        build({directory_node("setup"), directory_node("setup/locked"), file_node("setup/locked/check"),
               symlink_node("setup/check", "locked/check")});
    // Recorded before the chmod, so TearDown restores the mode even if a later assertion ends the
    // test; otherwise remove_all could not list the directory.
    locked_directories.push_back(root + "/setup/locked");
    ASSERT_EQ(chmod(locked_directories.back().c_str(), 0), 0);
    camera_link_resolution resolution;
    EXPECT_STREQ(camera_link_name(resolve_camera_entry((root + "/setup").c_str(), "check", resolution)),
                 "broken");
    // The camera path names the entry that could not be reached, not the link that led to it.
    EXPECT_EQ(resolution.camera_path, "/mnt/ramdisk/setup/locked/check");
    EXPECT_NE(resolution.reason.find("Permission denied"), std::string::npos) << resolution.reason;
}

} // namespace
