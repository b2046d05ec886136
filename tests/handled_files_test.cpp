#include "decrypt/handled_files.h"
#include "decrypt/package_run.h"
#include "decrypt/plain_members.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{

// A file as the walk sees it: only its identity counts, never the name that reached it.
struct stat file(dev_t device, ino_t inode)
{
    struct stat st {
    };
    st.st_dev = device;
    st.st_ino = inode;
    st.st_mode = S_IFREG | 0644;
    st.st_nlink = 1;
    return st;
}

TEST(handled_files, claims_each_identity_once)
{
    package_run run;
    EXPECT_EQ(claim_file(run, file(1, 10)), 1);
    EXPECT_EQ(claim_file(run, file(1, 10)), 0);
    // The same inode number on another device is another file.
    EXPECT_EQ(claim_file(run, file(2, 10)), 1);
    EXPECT_EQ(claim_file(run, file(1, 11)), 1);
    EXPECT_EQ(claim_file(run, file(2, 10)), 0);
}

TEST(handled_files, never_claims_a_plain_member)
{
    package_run run;
    EXPECT_EQ(record_plain_member(run, file(1, 20)), 1);
    EXPECT_EQ(record_plain_member(run, file(1, 20)), 0);
    EXPECT_EQ(claim_file(run, file(1, 20)), 0);
    EXPECT_EQ(claim_file(run, file(1, 20)), 0);
    // Recorded plain after being claimed: no later name claims it either.
    EXPECT_EQ(claim_file(run, file(1, 21)), 1);
    EXPECT_EQ(record_plain_member(run, file(1, 21)), 1);
    EXPECT_EQ(claim_file(run, file(1, 21)), 0);
}

TEST(handled_files, knows_what_came_out_whole_by_identity)
{
    package_run run;
    EXPECT_FALSE(came_out_whole(run, file(1, 30)));
    record_whole_file(run, file(1, 30));
    EXPECT_TRUE(came_out_whole(run, file(1, 30)));
    EXPECT_FALSE(came_out_whole(run, file(2, 30)));
    EXPECT_FALSE(came_out_whole(run, file(1, 31)));
}

TEST(handled_files, lists_what_stops_the_hand_over_in_the_order_met)
{
    package_run run;
    record_met_file(run, file(1, 3), "ramdisk/c");
    record_met_file(run, file(1, 1), "ramdisk/a");
    record_met_file(run, file(1, 2), "ramdisk/b");
    // A second name of a met file: the first name stays.
    record_met_file(run, file(1, 1), "ramdisk/link_to_a");
    record_met_file(run, file(1, 4), "ramdisk/d");
    record_unlisted_directory(run, "ramdisk/locked");
    record_unlisted_directory(run, "ramdisk/also_locked");

    unfinished_files unfinished = files_left_unfinished(run);
    EXPECT_EQ(unfinished.not_decrypted,
              (std::vector<std::string>{"ramdisk/c", "ramdisk/a", "ramdisk/b", "ramdisk/d"}));
    EXPECT_EQ(unfinished.unlisted_directories,
              (std::vector<std::string>{"ramdisk/locked", "ramdisk/also_locked"}));
    EXPECT_TRUE(unfinished.named_all);

    record_whole_file(run, file(1, 3));
    record_whole_file(run, file(1, 2));
    // Decrypted but never met: nothing to list, nothing to take away.
    record_whole_file(run, file(1, 9));
    unfinished = files_left_unfinished(run);
    EXPECT_EQ(unfinished.not_decrypted, (std::vector<std::string>{"ramdisk/a", "ramdisk/d"}));

    record_whole_file(run, file(1, 1));
    record_whole_file(run, file(1, 4));
    unfinished = files_left_unfinished(run);
    EXPECT_TRUE(unfinished.not_decrypted.empty());
    EXPECT_EQ(unfinished.unlisted_directories.size(), 2u);
}

TEST(handled_files, leaves_nothing_unfinished_in_a_run_that_met_nothing)
{
    const unfinished_files unfinished = files_left_unfinished(package_run{});
    EXPECT_TRUE(unfinished.not_decrypted.empty());
    EXPECT_TRUE(unfinished.unlisted_directories.empty());
    EXPECT_TRUE(unfinished.named_all);
}

} // namespace
