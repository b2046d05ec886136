/*
 * Runs AES-256-CBC over size bytes in 1 MiB chunks through one loop, run_loop, whose two ends are
 * function pointers in a loop_state: in place over a mapping, or streamed from a descriptor into a
 * descriptor or an output_sink. Each public entry fills a loop_state with its ends. run_pass then
 * picks the library calls for the direction, creates and initialises the context and runs the
 * loop, under the fault guard when the input is a mapping. All output passes through the one
 * static output_buffer.
 */
#include "decrypt/cipher_loop.h"

#include "decrypt/cipher_context.h"
#include "files/file_access.h"
#include "hazards/mapping_fault_guard.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <unistd.h>

namespace
{

// One update's output can be a block longer than its chunk.
unsigned char output_buffer[decrypt_chunk_size + 64];

using cipher_update = int (*)(EVP_CIPHER_CTX *, unsigned char *, int *, const unsigned char *, int);
using cipher_final = int (*)(EVP_CIPHER_CTX *, unsigned char *, int *);

// The three library calls of one direction, chosen once so that run_loop never branches on
// direction.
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

// Everything the loop needs; it owns nothing, so a fault may jump out of it. Where each chunk of
// input comes from and where its output goes are the two ends: the mapping itself in place, two
// descriptors when streamed. Each end answers 0, or -1 with outcome and error set.
struct loop_state {
    EVP_CIPHER_CTX *context;
    cipher_calls calls;
    long long size;
    const char *path;
    chunk_listener listener;
    int (*take_input)(loop_state &state, long long in, int length, const unsigned char **chunk);
    int (*give_output)(loop_state &state, const unsigned char *bytes, int length);
    unsigned char *data = nullptr;         // in place: the mapping
    unsigned char *input_buffer = nullptr; // streamed: one chunk of input
    int input = -1;
    int output = -1;
    output_sink sink = {};
    bool stops_at_once = false; // streamed: a stop asked ends the pass
    // Bytes output so far. In place it is also where the next output lands, never past in, so
    // writing back never overwrites input not yet read.
    long long out = 0;
    bool stop_asked = false;
    // Stays failed when a library call fails, since only the ends and a stop change it.
    cipher_outcome outcome = cipher_outcome::failed;
    int error = 0;
};

// No copy: the chunk is the mapping itself at offset in, so the length is not needed.
int take_from_mapping(loop_state &state, long long in, int, const unsigned char **chunk)
{
    *chunk = state.data + in;
    return 0;
}

int give_to_mapping(loop_state &state, const unsigned char *bytes, int length)
{
    // Example, decrypting in place: the first 1 MiB chunk yields one 16-byte block less, written
    // at 0. Later chunks keep out 16 bytes behind in, so the bytes overwritten were already
    // consumed.
    std::memcpy(state.data + state.out, bytes, static_cast<std::size_t>(length));
    return 0;
}

int take_from_descriptor(loop_state &state, long long, int length, const unsigned char **chunk)
{
    // Reads until the whole chunk is in and retries on EINTR. A read of 0 means the input ended
    // early, which becomes read_failed with error 0.
    for (int done = 0; done < length;) {
        const ssize_t got =
            read(state.input, state.input_buffer + done, static_cast<std::size_t>(length - done));
        if (got <= 0) {
            if (got < 0 && errno == EINTR)
                continue;
            state.outcome = cipher_outcome::read_failed;
            state.error = got < 0 ? errno : 0;
            return -1;
        }
        done += static_cast<int>(got);
    }
    *chunk = state.input_buffer;
    return 0;
}

int give_to_descriptor(loop_state &state, const unsigned char *bytes, int length)
{
    // Any nonzero answer from write_all counts as a failed write, with errno kept as its reason.
    if (write_all(state.output, bytes, static_cast<std::size_t>(length)) == 0)
        return 0;
    state.outcome = cipher_outcome::write_failed;
    state.error = errno;
    return -1;
}

int give_to_sink(loop_state &state, const unsigned char *bytes, int length)
{
    if (state.sink.take(state.sink.context, bytes, static_cast<std::size_t>(length)) == 0)
        return 0;
    state.outcome = cipher_outcome::write_failed;
    state.error = errno;
    return -1;
}

int run_loop(void *argument)
{
    loop_state &state = *static_cast<loop_state *>(argument);
    long long in = 0;
    int produced = 0;
    while (in < state.size) {
        // Example: a size of 2.5 MiB gives chunks of 1 MiB, 1 MiB and 0.5 MiB, each small enough
        // for the int the library calls take.
        const int chunk = static_cast<int>(std::min(state.size - in, decrypt_chunk_size));
        const unsigned char *input = nullptr;
        if (state.take_input(state, in, chunk, &input) != 0)
            return -1;
        // An update's output may exceed its chunk by a block, and output_buffer has room for that.
        if (state.calls.update(state.context, output_buffer, &produced, input, chunk) != 1)
            return -1;
        in += chunk;
        // Handed on before out advances, since give_to_mapping writes at out.
        if (state.give_output(state, output_buffer, produced) != 0)
            return -1;
        state.out += produced;
        const chunk_listener &listener = state.listener;
        // The listener is asked after each chunk, with the bytes of input done so far, until it
        // first answers true.
        if (!state.stop_asked && listener.after_chunk != nullptr &&
            listener.after_chunk(listener.context, state.path, in, state.size)) {
            state.stop_asked = true;
            // A stop asked after the last chunk still lets the final block through, so that pass
            // ends done with stop_asked set. In place, the loop always goes on to the end.
            if (state.stops_at_once && in < state.size) {
                state.outcome = cipher_outcome::stopped;
                return -1;
            }
        }
    }
    // Emits the held-back or padding block. In decryption this is where a bad padding or length
    // fails, leaving outcome as failed.
    if (state.calls.final(state.context, output_buffer, &produced) != 1)
        return -1;
    if (state.give_output(state, output_buffer, produced) != 0)
        return -1;
    state.out += produced;
    return 0;
}

// Sets up the context and runs the loop, in place under the fault guard or streamed.
cipher_pass run_pass(cipher_direction direction, const cipher_key &key, loop_state &state,
                     std::size_t mapped_length)
{
    cipher_pass pass;
    state.calls = calls_for(direction);
    cipher_context context(EVP_CIPHER_CTX_new());
    if (!context)
        return pass;
    EVP_CIPHER_CTX_set_padding(context.get(), 1);
    if (state.calls.init(context.get(), EVP_aes_256_cbc(), nullptr, key.key, key.iv) != 1)
        return pass;
    // The loop gets only the raw pointer. The context stays owned by this frame, so it is freed
    // even when a fault ends the loop.
    state.context = context.get();
    // A non-null data means in place: the guard turns a fault within mapped_length bytes into
    // mapping_faulted. A streamed pass has no mapping to guard.
    const int result = state.data != nullptr
                           ? run_with_fault_guard(state.data, mapped_length, run_loop, &state)
                           : run_loop(&state);
    // Copied first, so that every ending, failed or stopped, still tells whether a stop was asked
    // and carries the errno.
    pass.stop_asked = state.stop_asked;
    pass.error = state.error;
    if (result == mapping_faulted)
        pass.outcome = cipher_outcome::mapping_faulted;
    else if (result == 0)
        pass = {cipher_outcome::done, state.out, state.stop_asked, 0};
    else
        pass.outcome = state.outcome;
    return pass;
}

} // namespace

cipher_pass run_cipher_in_place(cipher_direction direction, const cipher_key &key, unsigned char *data,
                                std::size_t mapped_length, long long size, const char *path,
                                const chunk_listener &listener)
{
    // Fields after give_output keep their defaults. stops_at_once stays false, so a stop asked in
    // place lets the file finish.
    loop_state state{nullptr, {}, size, path, listener, take_from_mapping, give_to_mapping};
    state.data = data;
    return run_pass(direction, key, state, mapped_length);
}

namespace
{

// A streamed pass: one chunk of input, held by this call only (the loop never owns what needs
// releasing), read from input; state says where the output goes.
cipher_pass run_streamed_pass(cipher_direction direction, const cipher_key &key, int input, loop_state &state)
{
    // With nothrow, running out of memory becomes a read_failed pass with ENOMEM. The buffer lives
    // until run_pass has returned.
    const std::unique_ptr<unsigned char[]> input_buffer(new (std::nothrow) unsigned char[decrypt_chunk_size]);
    if (!input_buffer) {
        cipher_pass pass;
        pass.outcome = cipher_outcome::read_failed;
        pass.error = ENOMEM;
        return pass;
    }
    state.input_buffer = input_buffer.get();
    state.input = input;
    // Streamed output is a new file, so a stop ends the pass at once.
    state.stops_at_once = true;
    return run_pass(direction, key, state, 0);
}

} // namespace

cipher_pass run_cipher_streaming(cipher_direction direction, const cipher_key &key, int input, int output,
                                 long long size, const char *path, const chunk_listener &listener)
{
    loop_state state{nullptr, {}, size, path, listener, take_from_descriptor, give_to_descriptor};
    state.output = output;
    return run_streamed_pass(direction, key, input, state);
}

cipher_pass run_cipher_streaming_into(cipher_direction direction, const cipher_key &key, int input,
                                      const output_sink &sink, long long size, const char *path,
                                      const chunk_listener &listener)
{
    loop_state state{nullptr, {}, size, path, listener, take_from_descriptor, give_to_sink};
    state.sink = sink;
    return run_streamed_pass(direction, key, input, state);
}
