// The limit: AES-256-CBC decryption of ciphertext already in memory, fed to EVP_DecryptUpdate
// in 1 MiB chunks, into a separate buffer, as the device tool does but without the file.
// Prints the seconds the decryption took. Usage: raw_cipher MIB
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <openssl/evp.h>
#include <vector>

int main(int argc, char **argv)
{
    const std::size_t size = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256) << 20;
    constexpr int chunk = 1 << 20;
    const unsigned char key[32] = {1, 2, 3};
    const unsigned char iv[16] = {4, 5, 6};
    std::vector<unsigned char> data(size + 16), output(chunk + 64);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            EVP_CIPHER_CTX_free);
    int length = 0;
    // Ciphertext of zeros, with its padding block: every page is touched before timing.
    EVP_EncryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key, iv);
    for (std::size_t in = 0; in < size; in += chunk)
        EVP_EncryptUpdate(context.get(), data.data() + in, &length, data.data() + in, chunk);
    EVP_EncryptFinal_ex(context.get(), data.data() + size, &length);

    const auto start = std::chrono::steady_clock::now();
    EVP_DecryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key, iv);
    for (std::size_t in = 0; in < data.size(); in += chunk) {
        const int n = static_cast<int>(std::min<std::size_t>(chunk, data.size() - in));
        EVP_DecryptUpdate(context.get(), output.data(), &length, data.data() + in, n);
    }
    const int ok = EVP_DecryptFinal_ex(context.get(), output.data(), &length);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.4f\n", seconds);
    return ok == 1 ? 0 : 1;
}
