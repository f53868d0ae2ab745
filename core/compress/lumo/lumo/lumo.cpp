// The stream container (docs/format.md, "Stream"): the header, the length-prefixed block
// records and the terminator, and the drivers that pass the data through the window buffer.
// The decoder learns nothing about windows: it slides exactly when its position reaches the
// end of the data area, which is where every full window of the encoder ends.
#include "lumo/lumo/lumo.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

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

// Writes the parsed blocks of a stream to the sink, in block order: the write phase (ranking,
// Huffman codes, bit stream) and the block's record, its length field and its data. A block
// can be written on a second thread while the caller parses the next one: the write phase reads
// only the parsed record and the rank tables, and the parse neither reads nor changes the rank
// tables, nor does a window slide (the window bytes, buckets and chains). Two slots, each a
// parsed record and a block buffer, alternate: the caller parses into one while the other is
// being written. One write runs at a time and each waits for the one before, so the sink sees
// the same calls in the same order either way, and none after a failed one.
class BlockWriter {
public:
    BlockWriter(ByteSink& sink, lz::SymbolRanks& symbol_ranks)
        : sink_(sink), symbol_ranks_(symbol_ranks) {}
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;
    ~BlockWriter() {
        if (thread_.joinable()) thread_.join();  // only when the caller leaves by an exception
    }

    // The slot to parse into next; no write is using it. Created on first use: a stream that is
    // never written in the background needs only one.
    lz::ParsedBlock& parsed() { return slot().parsed; }
    std::uint8_t* block() { return slot().block.get(); }

    // Writes the block parsed into parsed(): on the second thread when `background`, else
    // here. Waits for the write before first and fails with its error, if it had one.
    IoResult<void> write(bool background) {
        if (auto r = wait(); !r) return r;
        Slot& s = slot();
        next_ ^= 1;
        if (background) {
            try {
                thread_ = std::thread([this, &s] { run(s); });
                return {};
            } catch (const std::system_error&) {
                // No thread to be had: write here.
            }
        }
        run(s);
        return finish();
    }

    // Waits for the write in flight, if any, and returns its outcome; an exception thrown
    // there (std::bad_alloc) is thrown again here, on the caller's thread.
    IoResult<void> wait() {
        if (thread_.joinable()) thread_.join();
        return finish();
    }

    std::uint64_t bytes_written() const { return bytes_written_; }  // of finished writes

private:
    struct Slot {
        lz::ParsedBlock parsed;
        Buffer block = zeroed_buffer(lz::BLOCK_BUFFER_SIZE);
    };

    Slot& slot() {
        if (!slots_[next_]) slots_[next_] = std::make_unique<Slot>();
        return *slots_[next_];
    }

    void run(Slot& s) noexcept {
        try {
            const std::uint32_t length = lz::write_block(s.parsed, symbol_ranks_, s.block.get());
            std::array<std::uint8_t, LENGTH_FIELD_BYTES> field;
            store32_le(field.data(), length);
            if (auto r = sink_.write_all(field); !r) {
                error_ = std::move(r.error());
                return;
            }
            if (auto r = sink_.write_all({s.block.get(), length}); !r) {
                error_ = std::move(r.error());
                return;
            }
            bytes_written_ += LENGTH_FIELD_BYTES + std::uint64_t{length};
        } catch (...) {
            exception_ = std::current_exception();
        }
    }

    IoResult<void> finish() {
        if (exception_) std::rethrow_exception(std::exchange(exception_, nullptr));
        if (error_) {
            IoError e = std::move(*error_);
            error_.reset();
            return unexpected(std::move(e));
        }
        return {};
    }

    ByteSink& sink_;
    lz::SymbolRanks& symbol_ranks_;
    std::array<std::unique_ptr<Slot>, 2> slots_;
    unsigned next_ = 0;
    std::thread thread_;
    // Set by a write, read by the caller only after it has joined that write's thread.
    std::optional<IoError> error_;
    std::exception_ptr exception_;
    std::uint64_t bytes_written_ = 0;
};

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
    return compress(source, sink, config, EncoderThreads::Auto);
}

IoResult<CodecStats> compress(ByteSource& source, ByteSink& sink, const lz::LzConfig& config,
                              EncoderThreads threads) {
    const Buffer window = zeroed_buffer(lz::WINDOW_BUFFER_SIZE);
    const auto encoder = lz::LzEncoder::create();
    const bool two_threads = threads == EncoderThreads::Two ||
                             (threads == EncoderThreads::Auto && std::thread::hardware_concurrency() > 1);

    if (auto r = sink.write_all(STREAM_HEADER); !r) return unexpected(std::move(r.error()));
    BlockWriter writer(sink, encoder->symbol_ranks);
    std::uint64_t uncompressed = 0;
    // Source reads stay on this thread. A failed read ends the run once the blocks parsed
    // before it are written, as they were before the read with a single thread; a failed
    // write among them comes first.
    const auto read_failed = [&writer](IoError error) -> IoResult<CodecStats> {
        if (auto r = writer.wait(); !r) return unexpected(std::move(r.error()));
        return unexpected(std::move(error));
    };

    // A window is filled by reads until it is full or a read returns 0. After a full window
    // the data slides down to become history before the next fill. After a partial one the
    // source has already said that it has nothing more, so the next read goes to an idle
    // block buffer first: only if it brings bytes after all is the window slid, and they are
    // moved into place. That keeps the sequence of reads the same as with an eager slide,
    // while a stream that ends in a partial window, the usual case, skips a 16 MiB copy and
    // the rebase of every bucket.
    bool slide_pending = false;
    for (;;) {
        std::uint32_t filled = 0;
        if (slide_pending) {
            std::uint8_t* spare = writer.block();
            auto r = source.read({spare, lz::WINDOW_SIZE});
            if (!r) return read_failed(std::move(r.error()));
            if (r.value() == 0) break;
            slide_window(window.get());
            encoder->slide();
            slide_pending = false;
            filled = static_cast<std::uint32_t>(r.value());
            std::memcpy(window.get() + lz::WINDOW_START, spare, filled);
        }
        while (filled < lz::WINDOW_SIZE) {
            auto r = source.read({window.get() + lz::WINDOW_START + filled, lz::WINDOW_SIZE - filled});
            if (!r) return read_failed(std::move(r.error()));
            if (r.value() == 0) break;
            filled += static_cast<std::uint32_t>(r.value());
        }
        if (filled == 0) break;

        const std::uint32_t end = lz::WINDOW_START + filled;
        for (std::uint32_t start = lz::WINDOW_START; start < end;) {
            lz::ParsedBlock& parsed = writer.parsed();
            encoder->parse_block(config, window.get(), end, start, parsed);
            start = parsed.end;
            // Written behind the next parse when one follows: in this window, or, after a
            // full window, most likely in the next. The last block is written here.
            const bool more = start < end || filled == lz::WINDOW_SIZE;
            if (auto r = writer.write(two_threads && more); !r) return unexpected(std::move(r.error()));
        }
        uncompressed += filled;

        if (filled == lz::WINDOW_SIZE) {
            slide_window(window.get());
            encoder->slide();
        } else {
            slide_pending = true;
        }
    }
    if (auto r = writer.wait(); !r) return unexpected(std::move(r.error()));

    const std::array<std::uint8_t, LENGTH_FIELD_BYTES> terminator{};
    if (auto r = sink.write_all(terminator); !r) return unexpected(std::move(r.error()));
    return CodecStats{uncompressed, STREAM_HEADER.size() + writer.bytes_written() + LENGTH_FIELD_BYTES};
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
