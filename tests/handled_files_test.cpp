#include "package/hand_over_rule.h"
#include "package/handled_files.h"
#include "package/package_run.h"
#include "package/plain_members.h"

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
    EXPECT_EQ(claim_file(run, file(1, 10)), identity_record::added);
    EXPECT_EQ(claim_file(run, file(1, 10)), identity_record::present);
    // The same inode number on another device is another file.
    EXPECT_EQ(claim_file(run, file(2, 10)), identity_record::added);
    EXPECT_EQ(claim_file(run, file(1, 11)), identity_record::added);
    EXPECT_EQ(claim_file(run, file(2, 10)), identity_record::present);
}

TEST(handled_files, never_claims_a_plain_member)
{
    package_run run;
    EXPECT_EQ(record_plain_member(run, file(1, 20)), identity_record::added);
    EXPECT_EQ(record_plain_member(run, file(1, 20)), identity_record::present);
    EXPECT_EQ(claim_file(run, file(1, 20)), identity_record::present);
    EXPECT_EQ(claim_file(run, file(1, 20)), identity_record::present);
    // Recorded plain after being claimed: no later name claims it either.
    EXPECT_EQ(claim_file(run, file(1, 21)), identity_record::added);
    EXPECT_EQ(record_plain_member(run, file(1, 21)), identity_record::added);
    EXPECT_EQ(claim_file(run, file(1, 21)), identity_record::present);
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

// The rule on a record alone: no setup directory stands at the location, so only the record
// speaks.
std::vector<std::string> causes_of(const package_run &run, cause_code code)
{
    package_location nowhere;
    nowhere.setup_dir = "/nonexistent/setup";
    nowhere.shown_setup = "ramdisk/setup";
    std::vector<cause> causes;
    EXPECT_EQ(judge_hand_over(run, nowhere, causes), 0);
    std::vector<std::string> paths;
    for (const cause &c : causes)
        if (c.code == code)
            paths.push_back(c.path);
    return paths;
}

TEST(handled_files, names_what_stops_the_hand_over_by_shortest_name_whatever_the_order_met)
{
    package_run run;
    record_met_file(run, file(1, 3), "ramdisk/c");
    record_met_file(run, file(1, 1), "ramdisk/long_name_of_a");
    record_met_file(run, file(1, 2), "ramdisk/b");
    // Second names of a met file: the shortest wins, then the lowest in byte order.
    record_met_file(run, file(1, 1), "ramdisk/z");
    record_met_file(run, file(1, 1), "ramdisk/a");
    record_met_file(run, file(1, 1), "ramdisk/link_to_a");
    record_met_file(run, file(1, 4), "ramdisk/d");
    record_unlisted_directory(run, "ramdisk/locked");
    record_unlisted_directory(run, "ramdisk/also_locked");

    EXPECT_EQ(causes_of(run, cause_code::member_not_decrypted),
              (std::vector<std::string>{"ramdisk/a", "ramdisk/b", "ramdisk/c", "ramdisk/d"}));
    EXPECT_EQ(causes_of(run, cause_code::directory_not_listed),
              (std::vector<std::string>{"ramdisk/also_locked", "ramdisk/locked"}));

    record_whole_file(run, file(1, 3));
    record_whole_file(run, file(1, 2));
    // Decrypted but never met: nothing to list, nothing to take away.
    record_whole_file(run, file(1, 9));
    EXPECT_EQ(causes_of(run, cause_code::member_not_decrypted),
              (std::vector<std::string>{"ramdisk/a", "ramdisk/d"}));

    record_whole_file(run, file(1, 1));
    record_whole_file(run, file(1, 4));
    EXPECT_TRUE(causes_of(run, cause_code::member_not_decrypted).empty());
    EXPECT_EQ(causes_of(run, cause_code::directory_not_listed).size(), 2u);
}

TEST(handled_files, leaves_nothing_to_refuse_in_a_run_that_met_nothing)
{
    package_location nowhere;
    nowhere.setup_dir = "/nonexistent/setup";
    std::vector<cause> causes;
    EXPECT_EQ(judge_hand_over(package_run{}, nowhere, causes), 0);
    EXPECT_TRUE(causes.empty());
}

} // namespace
