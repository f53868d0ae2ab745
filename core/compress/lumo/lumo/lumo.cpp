// The stream container's pull drivers: loops that feed the encoder and decoder state machines
// (stream_encoder.h, stream_decoder.h) from a source and hand what they offer to a sink.
#include "lumo/lumo/lumo.h"

#include <utility>

#include "lumo/lumo/stream_decoder.h"
#include "lumo/lumo/stream_encoder.h"
#include "lumo/lumo/stream_format.h"

namespace lumo {

IoResult<CodecStats> compress(ByteSource& source, ByteSink& sink, const lz::LzConfig& config,
                              EncoderThreads threads) {
    StreamEncoder encoder(config, threads);
    return compress(encoder, source, sink);
}

IoResult<CodecStats> compress(StreamEncoder& encoder, ByteSource& source, ByteSink& sink, const ProgressFn& progress) {
    std::uint64_t told = 0;
    const auto tell = [&] {
        if (progress && encoder.bytes_coded() != told) {
            told = encoder.bytes_coded();
            progress(told, encoder.bytes_out());
        }
    };
    const auto drain = [&]() -> IoResult<void> {
        for (auto out = encoder.output(); !out.empty(); out = encoder.output()) {
            if (auto r = sink.write_all(out); !r) return r;
            encoder.consume(out.size());
        }
        return {};
    };
    for (;;) {
        if (auto r = drain(); !r) return unexpected(std::move(r.error()));
        if (encoder.done()) {
            // The reports above come as each block is coded, before its record is written:
            // one more, once the terminator is out, gives the whole count, as decoding does.
            if (progress) progress(encoder.bytes_coded(), encoder.bytes_out());
            break;
        }
        if (encoder.advance()) {
            tell();
            continue;
        }
        // A window is filled by reads until it is full or a read returns 0. A 0 ends the input
        // for good: the source is not read again, since data after a partial window could only
        // be coded after a slide that a decoder, sliding only after full windows, never makes.
        auto r = source.read(encoder.input_room());
        if (!r) {
            // Source reads stay on this thread. A failed read ends the run once the blocks
            // parsed before it are written, as they were before the read with a single
            // thread; a failed write among them comes first.
            encoder.settle();
            if (auto w = drain(); !w) return unexpected(std::move(w.error()));
            return unexpected(std::move(r.error()));
        }
        if (r.value() > 0) {
            encoder.commit(r.value());
        } else {
            encoder.finish();
        }
    }
    return CodecStats{encoder.bytes_in(), encoder.bytes_out()};
}

IoResult<CodecStats> decompress(ByteSource& source, ByteSink& sink) {
    return decompress(source, sink, NO_OUTPUT_LIMIT);
}

IoResult<CodecStats> decompress(ByteSource& source, ByteSink& sink, std::uint64_t output_limit) {
    StreamDecoder decoder(output_limit);
    return decompress(decoder, source, sink);
}

IoResult<CodecStats> decompress(StreamDecoder& decoder, ByteSource& source, ByteSink& sink,
                                const ProgressFn& progress) {
    std::uint64_t written = 0;
    for (;;) {
        if (decoder.output_ready()) {
            // One write per block, also of no bytes.
            const auto out = decoder.output();
            if (auto r = sink.write_all(out); !r) return unexpected(std::move(r.error()));
            decoder.consume(out.size());
            written += out.size();
            // A block is decoded once its last byte is in, so bytes_in is what is done.
            if (progress) progress(decoder.bytes_in(), written);
            continue;
        }
        switch (decoder.error()) {
            case StreamError::None: break;
            case StreamError::InvalidHeader:
                return unexpected(IoError(IoErrorKind::InvalidData, INVALID_HEADER_TEXT));
            case StreamError::InvalidData: return unexpected(IoError(IoErrorKind::InvalidData));
            case StreamError::OutputLimit: return unexpected(IoError(IoErrorKind::OutputLimit));
        }
        if (decoder.done()) {
            if (progress) progress(decoder.bytes_in(), written);  // the terminator too
            break;
        }
        const auto room = decoder.input_room();
        if (auto r = source.read_exact(room); !r) return unexpected(std::move(r.error()));
        decoder.commit(room.size());
    }
    return CodecStats{decoder.bytes_out(), decoder.compressed_bytes()};
}

}  // namespace lumo
