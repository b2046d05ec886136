// An in-place run that stops half way: it says which file it finishes and exactly how far it got,
// keeps a record of each file outside the tree, and gives the commands that finish it or undo
// it; those refuse whatever does not match the record (the tree, the key, a file cut in the
// middle), since what a file holds cannot tell: plain files sometimes pass the padding check.
#include "package_tool_support.h"

#include <csignal>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <set>

using namespace package_tool_support;

namespace
{

PRINT_CASES_BY_NAME

constexpr char trailer_hex[] = "5452414c4c455238";
constexpr char trailer_text[] = "TRALLER8"; // the same 8 bytes

// A package tree in place, plain for encrypt or as openssl enc makes it for decrypt, and what
// each file holds in plain text. One member is plain text that happens to be ciphertext: a run
// that guessed from the content would take it for done.
struct stopped_tree {
    package_fixture fixture;
    std::string command;
    fs::path setup = fixture.ramdisk() / "setup";
    fs::path flash = fixture.ramdisk() / "flash.bin";
    std::map<std::string, std::string> plain; // below the RAM disk
    std::string options;                      // the command's trailer option

    explicit stopped_tree(const std::string &verb) : command(verb)
    {
        plain["setup/check"] = "#!/bin/sh\nexit 0\n";
        plain["setup/patch"] = "#!/bin/sh\nexit 0\n";
        plain["setup/app/data"] = "data\n";
        plain["setup/app/looks_encrypted"] = openssl_encrypt("plain text that is ciphertext");
        plain["setup/big"] = random_bytes(3 * 1024 * 1024 + 5, 51);
        plain["flash.bin"] = random_bytes(1024 * 1024 + 3, 52);
        for (const auto &[name, content] : plain) {
            const mode_t mode =
                name.find("check") != std::string::npos || name.find("patch") != std::string::npos ? 0755
                                                                                                   : 0644;
            if (verb == "encrypt")
                write_file(fixture.ramdisk() / name, content, mode);
            else
                write_file(fixture.ramdisk() / name,
                           openssl_encrypt(content) + (name == "flash.bin" ? trailer_text : ""), mode);
        }
        options =
            verb == "encrypt" ? std::string(" --trailer ") + trailer_hex : std::string(" --trailer any");
    }

    std::string operands() const { return " " + setup.string() + " " + flash.string(); }
    std::string in_place(const std::string &extra = "") const
    {
        return command + " --in-place" + extra + key_option + options + operands();
    }
    // Every file as the finished command leaves it.
    void expect_finished() const
    {
        for (const auto &[name, content] : plain) {
            const fs::path path = fixture.ramdisk() / name;
            if (command == "decrypt")
                EXPECT_TRUE(read_file(path) == content) << name;
            else
                EXPECT_TRUE(openssl_decrypt(path, name == "flash.bin" ? 8 : 0) == content) << name;
        }
        if (command == "encrypt") {
            const std::string image = read_file(flash);
            EXPECT_EQ(image.substr(image.size() - 8), trailer_text);
        }
    }
};

// The line of err that starts with prefix, without it; empty when none.
std::string line_after(const std::string &err, const std::string &prefix)
{
    const std::size_t at = err.find(prefix);
    if (at == std::string::npos)
        return "";
    const std::size_t start = at + prefix.size();
    return err.substr(start, err.find('\n', start) - start);
}

// Stops the command in place with SIGTERM in big's first chunk: big is finished, the run ends.
run_result interrupted(const stopped_tree &tree)
{
    return package_tool_with_fault("term@big#2", tree.in_place());
}

struct stopped_case {
    const char *name;
    std::string command;
    std::string ending; // --resume or --undo
};

class package_tool_stopped_in_place : public ::testing::TestWithParam<stopped_case>
{
};

// Interrupted: the file being written is finished and named, the count is exact, the record
// gives both ways on; the way taken ends the run whole, or puts the tree back as it was.
TEST_P(package_tool_stopped_in_place, says_how_far_it_got_and_is_finished_or_undone)
{
    SKIP_WITHOUT_FAULT_LIBRARY();
    const stopped_case &c = GetParam();
    stopped_tree tree(c.command);
    const std::string before = tree_listing(tree.fixture.ramdisk(), false);
    const std::string past = c.command + "ed";

    const run_result run = interrupted(tree);

    ASSERT_EQ(run.status, 128 + SIGTERM) << run.out << run.err;
    EXPECT_NE(run.err.find("package_tool: " + (tree.setup / "big").string() +
                           ": SIGTERM: finishing this file, then stopping\n"),
              std::string::npos)
        << run.err;
    // "interrupted by SIGTERM after D files (M MiB) PAST: U of 6 files are as they were"
    const std::string counts = line_after(run.err, "interrupted by SIGTERM after ");
    int done = -1, untouched = -1, end = -1;
    char mib[32] = {}, verb[32] = {};
    ASSERT_EQ(std::sscanf(counts.c_str(), "%d files (%31[0-9.] MiB) %31s %d of 6 files are as they were%n",
                          &done, mib, verb, &untouched, &end),
              4)
        << run.err;
    EXPECT_EQ(end, static_cast<int>(counts.size())) << counts;
    EXPECT_EQ(std::string(verb), past + ":") << counts;
    EXPECT_EQ(done + untouched, 6);
    EXPECT_GE(done, 1) << "big, at least, is done";
    const std::string record = line_after(run.err, "files " + past + "; it is recorded in ");
    ASSERT_TRUE(fs::exists(record)) << run.err;
    EXPECT_EQ(record.rfind(state_home, 0), 0u) << "the record is kept outside the tree";
    const std::string way = line_after(run.err, "package_tool: " + c.command + ": to " +
                                                    (c.ending == "--resume" ? "finish" : "undo") + " it: ");
    EXPECT_EQ(way, "package_tool " + c.command + " --in-place " + c.ending + " --key " +
                       UPGRADE_TEST_KEY_FILE + tree.options + tree.operands());
    const std::string content = read_file(tree.setup / "big");
    EXPECT_TRUE(c.command == "decrypt" ? content == tree.plain.at("setup/big")
                                       : openssl_decrypt(tree.setup / "big") == tree.plain.at("setup/big"))
        << "the file being written is whole";

    const run_result after = package_tool(way.substr(std::string("package_tool ").size()));

    EXPECT_EQ(after.status, 0) << after.out << after.err;
    EXPECT_FALSE(fs::exists(record)) << "a run that ended whole leaves no record";
    if (c.ending == "--resume")
        tree.expect_finished();
    else
        EXPECT_EQ(tree_listing(tree.fixture.ramdisk(), false), before) << "undone: every byte as it was";
}

INSTANTIATE_TEST_SUITE_P(cases, package_tool_stopped_in_place,
                         ::testing::Values(stopped_case{"encrypt_resumed", "encrypt", "--resume"},
                                           stopped_case{"encrypt_undone", "encrypt", "--undo"},
                                           stopped_case{"decrypt_resumed", "decrypt", "--resume"},
                                           stopped_case{"decrypt_undone", "decrypt", "--undo"}),
                         [](const auto &info) { return std::string(info.param.name); });

// Interrupted in the last file, the run is whole: it says so, and keeps no record.
TEST(package_tool_stopped_in_place, in_the_last_file_says_every_file_was_done)
{
    SKIP_WITHOUT_FAULT_LIBRARY();
    stopped_tree tree("decrypt");
    const auto records = [] {
        std::set<std::string> names;
        for (const auto &entry : fs::recursive_directory_iterator(state_home))
            names.insert(entry.path().string());
        return names;
    };
    const std::set<std::string> before = records();

    const run_result run = package_tool_with_fault("term@flash.bin#2", tree.in_place());

    EXPECT_EQ(run.status, 128 + SIGTERM) << run.out << run.err;
    EXPECT_NE(run.err.find("package_tool: " + tree.flash.string() + ": SIGTERM: finishing this file"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("interrupted by SIGTERM after 6 files"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(": every file was decrypted\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("it is recorded in"), std::string::npos) << run.err;
    std::set<std::string> after = records();
    // Made by this run, or by an earlier test's: the directory is no record.
    after.erase(state_home + "/package_tool");
    std::set<std::string> earlier = before;
    earlier.erase(state_home + "/package_tool");
    EXPECT_EQ(after, earlier) << "no record is left";
    tree.expect_finished();
}

struct refusal_case {
    const char *name;
    std::string stop_plan; // how the first run is stopped
    // What changes after it; returns the arguments of the command that must refuse.
    std::function<std::string(stopped_tree &)> then;
    std::string message;
};

class package_tool_stopped_run_refusal : public ::testing::TestWithParam<refusal_case>
{
};

// What does not match the record is refused, status 2, and nothing is written.
TEST_P(package_tool_stopped_run_refusal, leaves_the_tree_as_it_is)
{
    SKIP_WITHOUT_FAULT_LIBRARY();
    const refusal_case &c = GetParam();
    stopped_tree tree("decrypt");
    if (!c.stop_plan.empty()) {
        ASSERT_NE(package_tool_with_fault(c.stop_plan, tree.in_place()).status, 0);
    }
    const std::string arguments = c.then(tree);
    const std::string before = tree_listing(tree.fixture.ramdisk());

    const run_result run = package_tool(arguments);

    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(tree_listing(tree.fixture.ramdisk()), before);
}

std::string another_key(stopped_tree &tree)
{
    const fs::path key = tree.fixture.root() / "other.key";
    write_file(key, std::string(64, 'a') + " " + std::string(32, 'b') + "\n");
    return "decrypt --in-place --resume --key " + key.string() + tree.options + tree.operands();
}

// clang-format off
const refusal_case refusal_cases[] = {
    {"no_run_recorded", "", [](stopped_tree &t) { return t.in_place(" --resume"); },
     "no in-place run that stopped is recorded in "},
    {"a_fresh_run_over_a_stopped_one", "term@big#2", [](stopped_tree &t) { return t.in_place(); },
     "an in-place run that stopped is recorded in "},
    {"a_done_file_changed", "term@big#2",
     [](stopped_tree &t) { write_file(t.setup / "big", read_file(t.setup / "big") + "x"); return t.in_place(" --resume"); },
     "/big changed since the run left it"},
    {"a_done_file_replaced", "term@big#2",
     [](stopped_tree &t) {
         const std::string content = read_file(t.setup / "big");
         fs::remove(t.setup / "big");
         write_file(t.setup / "big", content);
         return t.in_place(" --undo");
     },
     "/big changed since the run left it"},
    {"another_key", "term@big#2", another_key, "it was made with another key"},
    // The walk would meet a record kept inside the tree.
    {"record_inside_the_tree", "",
     [](stopped_tree &t) { return t.in_place(" --record " + (t.setup / "run.record").string()); },
     "/run.record would lie inside it"},
    // SIGKILL cannot be held: the file it cut may be partly written, and no run goes over it.
    {"a_file_cut_by_sigkill", "signal9@big#2", [](stopped_tree &t) { return t.in_place(" --resume"); },
     "/big was being written when the run was cut (SIGKILL or a loss of power)"},
    {"a_file_cut_by_sigkill_undo", "signal9@big#2", [](stopped_tree &t) { return t.in_place(" --undo"); },
     "/big was being written when the run was cut (SIGKILL or a loss of power)"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(cases, package_tool_stopped_run_refusal, ::testing::ValuesIn(refusal_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
