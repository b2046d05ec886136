// What a package holds, whether the camera's hand-over would run and whether it could run the
// scripts, on small packages built in a temporary directory. Members are encrypted by `openssl enc`, a peer
// that shares no code with the tool, so that a fault in the cipher checks shows up as a wrong answer here.
#include "judgement/package_overview.h"

#include "info_schema_check.h"
#include "json_reader.h"
#include "temporary_tree.h"
#include "text/hex_text.h"
#include "text/sha256_text.h"
#include "text/utf8_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{

using test_support::check_info_documents;
using test_support::json_reader;
using test_support::json_value;

// Any fixed key and IV will do: the tests only need openssl and the overview to agree.
constexpr char key_hex[] = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
// Decoded into iv_bytes in SetUp and passed as openssl's -iv, so openssl and the overview use the
// same IV for every member.
constexpr char iv_hex[] = "000102030405060708090a0b0c0d0e0f";
// Eight bytes appended after an image's ciphertext; none of them is 0, so converting the array to
// std::string, as expected_trailer's default does, keeps all eight.
constexpr char trailer_text[] = "TRL\x01\x02\x03\x04\xff";

// Reads the file whole in binary; a file that cannot be opened yields an empty string, which the
// schema test asserts against.
std::string read_whole(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One entry of a package, its path relative to the case's directory (the package is "setup"
// there, its flash image "flash.bin"). A file is encrypted `encryptions` times, then `suffix`
// is appended as it is.
struct node {
    // absent only marks a removal for changed(); build skips it.
    enum { directory, file, link, fifo, hard_link, absent } type;
    std::string path;
    std::string content = {}; // file: content; link: target; hard_link: the existing path
    int encryptions = 0;
    std::string suffix = {};
    mode_t mode = 0; // 0: 0755 for a file named check or patch, as a package ships them; else 0644
};

node directory_node(std::string path)
{
    return {node::directory, std::move(path)};
}
node plain_node(std::string path, std::string content)
{
    return {node::file, std::move(path), std::move(content)};
}
// build encrypts the content that many times, each pass adding padding, then appends suffix
// unencrypted; 0 times leaves a plain file.
node encrypted_node(std::string path, std::string content, int times = 1, std::string suffix = {})
{
    return {node::file, std::move(path), std::move(content), times, std::move(suffix)};
}
node symlink_node(std::string path, std::string target)
{
    return {node::link, std::move(path), std::move(target)};
}
node fifo_node(std::string path)
{
    return {node::fifo, std::move(path)};
}
node hard_link_node(std::string path, std::string existing)
{
    return {node::hard_link, std::move(path), std::move(existing)};
}
// Takes a node of the base package away.
node absent_node(std::string path)
{
    return {node::absent, std::move(path)};
}

// Both start with #!/bin/sh, which the overview describes as "script (#!/bin/sh)" once decrypted.
const std::string check_script = "#!/bin/sh\nexit 0\n";
const std::string patch_script = "#!/bin/sh\necho patched\n";

// A package the camera would hand over to: scripts, members (one in a directory, one empty),
// plain members, a link and a FIFO, and a flash image without a trailer.
std::vector<node> good_package()
{
    // build makes nodes in this order, so each directory comes before what it holds. check's 17
    // bytes and patch's 23 encrypt to 32, data.bin's 100 to 112, readme's 7 to 16 and the image's
    // 200 to 208.
    return {directory_node("setup"),
            encrypted_node("setup/check", check_script),
            encrypted_node("setup/patch", patch_script),
            encrypted_node("setup/data.bin", std::string(100, 'd')),
            plain_node("setup/empty", ""),
            plain_node("setup/release-list", "v1.2.3\n"),
            plain_node("setup/sign.sf", "signature"),
            directory_node("setup/install"),
            plain_node("setup/install/hook.sh", "#!/bin/sh\n"),
            directory_node("setup/docs"),
            encrypted_node("setup/docs/readme", "read me"),
            symlink_node("setup/lib", "data.bin"),
            fifo_node("setup/pipe"),
            encrypted_node("flash.bin", std::string(200, 'f'))};
}

// The good package with changes: a node replaces the one at its path, or is added.
std::vector<node> changed(std::vector<node> changes)
{
    // Removing by path before appending lets a change replace a base node, or with absent just
    // remove it. Changes go to the end in the order given, so a new directory must come before its
    // contents there too.
    std::vector<node> tree = good_package();
    for (node &change : changes) {
        tree.erase(
            std::remove_if(tree.begin(), tree.end(), [&](const node &n) { return n.path == change.path; }),
            tree.end());
        if (change.type != node::absent)
            tree.push_back(std::move(change));
    }
    return tree;
}

using test_support::with_root;

// One entry the overview must list, found by its full path under the case's directory.
struct expected_entry {
    std::string path; // relative to the case's directory
    entry_kind kind;
    entry_state state;
    std::string reason_part = {}; // "" : no reason
    long long size = -1;          // -1: not checked
};

// One script to check. An empty description_part means the script must be reported as not judged.
// When would_run is false, why_not_part must appear in one of the script's own cause lines.
struct expected_script {
    const char *name;
    bool would_run;
    std::string why_not_part = {};
    std::string description_part = {};
    camera_link_outcome link = camera_link_outcome::inside;
};

// One case of judged_as_the_camera_would; beyond would_run, key_given and both scripts' names,
// only what a case lists is checked.
struct package_case {
    const char *name;
    std::vector<node> tree;
    bool would_run;
    std::vector<expected_entry> entries = {};
    std::vector<std::string> causes = {};     // each a part of some cause ("@": the case's directory)
    std::vector<std::string> not_causes = {}; // parts no cause may have
    std::vector<expected_script> scripts = {};
    // false passes no key, so the overview judges only what needs none.
    bool with_key = true;
    overview_options::trailer_rule trailer = overview_options::trailer_rule::none;
    // Copied into options.expected_trailer up to that array's size; an empty string copies
    // nothing.
    std::string expected_trailer = trailer_text;
    std::optional<trailer_presence> trailer_present = {}; // none: not checked
    std::string trailer_hex = "?";                        // "?": not checked
};

class package_overview_test : public testing::Test
{
  protected:
    // key was built from these arrays' pointers before SetUp fills them, so the decoded bytes
    // reach the overview through key.
    void SetUp() override
    {
        ASSERT_EQ(decode_hex(key_hex, key_bytes.data(), key_bytes.size()), 0);
        ASSERT_EQ(decode_hex(iv_hex, iv_bytes.data(), iv_bytes.size()), 0);
    }

    // content encrypted by the openssl command line.
    std::string openssl_encrypt(const std::string &content)
    {
        // Default PKCS padding: n bytes grow to the next multiple of 16 above n, so 7 gives 16 and
        // 16 gives 32.
        return openssl_enc(content, std::string(" -iv ") + iv_hex);
    }

    // One block of content encrypted as the block after a block of zeros: with that IV, no padding.
    std::string openssl_encrypt_after_zeros(const std::string &block)
    {
        // With a zero IV a block encrypts as it would after a ciphertext block of zeros, so it
        // decrypts to itself where it follows zero bytes in a file, as in sparse_ciphertext.
        return openssl_enc(block, " -nopad -iv " + std::string(32, '0'));
    }

    std::string openssl_enc(const std::string &content, const std::string &iv_and_padding)
    {
        const std::string in = cases.path() + "/openssl_in";
        const std::string out = cases.path() + "/openssl_out";
        // The temporary stream is flushed and closed at the end of this statement, before openssl
        // reads the file.
        std::ofstream(in, std::ios::binary | std::ios::trunc) << content;
        // -K takes the key as raw hex, so openssl derives nothing from a password.
        const std::string command = std::string("openssl enc -aes-256-cbc -K ") + key_hex + iv_and_padding +
                                    " -in '" + in + "' -out '" + out + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        std::string encrypted = read_whole(out);
        // Both files are removed so the next encryption starts from neither.
        std::remove(in.c_str());
        std::remove(out.c_str());
        return encrypted;
    }

    // The overview of the case at root, its flash image included, under with.
    package_overview overview_under(const std::string &root, const cipher_key &with)
    {
        // Everything but the key keeps the overview's defaults; a failing call is recorded, and
        // the overview is still returned.
        package_overview overview;
        overview_options options;
        options.key = &with;
        EXPECT_EQ(take_package_overview((root + "/setup").c_str(), (root + "/flash.bin").c_str(), options,
                                        overview),
                  0);
        return overview;
    }

    // Builds tree in a fresh directory and returns that directory's path.
    std::string build(const std::vector<node> &tree)
    {
        // Each case gets a directory of its own, so cases never see each other's files.
        const std::string root = cases.new_case();
        for (const node &entry : tree) {
            // content carries a file's bytes, a link's target or a hard link's existing path, so
            // one field serves every type.
            test_support::tree_entry made{test_support::tree_entry::directory, entry.path, entry.content};
            switch (entry.type) {
            case node::directory:
                break;
            case node::file: {
                // Each pass encrypts the previous pass's ciphertext; two passes make the case "a
                // patch encrypted twice".
                for (int i = 0; i < entry.encryptions; ++i)
                    made.content = openssl_encrypt(made.content);
                // The suffix, such as a trailer, is added after encryption and stays plain.
                made.content += entry.suffix;
                made.type = test_support::tree_entry::file;
                // With no '/' rfind gives npos, and npos + 1 wraps to 0, so the whole path is the
                // name.
                const std::string name = entry.path.substr(entry.path.rfind('/') + 1);
                made.mode = entry.mode != 0 ? entry.mode : name == "check" || name == "patch" ? 0755 : 0644;
                break;
            }
            case node::link:
                made.type = test_support::tree_entry::link;
                break;
            case node::fifo:
                made.type = test_support::tree_entry::fifo;
                break;
            case node::hard_link:
                made.type = test_support::tree_entry::hard_link;
                break;
            // changed has already removed absent nodes; one in a tree given directly is skipped
            // here.
            case node::absent:
                continue;
            }
            cases.make(root, {made});
        }
        return root;
    }

    overview_options options_for(const package_case &c)
    {
        // Only the key, the trailer rule and the expected trailer come from the case; everything
        // else keeps overview_options' defaults.
        overview_options options;
        options.key = c.with_key ? &key : nullptr;
        options.trailer = c.trailer;
        std::copy_n(c.expected_trailer.begin(),
                    std::min(c.expected_trailer.size(), options.expected_trailer.size()),
                    options.expected_trailer.begin());
        return options;
    }

    test_support::temporary_tree cases{"package_overview"};
    std::array<unsigned char, 32> key_bytes{};
    std::array<unsigned char, 16> iv_bytes{};
    // Declared after the arrays, so their data pointers exist when key is built.
    const cipher_key key{key_bytes.data(), iv_bytes.data()};
};

const overview_entry *find_entry(const package_overview &overview, const std::string &path)
{
    // Matches the full path as the overview stores it, root included, and returns the first match.
    for (const overview_entry &entry : overview.entries)
        if (entry.path == path)
            return &entry;
    return nullptr;
}

// Every cause and note of both verdicts, a line each: "code path: detail".
std::vector<std::string> cause_lines(const package_overview &overview)
{
    // Hand-over causes, then its notes, then the same for scripts_will_run. A cause without a path
    // still gets the space, so package_too_large with detail d reads "package_too_large : d".
    std::vector<std::string> lines;
    for (const verdict *judged : {&overview.hand_over, &overview.scripts_will_run})
        for (const std::vector<cause> *list : {&judged->causes, &judged->notes})
            for (const cause &c : *list)
                lines.push_back(std::string(cause_code_name(c.code)) + " " + c.path +
                                (c.detail.empty() ? "" : ": " + c.detail));
    return lines;
}

std::string all_causes(const package_overview &overview)
{
    std::string text;
    for (const std::string &line : cause_lines(overview))
        text += line + "\n";
    return text;
}

// Directory names that make the camera's member paths just short of and just at its limit:
// "/mnt/ramdisk/setup" and three levels of 251 bytes are 771, a name of 251 makes 1023.
const std::string level_a(250, 'a');
// Each level is 250 characters plus its '/', 251 bytes: 18 + 3 × 251 = 771, and a last name of
// 251, 252 or 253 characters with its '/' gives 1023, 1024 or 1025.
const std::string level_b(250, 'b');
const std::string level_c(250, 'c');
// deep is relative to the case's directory; on the camera it stands under /mnt/ramdisk/.
const std::string deep = "setup/" + level_a + "/" + level_b + "/" + level_c;

// The version the tests give as the tool's.
constexpr char tool_version_given[] = "9.8.7";

std::string printed(const package_overview &overview, bool json)
{
    // open_memstream allocates buffer; after fclose it holds length bytes and is the caller's to
    // free.
    char *buffer = nullptr;
    std::size_t length = 0;
    FILE *const out = open_memstream(&buffer, &length);
    EXPECT_NE(out, nullptr);
    // Without a stream nothing is printed, and an empty string comes back after the failure is
    // recorded.
    if (out == nullptr)
        return {};
    // Only the JSON form takes the tool's version.
    EXPECT_EQ(json ? print_overview_json(overview, tool_version_given, out)
                   : print_overview_table(overview, out),
              0);
    std::fclose(out);
    std::string text(buffer, length);
    std::free(buffer);
    return text;
}

TEST_F(package_overview_test, judged_as_the_camera_would)
{
    using kind = entry_kind;
    using state = entry_state;
    using rule = overview_options::trailer_rule;
    // The case for another machine expects "an x86-64 program", so it relies on the workstation's
    // /bin/true being one.
    const std::string x86_program = read_whole("/bin/true");
    // At least a whole 64-bit ELF header, which is 64 bytes.
    ASSERT_GT(x86_program.size(), 64u);
    const std::string flash_payload(200, 'f');
    const std::string trailer(trailer_text, 8);
    // Sizes follow from PKCS padding: the image's 200 bytes give 208, and 216 with the 8-byte
    // trailer. The hard-link case expects the cause once, under setup/copy, the shorter name, and
    // never under setup/data.bin. In the path-limit case the 252-character names reach 1024 bytes,
    // one past the 1023 that still decrypts. Their directory is not listed, so inner never shows
    // up.
    const std::vector<package_case> cases = {
        {"a good package",
         good_package(),
         true,
         {{"setup/docs", kind::directory, state::none},
          {"setup/docs/readme", kind::member, state::encrypted, "", 16},
          {"setup/check", kind::member, state::encrypted, "", 32},
          {"setup/data.bin", kind::member, state::encrypted, "", 112},
          {"setup/empty", kind::member, state::empty, "", 0},
          {"setup/release-list", kind::plain, state::plain, "", 7},
          {"setup/sign.sf", kind::plain, state::plain},
          {"setup/install", kind::plain, state::plain},
          {"setup/install/hook.sh", kind::plain, state::plain},
          {"setup/lib", kind::link, state::none, "leads to /mnt/ramdisk/setup/data.bin on the camera", 8},
          {"setup/pipe", kind::special, state::none, "fifo"},
          {"flash.bin", kind::flash_image, state::encrypted, "", 208}},
         {},
         {},
         {{"check", true, "", "script (#!/bin/sh)"}, {"patch", true, "", "script (#!/bin/sh)"}}},
        {"a member never encrypted",
         changed({plain_node("setup/data.bin", std::string(32, 'x'))}),
         false,
         {{"setup/data.bin", kind::member, state::fails, "bad decrypt"}},
         {"member_not_decrypted @/setup/data.bin"}},
        {"a member cut short of a whole block",
         changed({plain_node("setup/data.bin", "27 bytes of plain text here")}),
         false,
         {{"setup/data.bin", kind::member, state::fails, "wrong final block length"}},
         {"member_not_decrypted @/setup/data.bin"}},
        // Judged once: the second name shares the state, and the cause names the file once, by
        // its shortest name whichever the directory lists first.
        {"a second hard link of a failing member",
         changed({plain_node("setup/data.bin", std::string(32, 'x')),
                  hard_link_node("setup/copy", "setup/data.bin")}),
         false,
         {{"setup/data.bin", kind::member, state::fails, "*"},
          {"setup/copy", kind::member, state::fails, "*"}},
         {"member_not_decrypted @/setup/copy"},
         {"member_not_decrypted @/setup/data.bin"},
         {}},
        {"a second name of a plain member",
         changed({hard_link_node("setup/other", "setup/install/hook.sh")}),
         true,
         {{"setup/other", kind::plain, state::plain, "another name of a plain member"}}},
        {"a check for another machine",
         changed({encrypted_node("setup/check", x86_program)}),
         false,
         {{"setup/check", kind::member, state::encrypted}},
         {"script_not_runnable @/setup/check: an x86-64 program"},
         {},
         {{"check", false, "an x86-64 program", "ELF 64-bit"}}},
        {"a patch encrypted twice",
         changed({encrypted_node("setup/patch", patch_script, 2)}),
         false,
         {{"setup/patch", kind::member, state::encrypted}},
         {"script_not_runnable @/setup/patch: binary data"},
         {},
         {{"patch", false, "encrypted twice?", "binary data"}}},
        {"a patch that leads to the camera's own files",
         changed({symlink_node("setup/patch", "/etc/passwd")}),
         false,
         {{"setup/patch", kind::link, state::none, "leads out of the package, to /etc/passwd"}},
         {"script_not_decrypted @/setup/patch: leads out of the package, to /etc/passwd"},
         {},
         {{"patch", false, "leads out of the package, to /etc/passwd", "", camera_link_outcome::leads_out}}},
        {"a check through a link inside",
         changed({directory_node("setup/scripts"), encrypted_node("setup/scripts/check", check_script),
                  symlink_node("setup/check", "/mnt/ramdisk/setup/scripts/check")}),
         true,
         {{"setup/check", kind::link, state::none, "/mnt/ramdisk/setup/scripts/check"}},
         {},
         {},
         {{"check", true, "", "script"}}},
        {"a check that is a plain member",
         changed({symlink_node("setup/check", "install/hook.sh")}),
         false,
         {},
         {"script_not_decrypted @/setup/check: a plain member"},
         {},
         {{"check", false, "a plain member"}}},
        {"an empty patch",
         changed({plain_node("setup/patch", "")}),
         false,
         {{"setup/patch", kind::member, state::empty}},
         {"script_not_decrypted @/setup/patch: empty"}},
        // The hand-over starts the shell, which says "not found" (127): the scripts fail.
        {"no check",
         changed({absent_node("setup/check")}),
         false,
         {},
         {"script_missing @/setup/check"},
         {},
         {{"check", false, "script_missing", "", camera_link_outcome::absent}}},
        // What needs no key is judged without one.
        {"no key, no check",
         changed({absent_node("setup/check")}),
         false,
         {},
         {"script_missing @/setup/check"},
         {},
         {{"check", false, "script_missing", "", camera_link_outcome::absent}},
         false},
        {"no key, the package root given",
         {directory_node("setup"), directory_node("setup/setup"),
          encrypted_node("setup/setup/check", check_script),
          encrypted_node("setup/setup/patch", patch_script)},
         false,
         {},
         {"package_root_given @/setup/check", "package_root_given @/setup/patch"},
         {},
         {},
         false},
        // The package's root given for its setup directory: that does fail.
        {"the package root given",
         {directory_node("setup"), directory_node("setup/setup"),
          encrypted_node("setup/setup/check", check_script),
          encrypted_node("setup/setup/patch", patch_script), encrypted_node("setup/flash.bin", "image")},
         false,
         {{"setup/flash.bin", kind::member, state::encrypted},
          {"setup/setup/check", kind::member, state::encrypted}},
         {"package_root_given @/setup/check", "package_root_given @/setup/patch"},
         {},
         {{"check", false, "give the setup directory", "", camera_link_outcome::absent}}},
        {"member paths at the camera's limit",
         changed({directory_node("setup/" + level_a), directory_node("setup/" + level_a + "/" + level_b),
                  directory_node(deep), encrypted_node(deep + "/" + std::string(251, 'k'), "kept"),
                  encrypted_node(deep + "/" + std::string(252, 'l'), "too long"),
                  plain_node(deep + "/" + std::string(253, 'e'), ""),
                  directory_node(deep + "/" + std::string(252, 'D')),
                  encrypted_node(deep + "/" + std::string(252, 'D') + "/inner", "never seen"),
                  symlink_node(deep + "/" + std::string(252, 'L'), "kept"),
                  fifo_node(deep + "/" + std::string(252, 'F'))}),
         false,
         {{deep + "/" + std::string(251, 'k'), kind::member, state::encrypted},
          {deep + "/" + std::string(252, 'l'), kind::member, state::fails,
           "path too long on the camera (1024 bytes)"},
          // The device leaves an empty member alone whatever its path.
          {deep + "/" + std::string(253, 'e'), kind::member, state::empty,
           "path too long on the camera (1025 bytes)"},
          {deep + "/" + std::string(252, 'D'), kind::directory, state::none,
           "path too long on the camera (1024 bytes)"},
          // Counted as what they are.
          {deep + "/" + std::string(252, 'L'), kind::link, state::none,
           "path too long on the camera (1024 bytes)"},
          {deep + "/" + std::string(252, 'F'), kind::special, state::none,
           "path too long on the camera (1024 bytes)"}},
         {"member_not_decrypted @/" + deep + "/" + std::string(252, 'l'),
          "directory_not_listed @/" + deep + "/" + std::string(252, 'D')},
         {std::string(251, 'k'), std::string(253, 'e'), "inner"}},
        {"an image with a trailer, none expected",
         changed({encrypted_node("flash.bin", flash_payload, 1, trailer)}),
         false,
         {{"flash.bin", kind::flash_image, state::fails, "wrong final block length", 216}},
         {"member_not_decrypted @/flash.bin"},
         {},
         {},
         true,
         rule::none,
         trailer_text,
         trailer_presence::absent,
         ""},
        {"an image with a trailer of any bytes",
         changed({encrypted_node("flash.bin", flash_payload, 1, trailer)}),
         true,
         {{"flash.bin", kind::flash_image, state::encrypted, "", 216}},
         {},
         {},
         {},
         true,
         rule::any,
         "",
         trailer_presence::present,
         "54524c01020304ff"},
        {"an image with the expected trailer",
         changed({encrypted_node("flash.bin", flash_payload, 1, trailer)}),
         true,
         {{"flash.bin", kind::flash_image, state::encrypted}},
         {},
         {},
         {},
         true,
         rule::exact,
         trailer_text,
         trailer_presence::present,
         "54524c01020304ff"},
        {"an image with another trailer",
         changed({encrypted_node("flash.bin", flash_payload, 1, trailer)}),
         false,
         {{"flash.bin", kind::flash_image, state::fails,
           "trailer differs (ends in 54524c01020304ff, expected 54524c01020304fe)"}},
         {"member_not_decrypted @/flash.bin"},
         {},
         {},
         true,
         rule::exact,
         "TRL\x01\x02\x03\x04\xfe",
         trailer_presence::absent,
         "54524c01020304ff"},
        {"an image without the trailer expected",
         good_package(),
         false,
         {{"flash.bin", kind::flash_image, state::fails, "wrong final block length"}},
         {"member_not_decrypted @/flash.bin"},
         {},
         {},
         true,
         rule::any,
         "",
         trailer_presence::absent,
         "?"},
        {"an image that is a FIFO",
         changed({fifo_node("flash.bin")}),
         false,
         {{"flash.bin", kind::flash_image, state::fails, "not a regular file"}},
         {"flash_image_not_decrypted @/flash.bin: not a regular file"}},
        // Kinds and sizes only: neither verdict is judged.
        {"no key",
         changed({plain_node("setup/data.bin", std::string(32, 'x')),
                  symlink_node("setup/patch", "/etc/passwd")}),
         false,
         {{"setup/check", kind::member, state::none, "", 32},
          {"setup/data.bin", kind::member, state::none, "", 32},
          {"setup/empty", kind::member, state::none, "", 0},
          // Plain with a key or without.
          {"setup/release-list", kind::plain, state::plain},
          {"setup/lib", kind::link, state::none, "data.bin"},
          {"flash.bin", kind::flash_image, state::none, "", 208}},
         {"script_not_judged @/setup/check: no key given"},
         {"does not decrypt"},
         {{"check", false, "no key given"}},
         false},
        // Whether the last 8 bytes are a trailer only the key can tell; a trailer that differs
        // from the one expected is absent without it.
        {"no key, an image with a trailer of any bytes",
         changed({encrypted_node("flash.bin", flash_payload, 1, trailer)}),
         false,
         {{"flash.bin", kind::flash_image, state::none, "", 216}},
         {},
         {},
         {},
         false,
         rule::any,
         "",
         trailer_presence::unknown,
         "54524c01020304ff"},
        {"no key, an image with another trailer",
         changed({encrypted_node("flash.bin", flash_payload, 1, trailer)}),
         false,
         {{"flash.bin", kind::flash_image, state::none, "trailer differs"}},
         {},
         {},
         {},
         false,
         rule::exact,
         "TRL\x01\x02\x03\x04\xfe",
         trailer_presence::absent,
         "54524c01020304ff"},
    };
    // Every case's JSON is kept and checked against the schema once, after the loop.
    std::vector<std::string> documents;
    for (const package_case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory per case, so no case's changes reach the next one.
        const std::string root = build(c.tree);
        // Only a node at flash.bin counts as the image; the package-root cases hold
        // setup/flash.bin, which is judged as a member instead.
        const bool has_image =
            std::any_of(c.tree.begin(), c.tree.end(), [](const node &n) { return n.path == "flash.bin"; });
        const std::string image = root + "/flash.bin";
        package_overview overview;
        ASSERT_EQ(take_package_overview((root + "/setup").c_str(), has_image ? image.c_str() : nullptr,
                                        options_for(c), overview),
                  0)
            << std::strerror(errno);
        // The camera would run the package only when both verdicts pass.
        const bool would_run = overview.hand_over.passes() && overview.scripts_will_run.passes();
        EXPECT_EQ(would_run, c.would_run) << all_causes(overview);
        EXPECT_EQ(overview.key_given, c.with_key);
        const std::vector<std::string> lines = cause_lines(overview);
        for (const expected_entry &expected : c.entries) {
            SCOPED_TRACE(expected.path);
            // Entries are keyed by full path, so the expected relative path is put under root.
            const overview_entry *const entry = find_entry(overview, root + "/" + expected.path);
            ASSERT_NE(entry, nullptr);
            EXPECT_STREQ(entry_kind_name(entry->kind), entry_kind_name(expected.kind));
            EXPECT_STREQ(entry_state_name(entry->state), entry_state_name(expected.state));
            // An empty part demands no reason at all, "*" accepts any reason, and anything else
            // must appear within the reason.
            if (expected.reason_part.empty()) {
                EXPECT_EQ(entry->reason, "");
            } else if (expected.reason_part != "*") {
                EXPECT_NE(entry->reason.find(expected.reason_part), std::string::npos) << entry->reason;
            }
            if (expected.size >= 0) {
                EXPECT_EQ(entry->size, expected.size);
            }
            // The image's camera path is /mnt/ramdisk/flash.bin whatever its name here; every
            // other entry keeps its relative path under /mnt/ramdisk/.
            const std::string device_path = expected.kind == entry_kind::flash_image
                                                ? "/mnt/ramdisk/flash.bin"
                                                : "/mnt/ramdisk/" + expected.path;
            EXPECT_EQ(entry->camera_path, device_path);
        }
        for (const std::string &part : c.causes) {
            // with_root puts the case's directory where the part has @, as the field's comment
            // describes.
            const std::string wanted = with_root(part, root);
            EXPECT_TRUE(
                std::any_of(lines.begin(), lines.end(),
                            [&](const std::string &line) { return line.find(wanted) != std::string::npos; }))
                << "no cause with \"" << wanted << "\" in:\n"
                << all_causes(overview);
            // One line for each thing that stops the hand-over.
            EXPECT_LE(std::count_if(
                          lines.begin(), lines.end(),
                          [&](const std::string &line) { return line.find(wanted) != std::string::npos; }),
                      1)
                << all_causes(overview);
        }
        // Checked against the whole text, so a part may not appear in any cause or note.
        for (const std::string &part : c.not_causes) {
            EXPECT_EQ(all_causes(overview).find(part), std::string::npos) << all_causes(overview);
        }
        // Every case expects both scripts listed, check first, whether they exist or not.
        ASSERT_EQ(overview.scripts.size(), 2u);
        EXPECT_EQ(overview.scripts[0].name, "check");
        EXPECT_EQ(overview.scripts[1].name, "patch");
        for (const expected_script &expected : c.scripts) {
            SCOPED_TRACE(expected.name);
            // Any name other than check selects patch.
            const overview_script &script = overview.scripts[std::string(expected.name) == "check" ? 0 : 1];
            // The script's path is its name in the setup directory, even when that name is a link
            // elsewhere.
            EXPECT_EQ(script.path, root + "/setup/" + expected.name);
            EXPECT_EQ(script.link, expected.link);
            // Its own causes: none when it would run, else one with the part.
            std::vector<std::string> own;
            // A line is the script's own if its path is followed by ": " or ends the line; a
            // longer path that only starts with it does not count.
            for (const std::string &line : lines)
                if (line.find(" " + script.path + ":") != std::string::npos ||
                    line.size() == line.find(" " + script.path) + script.path.size() + 1)
                    own.push_back(line);
            std::string own_text;
            for (const std::string &line : own)
                own_text += line + "\n";
            // A runnable script has no cause of its own; one that is not runnable must have one
            // that holds why_not_part.
            if (expected.would_run) {
                EXPECT_TRUE(own.empty()) << own_text;
            } else {
                EXPECT_TRUE(std::any_of(own.begin(), own.end(), [&](const std::string &line) {
                    return line.find(expected.why_not_part) != std::string::npos;
                })) << own_text;
            }
            // An empty part is found at 0, so for it only the judged check on the next line
            // applies.
            EXPECT_NE(script.description.find(expected.description_part), std::string::npos)
                << script.description;
            EXPECT_EQ(script.judged, !expected.description_part.empty());
        }
        EXPECT_EQ(overview.flash_image_given, has_image);
        if (c.trailer_present) {
            // Compared as int, so a failure prints numbers for the enum.
            EXPECT_EQ(static_cast<int>(overview.trailer), static_cast<int>(*c.trailer_present));
        }
        if (c.trailer_hex != "?") {
            EXPECT_EQ(overview.trailer_hex, c.trailer_hex);
        }
        documents.push_back(printed(overview, true));
    }
    // Every case's JSON keeps the contract.
    EXPECT_EQ(check_info_documents(documents), "");
}

// An image that is another name of a member is that member: its state and a reason that names
// it, wherever the member's name sorts among the entries (they are sorted after the walk).
TEST_F(package_overview_test, image_that_is_another_name_of_a_member)
{
    // "0" sorts before every other name, "m" among them and "zz" after, so the image's reason must
    // name the member wherever sorting puts it.
    for (const std::string name : {"setup/0", "setup/m", "setup/zz"}) {
        SCOPED_TRACE(name);
        // A plain 32-byte file where a member is expected fails to decrypt, so its second name,
        // the image, must fail too.
        const std::string root =
            build(changed({plain_node(name, std::string(32, 'x')), hard_link_node("flash.bin", name)}));
        const package_overview overview = overview_under(root, key);
        const overview_entry *const image = find_entry(overview, root + "/flash.bin");
        ASSERT_NE(image, nullptr);
        EXPECT_STREQ(entry_state_name(image->state), entry_state_name(entry_state::fails));
        EXPECT_EQ(image->reason, "the same file as " + root + "/" + name);
    }
}

TEST_F(package_overview_test, counts_every_kind)
{
    const std::string root = build(good_package());
    package_overview overview;
    overview_options options;
    options.key = &key;
    // The trailing slash is given on purpose; the entry and script paths below must still have a
    // single slash.
    ASSERT_EQ(take_package_overview((root + "/setup/").c_str(), nullptr, options, overview), 0);
    // check, patch, data.bin, docs/readme and empty; the plain ones are release-list, sign.sf,
    // install and hook.sh.
    EXPECT_EQ(overview.members, 5);
    EXPECT_EQ(overview.encrypted, 4);
    EXPECT_EQ(overview.failing, 0);
    EXPECT_EQ(overview.empty, 1);
    EXPECT_EQ(overview.plain, 4);
    EXPECT_EQ(overview.links, 1);
    EXPECT_EQ(overview.specials, 1);
    // check 32, patch 32, data.bin 112, docs/readme 16 and empty 0: 192 bytes, each size after
    // padding.
    EXPECT_EQ(overview.member_bytes, 32 + 32 + 112 + 16 + 0);
    EXPECT_FALSE(overview.flash_image_given);
    // A trailing slash on SETUP_DIR does not double the one before each name.
    EXPECT_NE(find_entry(overview, root + "/setup/data.bin"), nullptr);
    EXPECT_EQ(overview.scripts[0].path, root + "/setup/check");
}

TEST_F(package_overview_test, setup_directory_that_cannot_be_opened)
{
    const std::string root = build({plain_node("file", "x")});
    package_overview overview;
    const overview_options options;
    for (const auto &[path, error] : {std::pair<std::string, int>{root + "/missing", ENOENT},
                                      std::pair<std::string, int>{root + "/file", ENOTDIR}}) {
        SCOPED_TRACE(path);
        // errno is cleared first, so the value checked is the one this call set.
        errno = 0;
        // A missing path gives ENOENT and a regular file gives ENOTDIR.
        EXPECT_EQ(take_package_overview(path.c_str(), nullptr, options, overview), -1);
        EXPECT_EQ(errno, error);
    }
}

// nullptr when the document has no files array or no entry with that path text.
const json_value *file_with_path(const json_value &document, const std::string &path)
{
    const json_value *const files = document.find("files");
    if (files == nullptr)
        return nullptr;
    // Entries without a path member are passed over.
    for (const json_value &file : files->items)
        if (file.find("path") != nullptr && file.find("path")->text == path)
            return &file;
    return nullptr;
}

TEST_F(package_overview_test, json_with_and_without_a_key)
{
    // A name that is not UTF-8, one with a newline and a quote, and patch given as a link.
    const std::string odd_name = "setup/caf\xe9";
    // The newline and the quote are valid UTF-8, so this name needs JSON escapes only and no
    // path_bytes.
    const std::string newline_name = "setup/two\nlines\"";
    // patch is a link to an encrypted script in setup/scripts, and the image carries the 8-byte
    // trailer.
    const std::string root =
        build(changed({plain_node(odd_name, std::string(32, 'x')), encrypted_node(newline_name, "x"),
                       directory_node("setup/scripts"), encrypted_node("setup/scripts/patch", patch_script),
                       symlink_node("setup/patch", "scripts/patch"),
                       encrypted_node("flash.bin", "image", 1, std::string(trailer_text, 8))}));
    std::vector<std::string> documents;
    // The same tree is printed with the key and without it; both documents are checked against the
    // schema at the end.
    for (const bool with_key : {true, false}) {
        SCOPED_TRACE(with_key ? "with a key" : "without a key");
        package_overview overview;
        overview_options options;
        options.key = with_key ? &key : nullptr;
        // rule::any takes any 8 trailing bytes as the trailer.
        options.trailer = overview_options::trailer_rule::any;
        ASSERT_EQ(take_package_overview((root + "/setup").c_str(), (root + "/flash.bin").c_str(), options,
                                        overview),
                  0);
        const std::string text = printed(overview, true);
        documents.push_back(text);
        // The printed JSON must be valid UTF-8 even with the non-UTF-8 name in it.
        EXPECT_TRUE(is_utf8(text));
        // The shape's version first, then the tool's.
        EXPECT_EQ(text.rfind("{\"schema_version\":" + std::to_string(info_schema_version) +
                                 ",\"tool_version\":\"" + tool_version_given + "\",",
                             0),
                  0u)
            << text;
        json_value document;
        ASSERT_TRUE(json_reader(text).read_document(document)) << text;
        ASSERT_EQ(document.type, json_value::object);
        EXPECT_EQ(document.find("setup_dir")->text, root + "/setup");
        EXPECT_EQ(document.find("key")->flag, with_key);

        // The invalid byte shows as U+FFFD in path, while path_bytes gives every raw byte of the
        // full path in hex.
        const json_value *const odd = file_with_path(document, root + "/setup/caf\xef\xbf\xbd");
        ASSERT_NE(odd, nullptr) << text;
        ASSERT_NE(odd->find("path_bytes"), nullptr);
        EXPECT_EQ(odd->find("path_bytes")->text, encode_hex(root + "/" + odd_name));
        EXPECT_EQ(odd->find("kind")->text, "member");
        EXPECT_EQ(odd->find("size")->type, json_value::number);
        const json_value *const two_lines = file_with_path(document, root + "/" + newline_name);
        ASSERT_NE(two_lines, nullptr) << text;
        // A valid UTF-8 path gets no path_bytes.
        EXPECT_EQ(two_lines->find("path_bytes"), nullptr);
        EXPECT_EQ(two_lines->find("camera_path")->text, "/mnt/ramdisk/" + newline_name);

        const json_value *const link = file_with_path(document, root + "/setup/lib");
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->find("kind")->text, "link");
        EXPECT_EQ(link->find("target")->text, "data.bin");
        EXPECT_EQ(link->find("reason")->text, "leads to /mnt/ramdisk/setup/data.bin on the camera");
        // A link has a target and a reason but no state.
        EXPECT_EQ(link->find("state"), nullptr);
        EXPECT_EQ(two_lines->find("target"), nullptr) << "a regular file has no target";
        EXPECT_EQ(file_with_path(document, root + "/setup/pipe")->find("kind")->text, "special");
        EXPECT_EQ(file_with_path(document, root + "/setup/docs")->find("kind")->text, "directory");
        EXPECT_EQ(file_with_path(document, root + "/flash.bin")->find("kind")->text, "flash_image");
        // A plain member is plain, with a key or without.
        EXPECT_EQ(file_with_path(document, root + "/setup/release-list")->find("state")->text, "plain");

        const json_value &hand_over = *document.find("hand_over");
        ASSERT_EQ(hand_over.find("causes")->type, json_value::array);
        ASSERT_EQ(hand_over.find("notes")->type, json_value::array);
        const json_value &scripts = *document.find("scripts");
        ASSERT_EQ(scripts.items.size(), 2u);
        // check is a regular file: it claims no link; patch is one.
        const json_value &check = scripts.items[0];
        EXPECT_EQ(check.find("name")->text, "check");
        EXPECT_EQ(check.find("kind")->text, "file");
        EXPECT_EQ(check.find("link"), nullptr);
        EXPECT_EQ(check.find("target"), nullptr);
        EXPECT_EQ(check.find("camera_path")->text, "/mnt/ramdisk/setup/check");
        const json_value &patch = scripts.items[1];
        EXPECT_EQ(patch.find("kind")->text, "link");
        EXPECT_EQ(patch.find("target")->text, "scripts/patch");
        EXPECT_EQ(patch.find("link")->text, "inside");
        // A link's camera path is the place it leads to inside the package.
        EXPECT_EQ(patch.find("camera_path")->text, "/mnt/ramdisk/setup/scripts/patch");
        const json_value &trailer = *document.find("flash_image_trailer");
        const json_value &counts = *document.find("counts");
        EXPECT_EQ(counts.find("members")->type, json_value::number);
        // With the key, only the plain caf file stops the hand-over; the scripts themselves could
        // run.
        if (with_key) {
            EXPECT_EQ(odd->find("state")->text, "fails");
            EXPECT_EQ(odd->find("reason")->text, "bad decrypt");
            EXPECT_EQ(two_lines->find("state")->text, "encrypted");
            EXPECT_EQ(file_with_path(document, root + "/setup/empty")->find("state")->text, "empty");
            EXPECT_EQ(check.find("description")->text, "script (#!/bin/sh)");
            EXPECT_TRUE(trailer.find("present")->flag);
            EXPECT_EQ(trailer.find("hex")->text, "54524c01020304ff");
            EXPECT_FALSE(hand_over.find("would_run")->flag);
            ASSERT_EQ(hand_over.find("causes")->items.size(), 1u) << text;
            const json_value &cause = hand_over.find("causes")->items[0];
            EXPECT_EQ(cause.find("code")->text, "member_not_decrypted");
            EXPECT_EQ(cause.find("path")->text, root + "/setup/caf\xef\xbf\xbd");
            EXPECT_EQ(cause.find("path_bytes")->text, encode_hex(root + "/" + odd_name));
            EXPECT_TRUE(document.find("scripts_will_run")->find("would_run")->flag) << text;
            EXPECT_EQ(counts.find("encrypted")->type, json_value::number);
        } else {
            // Unknown, not false and not 0: nothing was judged without the key.
            for (const json_value *file : {odd, two_lines, file_with_path(document, root + "/flash.bin")})
                EXPECT_EQ(file->find("state")->type, json_value::null) << file->find("path")->text;
            // Without a key the description is null rather than empty.
            EXPECT_EQ(check.find("description")->type, json_value::null);
            EXPECT_EQ(trailer.find("present")->type, json_value::null);
            EXPECT_EQ(trailer.find("hex"), nullptr) << "no hex where no trailer is known";
            EXPECT_EQ(hand_over.find("would_run")->type, json_value::null);
            EXPECT_EQ(document.find("scripts_will_run")->find("would_run")->type, json_value::null);
            // No causes, because nothing was judged and so nothing could fail.
            EXPECT_TRUE(hand_over.find("causes")->items.empty());
            // The note that nothing was judged names no file; the FIFO's names it.
            ASSERT_EQ(hand_over.find("notes")->items.size(), 2u) << text;
            EXPECT_EQ(hand_over.find("notes")->items[0].find("path")->type, json_value::null);
            EXPECT_EQ(hand_over.find("notes")->items[1].find("code")->text, "special_file");
            // Counts that need decryption are null; members is still a number.
            for (const char *count : {"encrypted", "failing", "empty"})
                EXPECT_EQ(counts.find(count)->type, json_value::null) << count;
        }
    }
    EXPECT_EQ(check_info_documents(documents), "");
}

// Under another key nothing decrypts: the hand-over fails, and whether the camera could run the
// scripts is not known (null), never true.
TEST_F(package_overview_test, another_key_leaves_the_scripts_not_judged)
{
    const std::string root = build(good_package());
    std::array<unsigned char, 32> other_key = key_bytes;
    // Flipping every bit of the first key byte is enough for no member to decrypt.
    other_key[0] ^= 0xFF;
    const cipher_key another{other_key.data(), iv_bytes.data()};
    const package_overview overview = overview_under(root, another);
    EXPECT_TRUE(overview.hand_over.fails());
    // scripts_will_run neither fails nor passes: a verdict has a third, not-judged state.
    EXPECT_FALSE(overview.scripts_will_run.fails()) << all_causes(overview);
    EXPECT_FALSE(overview.scripts_will_run.passes());
    const std::string text = printed(overview, true);
    json_value document;
    ASSERT_TRUE(json_reader(text).read_document(document)) << text;
    EXPECT_EQ(document.find("scripts_will_run")->find("would_run")->type, json_value::null) << text;
    // The table form says the same.
    EXPECT_NE(printed(overview, false).find("scripts: not judged"), std::string::npos);
    EXPECT_EQ(check_info_documents({text}), "");
}

// A sparse file of size bytes whose last block decrypts to a block of padding after the zeros
// before it: a whole ciphertext under the key, of any size, that takes no room.
void sparse_ciphertext(const std::string &path, long long size, const std::string &last_block)
{
    // The last block is the one the overview decrypts as padding, so size must be at least 16.
    ASSERT_EQ(last_block.size(), 16u);
    {
        // Creates the file empty and closes it before truncate, which needs the file to exist.
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
    }
    // Extending by truncate leaves a hole of zero bytes that takes no room; with the appended
    // block the file has size bytes.
    ASSERT_EQ(truncate(path.c_str(), size - 16), 0) << std::strerror(errno);
    std::ofstream(path, std::ios::binary | std::ios::app) << last_block;
}

// The camera is 32-bit, whatever the workstation's word size: a file of 4 GiB or more fails the
// hand-over with its size said, one from 2 GiB and a package larger than the RAM disk are noted.
TEST_F(package_overview_test, sizes_the_camera_cannot_hold)
{
    const std::string root = build(good_package());
    // Sixteen bytes of 0x10 make one whole PKCS padding block, so the padding check passes
    // whatever the zero blocks before it decrypt to.
    const std::string padding_block = openssl_encrypt_after_zeros(std::string(16, '\x10'));
    // huge is then 4294967312 bytes, just_under 4294967280 and the image 2147483664, the numbers
    // the causes and notes below quote.
    const long long four_gib = 4LL << 30, two_gib = 2LL << 30;
    sparse_ciphertext(root + "/setup/huge", four_gib + 16, padding_block);
    sparse_ciphertext(root + "/setup/just_under", four_gib - 16, padding_block);
    sparse_ciphertext(root + "/flash.bin", two_gib + 16, padding_block);
    // An ASSERT in sparse_ciphertext returns only from that helper, so its failure is checked
    // here.
    if (::testing::Test::HasFatalFailure())
        return;
    package_overview overview = overview_under(root, key);
    const std::string causes = all_causes(overview);
    // It decrypts, but the camera cannot map it.
    const overview_entry *const huge = find_entry(overview, root + "/setup/huge");
    ASSERT_NE(huge, nullptr);
    EXPECT_EQ(huge->state, entry_state::encrypted);
    EXPECT_NE(causes.find("member_not_decrypted " + root + "/setup/huge: 4294967312 bytes: 4 GiB or more"),
              std::string::npos)
        << causes;
    // huge is the only cause; the others are notes.
    EXPECT_EQ(overview.hand_over.causes.size(), 1u) << causes;
    for (const std::string &note :
         {"large_file " + root + "/setup/just_under: 4294967280 bytes",
          "large_file " + root + "/flash.bin: 2147483664 bytes", std::string("package_too_large : ")})
        EXPECT_NE(causes.find(note), std::string::npos) << note << " in\n" << causes;
    // A file of 4 GiB or more is a cause, and is not also noted as large_file.
    EXPECT_EQ(causes.find("large_file " + root + "/setup/huge"), std::string::npos) << causes;
    EXPECT_EQ(check_info_documents({printed(overview, true)}), "");

    // Before encryption the same: encrypt would write a package the camera cannot hand over.
    overview_options plain;
    // Plain content judges the tree as it stands before encryption, with no key and no image
    // given.
    plain.content = tree_content::plain;
    ASSERT_EQ(take_package_overview((root + "/setup").c_str(), nullptr, plain, overview), 0);
    EXPECT_TRUE(overview.hand_over.fails());
    EXPECT_NE(all_causes(overview).find("member_not_decrypted " + root + "/setup/huge: 4294967312 bytes"),
              std::string::npos)
        << all_causes(overview);
}

// A trailer that is not one: its bytes are not given beside "present": false.
TEST_F(package_overview_test, json_gives_no_trailer_bytes_where_there_is_no_trailer)
{
    const std::string trailer(trailer_text, 8);
    const std::string root = build(changed({encrypted_node("flash.bin", std::string(200, 'f'), 1, trailer)}));
    std::vector<std::string> documents;
    // Under none the trailer is not looked for, and under exact it differs from the expected one;
    // either way it is not present.
    for (const auto rule : {overview_options::trailer_rule::none, overview_options::trailer_rule::exact}) {
        package_overview overview;
        overview_options options;
        options.key = &key;
        options.trailer = rule;
        // Eight bytes that differ from the ones appended.
        options.expected_trailer = {'o', 't', 'h', 'e', 'r', '!', '!', '!'};
        ASSERT_EQ(take_package_overview((root + "/setup").c_str(), (root + "/flash.bin").c_str(), options,
                                        overview),
                  0);
        const std::string text = printed(overview, true);
        documents.push_back(text);
        json_value document;
        ASSERT_TRUE(json_reader(text).read_document(document)) << text;
        const json_value &json_trailer = *document.find("flash_image_trailer");
        EXPECT_EQ(json_trailer.find("present")->type, json_value::boolean) << text;
        EXPECT_FALSE(json_trailer.find("present")->flag) << text;
        EXPECT_EQ(json_trailer.find("hex"), nullptr) << text;
    }
    EXPECT_EQ(check_info_documents(documents), "");
}

TEST_F(package_overview_test, json_without_an_image)
{
    const std::string root = build(good_package());
    package_overview overview;
    overview_options options;
    options.key = &key;
    // No image is given, and the hand-over can still pass.
    ASSERT_EQ(take_package_overview((root + "/setup").c_str(), nullptr, options, overview), 0);
    const std::string text = printed(overview, true);
    json_value document;
    ASSERT_TRUE(json_reader(text).read_document(document)) << text;
    // flash_image is null, and flash_image_trailer is left out entirely.
    EXPECT_EQ(document.find("flash_image")->type, json_value::null);
    EXPECT_EQ(document.find("flash_image_trailer"), nullptr);
    EXPECT_TRUE(document.find("hand_over")->find("would_run")->flag);
    EXPECT_TRUE(document.find("hand_over")->find("causes")->items.empty());
    EXPECT_EQ(check_info_documents({text}), "");
}

TEST_F(package_overview_test, table_has_a_line_for_each_entry)
{
    // The plain data.bin fails to decrypt, which gives the one hand-over cause the table must
    // show.
    const std::string root = build(changed(
        {encrypted_node("setup/two\nlines", "x"), plain_node("setup/data.bin", std::string(32, 'x'))}));
    const package_overview overview = overview_under(root, key);
    const std::string text = printed(overview, false);
    // A newline in a name is shown, never printed: the lines stay one an entry.
    EXPECT_NE(text.find("two\\x0alines"), std::string::npos) << text;
    std::size_t entry_lines = 0;
    // Each line that starts with a kind name and a space counts as an entry line, and their number
    // must equal the entries.
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        for (const char *kind : {"member ", "plain ", "link ", "special ", "directory ", "flash_image "})
            entry_lines += line.rfind(kind, 0) == 0 ? 1 : 0;
        start = end + 1;
    }
    EXPECT_EQ(entry_lines, overview.entries.size()) << text;
    EXPECT_NE(text.find("bad decrypt"), std::string::npos) << text;
    // Two spaces separate a script's name from its path.
    EXPECT_NE(text.find("check  " + root + "/setup/check: script (#!/bin/sh)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("hand-over: would not run\n  member_not_decrypted: " + root +
                        "/setup/data.bin: not decrypted whole\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("scripts: the camera could run them\n"), std::string::npos) << text;
}

// Each version of the schema and the SHA-256 of its file, newest last. A change of the file fails
// this test until the version is raised: a new row here, info_schema_version, the schema's own
// "const" and a row in docs/package_tool.md's "The JSON's versions". (Version 1 had no schema.)
constexpr std::pair<int, const char *> schema_versions[] = {
    {2, "e2e510fe6ef8098178d29abc0ca73b3e95cd01384e3be7d939c561de5c9cb43d"},
    {3, "35a269f7f760063b166698e6a06ba6ec46f11c5d747fc9cf9efa95bdd2213d15"},
    {4, "efa6b97206d60d525f5f7fd97d5a16906dfe606b6bec5f56a8bf0fe1c4f2fe26"},
};

TEST(info_schema, a_change_raises_the_version_and_the_docs_say_so)
{
    // read_whole gives an empty string for a file it cannot read, which this assertion catches.
    const std::string schema = read_whole(test_support::info_schema_path());
    ASSERT_FALSE(schema.empty()) << test_support::info_schema_path();
    // The last row is the newest version.
    const auto &[newest, digest] = schema_versions[std::size(schema_versions) - 1];
    EXPECT_EQ(newest, info_schema_version);
    // Any change to the schema file changes its SHA-256.
    EXPECT_EQ(sha256_hex(schema), digest)
        << "docs/package_tool_info.schema.json changed: raise the schema's version (see above)";
    // The schema must pin schema_version to the current version, spaced exactly like this.
    EXPECT_NE(schema.find("\"schema_version\": { \"const\": " + std::to_string(info_schema_version) + " }"),
              std::string::npos);
    const std::string docs =
        read_whole(std::filesystem::path(test_support::info_schema_path()).parent_path() / "package_tool.md");
    // The section runs from its heading to the next line that starts with '#', or to the end when
    // there is none.
    const std::size_t versions = docs.find("\n### The JSON's versions\n");
    ASSERT_NE(versions, std::string::npos) << "docs/package_tool.md has no section \"The JSON's versions\"";
    const std::string section = docs.substr(versions, docs.find("\n#", versions + 1) - versions);
    // Every version in the table, not only the newest, needs a row "| N | " in that section.
    for (const auto &[version, unused] : schema_versions)
        EXPECT_NE(section.find("\n| " + std::to_string(version) + " | "), std::string::npos)
            << "docs/package_tool.md's \"The JSON's versions\" has no row for schema_version " << version;
}

// The codes a cause may have are the judge's, all of them, and docs/verdicts.md lists each.
TEST(info_schema, cause_codes_are_the_judges)
{
    const std::string schema = read_whole(test_support::info_schema_path());
    json_value document;
    ASSERT_TRUE(json_reader(schema).read_document(document));
    // Walks $defs, cause, properties, code and enum; a missing step leaves nullptr for every step
    // after it.
    const json_value *codes = document.find("$defs");
    for (const char *key : {"cause", "properties", "code", "enum"})
        codes = codes != nullptr ? codes->find(key) : nullptr;
    ASSERT_NE(codes, nullptr) << "no $defs/cause/properties/code/enum";
    std::vector<std::string> in_schema;
    for (const json_value &code : codes->items)
        in_schema.push_back(code.text);
    std::vector<std::string> judges;
    // Every code from first_cause_code to last_cause_code in numeric order, which must also be the
    // schema's order.
    for (int code = static_cast<int>(first_cause_code); code <= static_cast<int>(last_cause_code); ++code)
        judges.emplace_back(cause_code_name(static_cast<cause_code>(code)));
    EXPECT_EQ(in_schema, judges);
    const std::string verdicts =
        read_whole(std::filesystem::path(test_support::info_schema_path()).parent_path() / "verdicts.md");
    // Each code needs a table cell of its own in verdicts.md.
    for (const std::string &code : judges)
        EXPECT_NE(verdicts.find("| `" + code + "` |"), std::string::npos) << code;
}

} // namespace
