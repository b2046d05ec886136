// What stands at the flash image's path, judged by the one rule that the device's hand-over and
// the package tool's overview both ask: the standing, and the hand-over's cause that follows
// from it, on small trees in a temporary directory.
#include "package/hand_over_rule.h"

#include "package/handled_files.h"
#include "package/plain_members.h"
#include "temporary_tree.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{

using node = test_support::tree_entry;

struct standing_case {
    const char *name;
    std::vector<node> tree;
    const char *image;        // the flash image's path below the case's directory
    bool may_be_link;         // a link at its name is followed (an image only read)
    const char *plain_member; // a path recorded as a plain member first, or null
    bool came_out_whole;      // the image is recorded as decrypted whole
    flash_image_standing standing;
    std::string fault; // the hand-over's cause for the image, "" for none
};

void PrintTo(const standing_case &c, std::ostream *out)
{
    *out << c.name;
}

class flash_image_standing_rule : public testing::TestWithParam<standing_case>
{
  protected:
    test_support::temporary_tree cases{"flash_image_standing"};
};

TEST_P(flash_image_standing_rule, judges_the_image_once_for_both_sides)
{
    const standing_case &c = GetParam();
    const std::string root = cases.new_case();
    cases.make(root, c.tree);
    const std::string image = root + "/" + c.image;
    package_run run;
    struct stat st {
    };
    if (c.plain_member != nullptr) {
        ASSERT_EQ(lstat((root + "/" + c.plain_member).c_str(), &st), 0);
        ASSERT_EQ(record_plain_member(run, st), identity_record::added);
    }
    if (c.came_out_whole) {
        ASSERT_EQ(stat(image.c_str(), &st), 0);
        record_whole_file(run, st);
    }

    EXPECT_EQ(look_at_flash_image(run, image.c_str(), c.may_be_link, st), c.standing);

    const std::string no_setup = root + "/no_setup"; // nothing there: no script is judged
    package_location where;
    where.setup_dir = no_setup.c_str();
    where.flash_image = image.c_str();
    where.flash_image_may_be_link = c.may_be_link;
    where.shown_flash = "flash.bin";
    std::vector<cause> causes;
    ASSERT_EQ(judge_hand_over(run, where, causes), 0);
    std::string fault;
    for (const cause &found : causes)
        if (found.code == cause_code::flash_image_not_decrypted && found.path == "flash.bin")
            fault = found.detail;
    EXPECT_EQ(fault, c.fault);
}

const node image_file{node::file, "flash.bin", "image"};

// clang-format off
const standing_case standing_cases[] = {
    {"absent", {}, "flash.bin", false, nullptr, false, flash_image_standing::absent, ""},
    {"a_file_decrypted_whole", {image_file}, "flash.bin", false, nullptr, true, flash_image_standing::file, ""},
    {"a_file_not_decrypted", {image_file}, "flash.bin", false, nullptr, false, flash_image_standing::file,
     "not decrypted whole"},
    {"a_link_never_followed",
     {{node::file, "image", "image"}, {node::link, "flash.bin", "image"}}, "flash.bin", false, nullptr, false,
     flash_image_standing::link, "a link"},
    {"a_link_followed_where_it_may_be_one",
     {{node::file, "image", "image"}, {node::link, "flash.bin", "image"}}, "flash.bin", true, nullptr, true,
     flash_image_standing::file, ""},
    {"a_fifo", {{node::fifo, "flash.bin"}}, "flash.bin", false, nullptr, false, flash_image_standing::not_regular,
     "not a regular file"},
    {"a_directory", {{node::directory, "flash.bin"}}, "flash.bin", false, nullptr, false,
     flash_image_standing::not_regular, "not a regular file"},
    {"another_name_of_a_plain_member",
     {{node::file, "sign.sf", "plain"}, {node::hard_link, "flash.bin", "sign.sf"}}, "flash.bin", false, "sign.sf",
     false, flash_image_standing::plain_member, "another name of a plain member"},
    {"a_path_that_cannot_be_looked_at", {image_file}, "flash.bin/image", false, nullptr, false,
     flash_image_standing::unseen, "cannot be looked at: Not a directory"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(cases, flash_image_standing_rule, testing::ValuesIn(standing_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
