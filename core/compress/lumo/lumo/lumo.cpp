// The stream container (docs/format.md, "Stream"): the header, the length-prefixed block
// records and the terminator, and the drivers that pass the data through the window buffer.
// The decoder learns nothing about windows: it slides exactly when its position reaches the
// end of the data area, which is where every full window of the encoder ends.
#include "lumo/lumo/lumo.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "lumo/common/byte_order.h"
#include "lumo/common/utf8.h"
#include "lumo/lumo/stream_format.h"
#include "lumo/lz/lz.h"

namespace lumo {
namespace {

// Zero-filled buffers from calloc: the system hands out zero pages lazily, so the large block
// buffer costs memory only for the part a stream actually touches.
struct FreeDeleter {
    void operator()(std::uint8_t* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<std::uint8_t[], FreeDeleter>;

Buffer zeroed_buffer(std::size_t size) {
    auto* p = static_cast<std::uint8_t*>(std::calloc(size, 1));
    if (p == nullptr) throw std::bad_alloc();  // the front end reports it and ends the run
    return Buffer(p);
}

// Slides the window: the last HISTORY_SIZE bytes of the data area become the history.
// Positions from WINDOW_START on keep their bytes until the next fill overwrites them.
void slide_window(std::uint8_t* window) {
    std::memmove(window, window + lz::SLIDE_SHIFT, lz::HISTORY_SIZE);
}

}  // namespace

const char* describe(IoErrorKind kind) {
    switch (kind) {
        case IoErrorKind::InvalidData: return "invalid data";
        case IoErrorKind::UnexpectedEof: return "unexpected end of file";
        case IoErrorKind::NotFound: return "entity not found";
        case IoErrorKind::PermissionDenied: return "permission denied";
        case IoErrorKind::Other: return "other error";
    }
    return "other error";
}

std::string IoError::display() const { return message_ ? *message_ : std::string(describe(kind_)); }

IoResult<std::size_t> MemorySource::read(std::span<std::uint8_t> buf) {
    const std::size_t n = std::min(buf.size(), data_.size() - pos_);
    if (n > 0) std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
}

IoResult<void> MemorySource::read_exact(std::span<std::uint8_t> buf) {
    if (data_.size() - pos_ < buf.size()) {
        return unexpected(IoError(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
    }
    if (!buf.empty()) std::memcpy(buf.data(), data_.data() + pos_, buf.size());
    pos_ += buf.size();
    return {};
}

IoResult<void> VectorSink::write_all(std::span<const std::uint8_t> data) {
    out_.insert(out_.end(), data.begin(), data.end());
    return {};
}

IoResult<CodecStats> compress(ByteSource& source, ByteSink& sink, const lz::LzConfig& config) {
    const Buffer window = zeroed_buffer(lz::WINDOW_BUFFER_SIZE);
    const Buffer block = zeroed_buffer(lz::BLOCK_BUFFER_SIZE);
    const auto encoder = lz::LzEncoder::create();

    if (auto r = sink.write_all(STREAM_HEADER); !r) return unexpected(std::move(r.error()));
    CodecStats stats{0, STREAM_HEADER.size()};

    // A window is filled by reads until it is full or a read returns 0. After a full window
    // the data slides down to become history before the next fill. After a partial one the
    // source has already said that it has nothing more, so the next read goes to the (idle)
    // block buffer first: only if it brings bytes after all is the window slid, and they are
    // moved into place. That keeps the sequence of reads the same as with an eager slide,
    // while a stream that ends in a partial window, the usual case, skips a 16 MiB copy and
    // the rebase of every bucket.
    bool slide_pending = false;
    for (;;) {
        std::uint32_t filled = 0;
        if (slide_pending) {
            auto r = source.read({block.get(), lz::WINDOW_SIZE});
            if (!r) return unexpected(std::move(r.error()));
            if (r.value() == 0) break;
            slide_window(window.get());
            encoder->slide();
            slide_pending = false;
            filled = static_cast<std::uint32_t>(r.value());
            std::memcpy(window.get() + lz::WINDOW_START, block.get(), filled);
        }
        while (filled < lz::WINDOW_SIZE) {
            auto r = source.read({window.get() + lz::WINDOW_START + filled, lz::WINDOW_SIZE - filled});
            if (!r) return unexpected(std::move(r.error()));
            if (r.value() == 0) break;
            filled += static_cast<std::uint32_t>(r.value());
        }
        if (filled == 0) break;

        const std::uint32_t end = lz::WINDOW_START + filled;
        for (std::uint32_t start = lz::WINDOW_START; start < end;) {
            const auto [next, length] = encoder->encode_block(config, window.get(), end, block.get(), start);
            std::array<std::uint8_t, LENGTH_FIELD_BYTES> field;
            store32_le(field.data(), length);
            if (auto r = sink.write_all(field); !r) return unexpected(std::move(r.error()));
            if (auto r = sink.write_all({block.get(), length}); !r) return unexpected(std::move(r.error()));
            stats.compressed_bytes += LENGTH_FIELD_BYTES + std::uint64_t{length};
            start = next;
        }
        stats.uncompressed_bytes += filled;

        if (filled == lz::WINDOW_SIZE) {
            slide_window(window.get());
            encoder->slide();
        } else {
            slide_pending = true;
        }
    }

    const std::array<std::uint8_t, LENGTH_FIELD_BYTES> terminator{};
    if (auto r = sink.write_all(terminator); !r) return unexpected(std::move(r.error()));
    stats.compressed_bytes += LENGTH_FIELD_BYTES;
    return stats;
}

IoResult<CodecStats> decompress(ByteSource& source, ByteSink& sink) {
    const Buffer window = zeroed_buffer(lz::WINDOW_BUFFER_SIZE);
    const Buffer block = zeroed_buffer(lz::BLOCK_BUFFER_SIZE);
    const auto decoder = lz::LzDecoder::create();

    std::array<std::uint8_t, STREAM_HEADER.size()> header;
    if (auto r = source.read_exact(header); !r) return unexpected(std::move(r.error()));
    if (!is_valid_utf8({reinterpret_cast<const char*>(header.data()), header.size()})) {
        return unexpected(IoError(IoErrorKind::InvalidData, "invalid utf-8 version str"));
    }

    std::uint32_t pos = lz::WINDOW_START;
    std::uint64_t slides = 0;
    std::uint64_t compressed = STREAM_HEADER.size();
    for (;;) {
        std::array<std::uint8_t, LENGTH_FIELD_BYTES> field;
        if (auto r = source.read_exact(field); !r) return unexpected(std::move(r.error()));
        compressed += LENGTH_FIELD_BYTES;
        const std::uint32_t length = load32_le(field.data());
        if (length >= lz::BLOCK_BUFFER_SIZE) return unexpected(IoError(IoErrorKind::InvalidData));
        if (length == 0) break;

        if (auto r = source.read_exact({block.get(), length}); !r) return unexpected(std::move(r.error()));
        const auto decoded = decoder->decode_block({block.get(), length}, window.get(), pos);
        if (!decoded) return unexpected(IoError(IoErrorKind::InvalidData));
        if (auto r = sink.write_all({window.get() + pos, decoded->end - pos}); !r) {
            return unexpected(std::move(r.error()));
        }
        compressed += decoded->consumed;
        pos = decoded->end;

        if (pos == lz::DATA_END) {
            ++slides;
            slide_window(window.get());
            decoder->slide();
            pos = lz::WINDOW_START;
        }
    }
    return CodecStats{slides * lz::WINDOW_SIZE + pos - lz::WINDOW_START, compressed};
}

}  // namespace lumo
