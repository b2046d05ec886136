// Names in printed lines: control bytes and DEL as \xHH, every other byte as it is.
#include "package/printed_name.h"
#include "test_support.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace
{

PRINT_CASES_BY_NAME

// What print_line wrote, caught in memory.
template <typename... arguments> std::string line_of(const char *format, arguments... values)
{
    char *text = nullptr;
    std::size_t length = 0;
    FILE *out = open_memstream(&text, &length);
    if (out == nullptr)
        return "<no stream>";
    print_line(out, format, values...);
    std::fclose(out);
    std::string line(text, length);
    std::free(text);
    return line;
}

struct name_case {
    const char *name;
    std::string raw;
    std::string printed;
};

class printed_name_of : public ::testing::TestWithParam<name_case>
{
};

TEST_P(printed_name_of, escapes_control_bytes_and_del_only)
{
    const name_case &c = GetParam();
    EXPECT_EQ(printed_name(c.raw), c.printed);
    EXPECT_EQ(line_of("Decrypt fail %s\n", c.raw.c_str()), "Decrypt fail " + c.printed + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    cases, printed_name_of,
    ::testing::Values(name_case{"ordinary_path", "/mnt/ramdisk/setup/app/bin/camera_app",
                                "/mnt/ramdisk/setup/app/bin/camera_app"},
                      name_case{"newline_and_a_forged_line", "/x\nNo hand-over: check did not decrypt",
                                "/x\\x0aNo hand-over: check did not decrypt"},
                      name_case{"tab_carriage_return_escape", "a\tb\rc\x1b[2J", "a\\x09b\\x0dc\\x1b[2J"},
                      name_case{"first_and_last_control_bytes_and_del", "\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
                      name_case{"space_and_tilde_as_they_are", " ~", " ~"},
                      name_case{"backslash_as_it_is", "a\\x0ab\\", "a\\x0ab\\"},
                      name_case{"utf8_as_it_is", "caf\xc3\xa9 \xe6\x97\xa5", "caf\xc3\xa9 \xe6\x97\xa5"},
                      name_case{"bytes_from_0x80_as_they_are", "\x80\xff", "\x80\xff"},
                      name_case{"empty", "", ""}),
    [](const auto &info) { return std::string(info.param.name); });

// Every %s of a line is a name; the numbers print as printf prints them.
TEST(print_line, prints_the_conversions_the_lines_use)
{
    EXPECT_EQ(line_of("Open file fail %s (%d:%s)\n", "a\nb", 5, "Input/output error"),
              "Open file fail a\\x0ab (5:Input/output error)\n");
    EXPECT_EQ(line_of("%s/%s: %lld %zu %d%%\n", "dir", "na\x7fme", -(1LL << 40), std::size_t{7}, -1),
              "dir/na\\x7fme: -1099511627776 7 -1%\n");
}

} // namespace
