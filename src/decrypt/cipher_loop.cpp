#include "decrypt/cipher_loop.h"

#include "decrypt/cipher_context.h"
#include "hazards/mapping_fault_guard.h"

#include <algorithm>
#include <cstring>

namespace
{

// One update's output can be a block longer than its chunk.
unsigned char output_buffer[decrypt_chunk_size + 64];

using cipher_update = int (*)(EVP_CIPHER_CTX *, unsigned char *, int *, const unsigned char *, int);
using cipher_final = int (*)(EVP_CIPHER_CTX *, unsigned char *, int *);

struct cipher_calls {
    int (*init)(EVP_CIPHER_CTX *, const EVP_CIPHER *, ENGINE *, const unsigned char *, const unsigned char *);
    cipher_update update;
    cipher_final final;
};

cipher_calls calls_for(cipher_direction direction)
{
    if (direction == cipher_direction::decrypt)
        return {EVP_DecryptInit_ex, EVP_DecryptUpdate, EVP_DecryptFinal_ex};
    return {EVP_EncryptInit_ex, EVP_EncryptUpdate, EVP_EncryptFinal_ex};
}

// Everything the guarded loop needs; it owns nothing, so a fault may jump out of it.
struct loop_state {
    EVP_CIPHER_CTX *context;
    cipher_calls calls;
    unsigned char *data;
    long long size;
    const char *path;
    chunk_listener listener;
    long long out;
    bool stop_asked;
};

int run_loop(void *argument)
{
    loop_state &state = *static_cast<loop_state *>(argument);
    long long in = 0;
    int produced = 0;
    while (in < state.size) {
        const int chunk = static_cast<int>(std::min(state.size - in, decrypt_chunk_size));
        if (state.calls.update(state.context, output_buffer, &produced, state.data + in, chunk) != 1)
            return -1;
        in += chunk;
        std::memcpy(state.data + state.out, output_buffer, static_cast<std::size_t>(produced));
        state.out += produced;
        const chunk_listener &listener = state.listener;
        if (!state.stop_asked && listener.after_chunk != nullptr &&
            listener.after_chunk(listener.context, state.path, in, state.size))
            state.stop_asked = true;
    }
    if (state.calls.final(state.context, output_buffer, &produced) != 1)
        return -1;
    std::memcpy(state.data + state.out, output_buffer, static_cast<std::size_t>(produced));
    state.out += produced;
    return 0;
}

} // namespace

cipher_pass run_cipher_in_place(cipher_direction direction, const cipher_key &key, unsigned char *data,
                                std::size_t mapped_length, long long size, const char *path,
                                const chunk_listener &listener)
{
    cipher_pass pass;
    const cipher_calls calls = calls_for(direction);
    cipher_context context(EVP_CIPHER_CTX_new());
    if (!context)
        return pass;
    EVP_CIPHER_CTX_set_padding(context.get(), 1);
    if (calls.init(context.get(), EVP_aes_256_cbc(), nullptr, key.key, key.iv) != 1)
        return pass;
    loop_state state{context.get(), calls, data, size, path, listener, 0, false};
    const int result = run_with_fault_guard(data, mapped_length, run_loop, &state);
    pass.stop_asked = state.stop_asked;
    if (result == mapping_faulted)
        pass.outcome = cipher_outcome::mapping_faulted;
    else if (result == 0)
        pass = {cipher_outcome::done, state.out, state.stop_asked};
    return pass;
}
