// Quieting the camera before anything is decrypted, in the sandbox (whose PID namespace keeps
// killall to the sandbox's own processes).
#include "test_support.h"

#include <gtest/gtest.h>

using namespace test_support;

namespace
{

PRINT_CASES_BY_NAME

// Stand-ins named as the camera's daemons; each runs under a subshell that reaps it.
const std::string start_stand_ins = "for name in onvif_eventd upgrade.cgi pkg_updater; do "
                                    "cp /bin/sleep /mnt/.sandbox/$name; "
                                    "( /mnt/.sandbox/$name 600 & wait ) >/dev/null 2>&1 & done; sleep 0.2";

std::string report_stand_ins(const fs::path &file)
{
    return "for name in onvif_eventd upgrade.cgi pkg_updater; do "
           "if pgrep -x $name >/dev/null; then echo $name alive; else echo $name gone; fi; done > " +
           file.string();
}

struct onvif_case {
    const char *name;
    std::vector<std::string> env;
    bool front_end_killed;
};

class onvif_path : public ::testing::TestWithParam<onvif_case>
{
};

TEST_P(onvif_path, decides_whether_the_front_end_is_killed_and_standard_input_detached)
{
    const onvif_case &c = GetParam();
    package_fixture package;
    package.script("setup/check", "readlink /proc/self/fd/0; ls /mnt/ramdisk; exit 0");
    package.script("setup/patch", "exit 0");
    package.plain("event_db/events.db", "events");
    package.plain("flash.pkg", "package file");
    package.plain("flash.bin", openssl_encrypt("image") + "TRAILER8");
    write_file(package.root() / "launcher-input", "from the launcher\n");
    sandbox_options options;
    options.env = c.env;
    options.stdin_file = (package.root() / "launcher-input").string();
    options.before = start_stand_ins;
    options.after = report_stand_ins(package.root() / "processes");

    const run_result run = package.run(options);

    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const std::string stdin_target = c.front_end_killed ? "/dev/null" : options.stdin_file;
    // The event database and the package file are gone before the check script runs.
    EXPECT_EQ(run.out, stdin_target + "\nflash.bin\nsetup\n");
    EXPECT_EQ(run.err, "");
    const std::string front_end = c.front_end_killed ? "gone" : "alive";
    EXPECT_EQ(read_file(package.root() / "processes"),
              "onvif_eventd gone\nupgrade.cgi " + front_end + "\npkg_updater " + front_end + "\n");
}

INSTANTIATE_TEST_SUITE_P(cases, onvif_path,
                         ::testing::Values(onvif_case{"unset", {}, true},
                                           onvif_case{"empty", {"IS_ONVIF="}, true},
                                           onvif_case{"zero", {"IS_ONVIF=0"}, true},
                                           onvif_case{"one_and_a_blank", {"IS_ONVIF=1 "}, true},
                                           onvif_case{"exactly_one", {"IS_ONVIF=1"}, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(device_preparation, stops_the_services_in_order_even_when_one_is_missing)
{
    package_fixture package;
    package.script("setup/check", "exit 0");
    package.script("setup/patch", "exit 0");
    package.plain("flash.bin", openssl_encrypt("image") + "TRAILER8");
    const fs::path log = package.root() / "init.log";
    for (const char *service : {"recorder", "streamer", "ptz", "onvif_storage", "onvif"})
        write_file(package.root() / "init.d" / service,
                   "#!/bin/sh\necho \"$(basename $0) $*\" >> " + log.string() +
                       "\necho noise; echo noise >&2\n",
                   0755);
    sandbox_options options;
    options.init_dir = (package.root() / "init.d").string();
    options.after = "findmnt -n -o OPTIONS /mnt/ramdisk > " + (package.root() / "mount").string();

    const run_result run = package.run(options);

    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // "motion" is not installed: its part fails quietly and the rest still run.
    EXPECT_EQ(read_file(log), "recorder stop\nstreamer stop\nptz stop\nonvif_storage stop\nonvif stop\n");
    // Nothing printed: the scripts' output is discarded and a missing package file is no error.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_NE(read_file(package.root() / "mount").find("size=2097152k"), std::string::npos);
}

} // namespace
