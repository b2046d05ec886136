// Names in printed lines: what could end a line, drive a terminal or make two names print alike as
// \xHH of its bytes, every other byte as it is.
#include "package/printed_line.h"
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

TEST_P(printed_name_of, says_one_thing)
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
                      // Else "a\\x0ab" and "a", a newline and "b" print alike.
                      name_case{"backslash", "a\\x0ab\\", "a\\x5cx0ab\\x5c"},
                      name_case{"utf8_as_it_is", "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x93\xb7",
                                "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x93\xb7"},
                      // NEL ends a line for Unicode readers; CSI drives a terminal.
                      name_case{"c1_controls_in_utf8",
                                "a\xc2\x85"
                                "b\xc2\x9b"
                                "2J\xc2\x80\xc2\x9f",
                                "a\\xc2\\x85b\\xc2\\x9b2J\\xc2\\x80\\xc2\\x9f"},
                      name_case{"c1_bytes_outside_utf8", "\x85\x9b\x80\x9f", "\\x85\\x9b\\x80\\x9f"},
                      name_case{"line_and_paragraph_separators",
                                "a\xe2\x80\xa8"
                                "b\xe2\x80\xa9",
                                "a\\xe2\\x80\\xa8b\\xe2\\x80\\xa9"},
                      // Their neighbours, and 0x80 to 0x9F inside other characters, are text.
                      name_case{"neighbours_of_the_escaped_as_they_are",
                                "\xc2\xa0\xc3\x80\xe2\x80\xa7\xe2\x80\xaa\xe2\x80\x8b",
                                "\xc2\xa0\xc3\x80\xe2\x80\xa7\xe2\x80\xaa\xe2\x80\x8b"},
                      // Not UTF-8: a stray byte from 0xA0 up prints as it is; a lead cut short
                      // leaves the C1 byte after it alone, and escaped.
                      name_case{"bytes_outside_utf8",
                                "\xff\xa0\xe2\x80"
                                "x\xc0\x85\xed\xa0\x80",
                                "\xff\xa0\xe2\\x80x\xc0\\x85\xed\xa0\\x80"},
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
