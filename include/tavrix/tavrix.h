/* libtavrix: compress and decompress tavrix (.tvx) streams.
 *
 * A C99 interface, also usable from C++. Everything works on opaque contexts that the caller
 * creates and frees; there is no global state (but the count of block writes in flight that a
 * fork waits for, below), and different contexts may be used from different threads at the
 * same time (one context from one thread at a time). No function prints, exits or lets an
 * exception out.
 *
 * Three ways in, all producing the same bytes for the same input:
 *   - streaming, push style: tavrix_encode / tavrix_decode take input in pieces of any size
 *     and give output as it is produced, into buffers the caller owns;
 *   - streaming, pull style: tavrix_compress_stream / tavrix_decompress_stream call a read and
 *     a write function until the stream is done;
 *   - one shot, buffer to buffer: tavrix_compress / tavrix_decompress, with
 *     tavrix_compress_bound for the largest compressed size (tavrix_compress_with and
 *     tavrix_decompress_with do the same on a context that is reused).
 *
 * Memory: an encoder holds a 32 MiB window, codec tables of about 8 MiB and block buffers that
 * are touched only as far as blocks need (typically a few MiB); a decoder the window, its
 * tables and one block buffer. Nothing grows with the data. The memory is taken from the
 * system as pages that cost only once touched; a context can be reset for the next stream
 * (tavrix_encoder_reset, tavrix_decoder_reset, or the one-shot tavrix_compress_with and
 * tavrix_decompress_with), which allocates nothing and gives back what the last stream
 * touched, so many small streams cost little more than their own work.
 *
 * The encoder has no flush: it codes the input window by window (16 MiB each) and only once a
 * window is full or the input has ended, because a match is never allowed to reach the end of
 * the data coded so far; coding a window early would write other bytes than the format's one
 * encoding of the input. So compressed output appears after each 16 MiB of input and at the
 * end, not after every call. The decoder gives out each block's bytes as soon as the block is in.
 *
 * The format (docs/format.md) has no checksum: a damaged stream is refused when its structure
 * is broken, but may also decode to wrong bytes.
 */
#ifndef TAVRIX_TAVRIX_H
#define TAVRIX_TAVRIX_H

#include <stddef.h>
#include <stdint.h>

#include "tavrix/tavrix_version.h"

#if defined(_WIN32) || defined(__CYGWIN__)
#  if defined(TAVRIX_BUILDING_DLL)
#    define TAVRIX_API __declspec(dllexport)
#  else
#    define TAVRIX_API
#  endif
#elif defined(__GNUC__)
#  define TAVRIX_API __attribute__((visibility("default")))
#else
#  define TAVRIX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of the stream format written (its 12-byte header starts with this text). */
#define TAVRIX_FORMAT_VERSION "0.1.0"

/* ---- Status codes ------------------------------------------------------------------------ */

/* Every function that can fail returns one of these; errors are negative. */
typedef enum tavrix_status {
    TAVRIX_OK = 0,
    /* tavrix_encode, tavrix_decode: the whole stream, terminator included, is through. */
    TAVRIX_STREAM_END = 1,
    /* Damaged or foreign data: a length field out of range or a block that cannot be decoded. */
    TAVRIX_ERROR_INVALID_DATA = -1,
    /* The first 12 bytes are not a stream header (not UTF-8 text). */
    TAVRIX_ERROR_INVALID_HEADER = -2,
    /* The input ended before the stream's terminator: a stream cut short. */
    TAVRIX_ERROR_UNEXPECTED_END = -3,
    /* The caller's read function reported a failure. */
    TAVRIX_ERROR_READ = -4,
    /* The caller's write function reported a failure. */
    TAVRIX_ERROR_WRITE = -5,
    TAVRIX_ERROR_OUT_OF_MEMORY = -6,
    /* A null pointer, an unknown option, a buffer whose pos lies past its size, or input
       given to a context that has already finished its stream. */
    TAVRIX_ERROR_BAD_ARGUMENT = -7,
    /* The output would exceed the limit set for a decoder, or the room of a one-shot call. */
    TAVRIX_ERROR_OUTPUT_LIMIT = -8,
    /* tavrix_encode, tavrix_decode: the call took no input and gave no output, as output is
       waiting and `out` has no room (out->pos == out->size). Unlike the other errors it is
       not final: a call with room goes on where the stream stands. A loop that meets it
       hands over a full buffer, and would spin forever on it. */
    TAVRIX_ERROR_OUTPUT_FULL = -9
} tavrix_status;

/* A fixed English text for a status, never NULL. For the decoder's errors these are the
 * texts the tavrix program prints after "Err:": "invalid data", "invalid utf-8 version str",
 * "failed to fill whole buffer". Unknown values give "unknown status". */
TAVRIX_API const char* tavrix_status_text(int status);

/* ---- Version ----------------------------------------------------------------------------- */

/* TAVRIX_VERSION_NUMBER of the library in use (major * 10000 + minor * 100 + patch), and its
 * version text, such as "0.1.0". Compare with the macros to detect a header/library mismatch. */
TAVRIX_API unsigned tavrix_version_number(void);
TAVRIX_API const char* tavrix_version_string(void);

/* ---- Common types ------------------------------------------------------------------------ */

/* Encoder threads. With two, a block is written (ranked, Huffman-coded) on a second thread
 * while the next one is parsed; the stream is the same either way. AUTO uses two threads when
 * the machine has more than one core.
 *
 * fork(): such a write may still run when a call returns (it overlaps the caller's next
 * input), and a child of a fork has no second thread. So a fork waits until every block
 * write in flight in the process has ended (the library registers a pthread_atfork handler
 * when it first starts one; a write is one block's, some milliseconds), and the child may go on with
 * any context, or free it, as the parent does: the same stream comes out of both. A fork
 * from inside a read or write function of a pull-style call is the same. What it cannot make
 * safe is a context that another thread was inside a call on at the moment of the fork: that
 * call is half done, and its thread is not in the child; do not use such a context there. */
#define TAVRIX_THREADS_AUTO 0
#define TAVRIX_THREADS_ONE 1
#define TAVRIX_THREADS_TWO 2

/* No cap on a decoder's output. */
#define TAVRIX_NO_LIMIT UINT64_MAX

/* Input and output buffers of the push functions, in the style of zstd's streaming API:
 * the functions read from src + pos up to size and write to dst + pos up to size, and move
 * pos forward by what they took or gave. */
typedef struct tavrix_in_buffer {
    const void* src;
    size_t size;
    size_t pos;
} tavrix_in_buffer;

typedef struct tavrix_out_buffer {
    void* dst;
    size_t size;
    size_t pos;
} tavrix_out_buffer;

/* Counts of a stream so far, or of a finished pull-style call. */
typedef struct tavrix_stats {
    uint64_t bytes_in;  /* bytes taken from the input; for a decoder only the stream's own,
                           not those it has read past the terminator */
    uint64_t bytes_out; /* bytes given out */
    /* Decoding: 1 when the input given to the decoder (push style) or read by it (pull style)
     * held at least one byte after the terminator; those bytes are not decoded, and the
     * decoder never fails because of them. Else 0: nothing after the terminator has been
     * seen, which does not tell whether more follows; always 0 before the terminator is read,
     * so after any failure. */
    int trailing_data;
} tavrix_stats;

/* ---- Streaming, push style --------------------------------------------------------------- */

typedef struct tavrix_encoder tavrix_encoder;
typedef struct tavrix_decoder tavrix_decoder;

/* Creates an encoder (threads: one of TAVRIX_THREADS_*). The stream's 12-byte header is its
 * first output. */
TAVRIX_API tavrix_status tavrix_encoder_create(tavrix_encoder** encoder, int threads);
/* Frees an encoder (NULL is fine), also in the middle of a stream. */
TAVRIX_API void tavrix_encoder_free(tavrix_encoder* encoder);

/* Makes the encoder as tavrix_encoder_create made it (same threads setting), whatever its
 * stream's state: finished, stopped midway (the rest of that stream is dropped) or failed. The
 * next stream comes out byte for byte as from a new encoder. Nothing is allocated: the window,
 * tables and buffers are given back to the system as zero pages, which costs about what the
 * last stream touched. TAVRIX_ERROR_OUT_OF_MEMORY when the system refuses to take them back
 * (possible on Windows when memory is short); every call but another reset then returns that
 * error. */
TAVRIX_API tavrix_status tavrix_encoder_reset(tavrix_encoder* encoder);

/* Takes input from `in` and gives compressed bytes to `out`, as far as both allow; `in->pos`
 * and `out->pos` move by what was taken and given.
 *
 * Without `finish`: returns TAVRIX_OK once all of `in` is taken or `out` is full; call again
 * with more input or more room.
 *
 * With `finish`, the input ends with this call's `in`. The encoder's memory is fixed (one
 * 16 MiB window), so a call may take only part of `in`, or none of it while output waits for
 * room. Until the call that returns TAVRIX_STREAM_END (all of `in` taken, the terminator
 * out), call again with `finish` set and the rest of the same input: the same
 * tavrix_in_buffer with `pos` where the last call left it (in C++, the span less what was
 * consumed), and room in `out`. Each such call returns TAVRIX_OK while there is more to do.
 * Once `finish` was given, a call that clears it, or that passes other input than the rest
 * not yet taken (another count of bytes, or bytes at another address), is refused with
 * TAVRIX_ERROR_BAD_ARGUMENT, and so is every call after it until tavrix_encoder_reset: the
 * encoder never ends a stream before the input it was given. Dropping `in` after a call with
 * `finish` that returned TAVRIX_OK loses data only as an error, never as a valid short stream.
 *
 * Either way, a call that takes no input and gives no output because `out` has no room
 * returns TAVRIX_ERROR_OUTPUT_FULL, which is not final: the next call with room goes on.
 *
 * An encoder serves one stream; after TAVRIX_STREAM_END a call without input returns
 * TAVRIX_STREAM_END again and input is refused (TAVRIX_ERROR_BAD_ARGUMENT) until
 * tavrix_encoder_reset starts the next. */
TAVRIX_API tavrix_status tavrix_encode(tavrix_encoder* encoder, tavrix_in_buffer* in,
                                       tavrix_out_buffer* out, int finish);

/* Creates a decoder whose output may not exceed max_output bytes (TAVRIX_NO_LIMIT for no cap):
 * a guard against a small stream that decodes to far more than expected. */
TAVRIX_API tavrix_status tavrix_decoder_create(tavrix_decoder** decoder, uint64_t max_output);
TAVRIX_API void tavrix_decoder_free(tavrix_decoder* decoder);
/* Makes the decoder as tavrix_decoder_create(max_output) would, whatever its stream's state,
 * errors included; as tavrix_encoder_reset, allocating nothing. */
TAVRIX_API tavrix_status tavrix_decoder_reset(tavrix_decoder* decoder, uint64_t max_output);

/* Takes stream bytes from `in` and gives decoded bytes to `out`, as far as both allow.
 * Returns TAVRIX_OK when it needs more input or more room, and TAVRIX_STREAM_END once the
 * terminator is read and every decoded byte is out; `in->pos` then stands right after the
 * terminator, so bytes that follow it stay in `in`. Set `finish` when no input follows `in`:
 * a stream that ends early then gives TAVRIX_ERROR_UNEXPECTED_END (once the bytes decoded
 * before are out). A call that takes no input and gives no output because decoded bytes
 * wait and `out` has no room returns TAVRIX_ERROR_OUTPUT_FULL, which is not final: the next
 * call with room goes on. Other errors are final: the decoder returns the same error from then on (until
 * tavrix_decoder_reset); what it gave out before stays valid (the readable beginning of a
 * damaged stream). With the output limit, the bytes up to the limit are given out, then
 * TAVRIX_ERROR_OUTPUT_LIMIT. */
TAVRIX_API tavrix_status tavrix_decode(tavrix_decoder* decoder, tavrix_in_buffer* in,
                                       tavrix_out_buffer* out, int finish);

/* The counts so far. For an encoder, bytes_in counts the input taken, which includes what
 * waits in the window until the window is full or the input ends; for a decoder, the stream
 * bytes decoded (a block is decoded as soon as its last byte is in). After a reset, all 0. */
TAVRIX_API void tavrix_encoder_stats(const tavrix_encoder* encoder, tavrix_stats* stats);
TAVRIX_API void tavrix_decoder_stats(const tavrix_decoder* decoder, tavrix_stats* stats);

/* Recommended buffer sizes for the push functions; any size works, these keep the number of
 * calls low without holding much memory. Input for the encoder: 1 MiB (it copies input into
 * its window, so larger pieces save only calls). Output of the encoder: 1 MiB, more than most
 * block records take, so that a call mostly hands out whole blocks. Input for the decoder:
 * 64 KiB, as the pull function reads. Output of the decoder: 1 MiB (a block decodes to up to
 * 16 MiB, handed out over as many calls as it needs). */
TAVRIX_API size_t tavrix_encode_in_size(void);
TAVRIX_API size_t tavrix_encode_out_size(void);
TAVRIX_API size_t tavrix_decode_in_size(void);
TAVRIX_API size_t tavrix_decode_out_size(void);

/* ---- Streaming, pull style --------------------------------------------------------------- */

/* Reads up to `size` bytes into `buf`: returns the count, 0 at the end of the data, or a
 * negative number on failure (the call then ends with TAVRIX_ERROR_READ; keep the reason in
 * your `user` data). A short count is fine: the library asks again. Leave the bytes of `buf`
 * past the count as they are: compression reads straight into its window, where the bytes
 * after the data take part in the encoder's choices, so scratch written there would give a
 * stream other than the push and one-shot functions' (still a valid one). */
typedef ptrdiff_t (*tavrix_read_fn)(void* user, void* buf, size_t size);
/* Takes all `size` bytes: returns 0, or nonzero on failure (the call then ends with
 * TAVRIX_ERROR_WRITE and writes nothing more). */
typedef int (*tavrix_write_fn)(void* user, const void* data, size_t size);

/* Compresses everything `read` yields into one stream given to `write`. The reads ask for up
 * to 16 MiB at a time; a read of 0 ends the input (`read` is not called again). `stats` may
 * be NULL. */
TAVRIX_API tavrix_status tavrix_compress_stream(tavrix_read_fn read, void* read_user,
                                                tavrix_write_fn write, void* write_user,
                                                int threads, tavrix_stats* stats);

/* Decodes one stream from `read` onto `write`, with an output cap as tavrix_decoder_create.
 * The input is read in pieces of up to 64 KiB, so the call may read past the terminator (and
 * reads no more once it has it): stats->trailing_data tells whether what it read went on past
 * it, and stats->bytes_in is the stream's length all the same, so an input of known size
 * holds size - bytes_in bytes after the stream. To learn whether more follows when
 * trailing_data is 0, read on yourself. After a failure, what was decoded before it has been
 * written. `stats` may be NULL. */
TAVRIX_API tavrix_status tavrix_decompress_stream(tavrix_read_fn read, void* read_user,
                                                  tavrix_write_fn write, void* write_user,
                                                  uint64_t max_output, tavrix_stats* stats);

/* Told how far a pull-style call has come: `done` is the input bytes the codec has finished
 * with (compressing, the bytes coded, not those read ahead into the window; decompressing,
 * the stream bytes decoded), `out` the bytes given to the write function. Called on the
 * calling thread, from inside the call, once per block (of up to 524,288 items) as it is
 * coded or decoded, and once more when the stream's terminator is written or read: a call
 * that succeeds last reports all its input and every byte it wrote. */
typedef void (*tavrix_progress_fn)(void* user, uint64_t done, uint64_t out);

/* tavrix_compress_stream and tavrix_decompress_stream that also tell `progress` (with
 * `progress_user`) how far they have come; a NULL `progress` makes them the functions above.
 * For a progress display: the read function runs a whole window (16 MiB) ahead of the coding,
 * so counting what it reads shows the input read, not the work done. */
TAVRIX_API tavrix_status tavrix_compress_stream_progress(tavrix_read_fn read, void* read_user,
                                                         tavrix_write_fn write, void* write_user,
                                                         int threads, tavrix_progress_fn progress,
                                                         void* progress_user, tavrix_stats* stats);
TAVRIX_API tavrix_status tavrix_decompress_stream_progress(tavrix_read_fn read, void* read_user,
                                                           tavrix_write_fn write, void* write_user,
                                                           uint64_t max_output, tavrix_progress_fn progress,
                                                           void* progress_user, tavrix_stats* stats);

/* ---- One shot ---------------------------------------------------------------------------- */

/* The largest compressed size of `size` input bytes, or 0 when that does not fit a size_t.
 * Every code of the format is at most 15 bits and every item covers at least one byte, so no
 * byte costs more than 15 bits; to that come the header and terminator, the first block's
 * symbol order and, per block of up to 524,288 items, its length field, header, two
 * code-length tables and the bit stream's closing byte. */
TAVRIX_API size_t tavrix_compress_bound(size_t size);

/* Compresses src into dst (dst_capacity bytes; tavrix_compress_bound(src_size) always
 * suffices). On TAVRIX_OK *dst_size is the stream's length; TAVRIX_ERROR_OUTPUT_LIMIT when
 * it does not fit. */
TAVRIX_API tavrix_status tavrix_compress(const void* src, size_t src_size, void* dst,
                                         size_t dst_capacity, size_t* dst_size);

/* Decompresses one stream from src into dst. Bytes after the terminator are ignored.
 * TAVRIX_ERROR_OUTPUT_LIMIT when the data does not fit in dst_capacity; on any failure
 * *dst_size is still the count of bytes decoded into dst before it. */
TAVRIX_API tavrix_status tavrix_decompress(const void* src, size_t src_size, void* dst,
                                           size_t dst_capacity, size_t* dst_size);

/* tavrix_compress and tavrix_decompress on a context kept by the caller: each call resets the
 * context first (tavrix_encoder_reset, or tavrix_decoder_reset with dst_capacity as the limit),
 * so it may be in any state, and gives the same result as the functions above. A context
 * that is used for many inputs saves their allocations: worth it for many small ones. The
 * encoder's threads setting is its own. After a failed tavrix_compress_with the encoder
 * refuses tavrix_encode with the same status until it is reset (its stream would lack the
 * input the failed call did not take). */
TAVRIX_API tavrix_status tavrix_compress_with(tavrix_encoder* encoder, const void* src, size_t src_size,
                                              void* dst, size_t dst_capacity, size_t* dst_size);
TAVRIX_API tavrix_status tavrix_decompress_with(tavrix_decoder* decoder, const void* src, size_t src_size,
                                                void* dst, size_t dst_capacity, size_t* dst_size);

#ifdef __cplusplus
}
#endif

#endif /* TAVRIX_TAVRIX_H */
