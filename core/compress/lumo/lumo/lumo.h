// The stream container's pull drivers, compress and decompress, over a source and a sink: the
// codec's internal interface, which the library's C functions (include/tavrix/tavrix.h, in
// c_api.cpp), the tests, the fuzzers and the benchmark call. Programs use the C interface.
#pragma once

#include <cstdint>
#include <functional>

#include "lumo/lumo/byte_io.h"
#include "lumo/lumo/encoder_threads.h"
#include "lumo/lumo/errors.h"
#include "lumo/lumo/memory_io.h"
#include "lumo/lz/lz_config.h"

namespace lumo {

struct CodecStats {
    std::uint64_t uncompressed_bytes = 0;
    std::uint64_t compressed_bytes = 0;
    bool operator==(const CodecStats&) const = default;
};

// Compresses everything `source` yields into one stream on `sink`, with the encoder's threads
// as `threads` says (the same stream either way). Fails only with the source's or the sink's
// own errors.
IoResult<CodecStats> compress(ByteSource& source, ByteSink& sink, const lz::LzConfig& config,
                              EncoderThreads threads = EncoderThreads::Auto);

class StreamEncoder;
class StreamDecoder;

// Told, as the work moves on, the input bytes the codec has finished with (coded, or decoded)
// and the bytes written to the sink. Empty: nobody is told.
using ProgressFn = std::function<void(std::uint64_t done, std::uint64_t out)>;

// The same on an encoder that the caller keeps from stream to stream: fresh or reset
// (StreamEncoder::reset, which also sets the configuration), it writes the same stream.
IoResult<CodecStats> compress(StreamEncoder& encoder, ByteSource& source, ByteSink& sink,
                              const ProgressFn& progress = {});

// Decodes one stream from `source` onto `sink`. Fails with the source's error when
// the stream is cut short, "invalid utf-8 version str" for a bad header, and a bare
// InvalidData error for a malformed length field or block. Bytes already written to
// the sink stay there.
IoResult<CodecStats> decompress(ByteSource& source, ByteSink& sink);
// The same, refusing a stream that decodes to more than `output_limit` bytes: the bytes up to
// the limit reach the sink, then it fails with kind OutputLimit.
IoResult<CodecStats> decompress(ByteSource& source, ByteSink& sink, std::uint64_t output_limit);
// The same on a decoder that the caller keeps from stream to stream, fresh or reset
// (StreamDecoder::reset, which also sets the output limit).
IoResult<CodecStats> decompress(StreamDecoder& decoder, ByteSource& source, ByteSink& sink,
                                const ProgressFn& progress = {});

}  // namespace lumo
