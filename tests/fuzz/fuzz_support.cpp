/*
 * Supports the fuzz targets by installing a fixed AES-256-CBC key and IV as the package key,
 * giving each input an emptied scratch directory, and computing expected ciphertext or plaintext
 * in memory with one EVP pass. The scratch base is created once per process, and the tree under it
 * is removed at normal exit.
 */
#include "fuzz_support.h"

#include "decrypt/cipher_context.h"
#include "decrypt/package_key.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace
{

unsigned char test_key[33] = "0123456789abcdef0123456789abcdef";
unsigned char test_iv[17] = "fedcba9876543210";

std::string run_cipher(const std::string &input, bool encrypt, bool &ok)
{
    cipher_context context(EVP_CIPHER_CTX_new());
    // 32 spare bytes cover the up-to-one-block padding that CBC adds on encryption; for example,
    // 20 input bytes encrypt to 32.
    std::string output(input.size() + 32, '\0');
    int length = 0, final_length = 0;
    ok = context &&
         EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, test_key, test_iv, encrypt) == 1 &&
         EVP_CipherUpdate(context.get(), reinterpret_cast<unsigned char *>(&output[0]), &length,
                          reinterpret_cast<const unsigned char *>(input.data()),
                          static_cast<int>(input.size())) == 1 &&
         EVP_CipherFinal_ex(context.get(), reinterpret_cast<unsigned char *>(&output[length]),
                            &final_length) == 1;
    // Any failed step yields an empty string, so callers must check ok rather than the length.
    output.resize(ok ? static_cast<std::size_t>(length + final_length) : 0);
    return output;
}

} // namespace

void fuzz_setup()
{
    package_key = test_key;
    package_iv = test_iv;
    stderr = std::fopen("/dev/null", "w");
}

namespace
{

std::string scratch_base;

// libFuzzer ends a bounded run with exit(): the scratch tree goes with it. A crash keeps it, for
// the inputs that led there.
void remove_scratch_base()
{
    std::error_code ignored;
    std::filesystem::remove_all(scratch_base, ignored);
}

} // namespace

std::string fuzz_scratch_directory()
{
    // The lambda runs once, so mkdtemp and the atexit registration happen once; later calls reuse
    // the same base.
    static const std::string &base = [] {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/upgrade-fuzz-XXXXXX";
        scratch_base = mkdtemp(&pattern[0]);
        std::atexit(remove_scratch_base);
        return scratch_base;
    }();
    // Only input/ is cleared and recreated, giving each fuzz input an empty directory under the
    // same base.
    std::filesystem::remove_all(base + "/input");
    std::filesystem::create_directories(base + "/input");
    return base + "/input";
}

bool reference_decrypt(const std::string &ciphertext, std::string &plain)
{
    bool ok = false;
    plain = run_cipher(ciphertext, false, ok);
    return ok;
}

std::string reference_encrypt(const std::string &plain)
{
    bool ok = false;
    // The success flag is dropped, so a failed encryption returns an empty string.
    return run_cipher(plain, true, ok);
}

std::string read_whole_file(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

void write_whole_file(const std::string &path, const std::string &content)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}
