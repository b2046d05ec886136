#include "decrypt/decrypt.h"
#include "decrypt/package_key.h"
#include "driver/standalone_decryption.h"
#include "test_support.h"

#include <cstring>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <string>

namespace
{

PRINT_CASES_BY_NAME

void use_build_key()
{
    static unsigned char key[33], iv[17];
    std::memcpy(key, test_support::build_key().key.data(), 32);
    std::memcpy(iv, test_support::build_key().iv.data(), 16);
    package_key = key;
    package_iv = iv;
}

TEST(map_file_rw, refuses_null_arguments)
{
    int fd = -1;
    void *map = nullptr;
    struct stat st {
    };
    testing::internal::CaptureStdout();
    EXPECT_EQ(map_file_rw(nullptr, &fd, &map, &st), -1);
    EXPECT_EQ(map_file_rw("/dev/null", nullptr, &map, &st), -1);
    EXPECT_EQ(map_file_rw("/dev/null", &fd, nullptr, &st), -1);
    EXPECT_EQ(map_file_rw("/dev/null", &fd, &map, nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid input parameters\nInvalid input parameters\n"
                                                      "Invalid input parameters\nInvalid input parameters\n");
}

struct final_block_case {
    const char *name;
    std::string data;
    long long size_offset; // added to the data's length: the trailer rule can leave it short
    const char *reason;    // the library's reason, or null when the check passes
};

class final_block_check : public ::testing::TestWithParam<final_block_case>
{
};

TEST_P(final_block_check, knows_before_writing_whether_a_file_decrypts)
{
    use_build_key();
    const final_block_case &c = GetParam();
    ERR_clear_error();
    const long long size = static_cast<long long>(c.data.size()) + c.size_offset;
    const int result = check_final_block({package_key, package_iv},
                                         reinterpret_cast<const unsigned char *>(c.data.data()), size);
    if (c.reason == nullptr) {
        EXPECT_EQ(result, 0);
        return;
    }
    EXPECT_EQ(result, -1);
    const char *reason = ERR_reason_error_string(ERR_peek_error());
    EXPECT_STREQ(reason, c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    cases, final_block_check,
    ::testing::Values(
        final_block_case{"one_block_of_padding", test_support::openssl_encrypt(""), 0, nullptr},
        final_block_case{"several_blocks", test_support::openssl_encrypt(std::string(100, 'x')), 0, nullptr},
        final_block_case{"nothing_left_after_trailer", "12345678", -8, "wrong final block length"},
        final_block_case{"less_than_nothing_after_trailer", "1234", -8, "wrong final block length"},
        final_block_case{"partial_block", test_support::openssl_encrypt("abc") + "xyz", 0,
                         "wrong final block length"},
        final_block_case{"bad_padding", test_support::openssl_encrypt(std::string(31, 'p') + '\0', true), 0,
                         "bad decrypt"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
