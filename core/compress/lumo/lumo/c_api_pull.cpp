// The library's pull functions (include/tavrix/tavrix.h): the container's pull drivers
// (lumo.h) over the caller's read and write functions.
#include "tavrix/tavrix.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <memory>

#include "lumo/lumo/c_api_support.h"
#include "lumo/lumo/lumo.h"
#include "lumo/lumo/stream_decoder.h"
#include "lumo/lumo/stream_encoder.h"
#include "lumo/lumo/stream_format.h"
#include "lumo/lz/lz_config.h"

namespace {

using lumo::c_api::fill_stats;
using lumo::c_api::guarded;
using lumo::c_api::threads_of;

// The caller's read function as the codec's source. compress reads straight into the window;
// decompress asks for exact field sizes, which come out of a buffer of READ_AHEAD bytes so that
// a read function without a buffer of its own is not called for every 4-byte length field.
class CallbackSource final : public lumo::ByteSource {
public:
    static constexpr std::size_t READ_AHEAD = lumo::c_api::DECODE_IN_SIZE;

    CallbackSource(tavrix_read_fn fn, void* user) : fn_(fn), user_(user) {}

    lumo::IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
        if (begin_ < end_) return take(buf);
        return raw_read(buf);
    }

    lumo::IoResult<void> read_exact(std::span<std::uint8_t> buf) override {
        std::size_t done = take(buf);
        while (done < buf.size()) {
            const std::span<std::uint8_t> rest = buf.subspan(done);
            if (rest.size() >= READ_AHEAD) {
                auto r = raw_read(rest);
                if (!r) return lumo::unexpected(std::move(r.error()));
                if (r.value() == 0) return end_of_data();
                done += r.value();
                continue;
            }
            // Allocated on first use and never cleared: only the bytes a read put there are taken.
            if (!ahead_) ahead_ = std::make_unique_for_overwrite<std::uint8_t[]>(READ_AHEAD);
            auto r = raw_read({ahead_.get(), READ_AHEAD});
            end_ = r ? r.value() : 0;
            begin_ = 0;
            if (!r) return lumo::unexpected(std::move(r.error()));
            if (r.value() == 0) return end_of_data();
            done += take(rest);
        }
        return {};
    }

    bool failed() const { return failed_; }
    std::uint64_t bytes() const { return bytes_; }  // every byte the read function gave
    // The bytes handed on to the codec: those given less those still in the read-ahead.
    std::uint64_t taken() const { return bytes_ - (end_ - begin_); }
    bool read_ahead() const { return begin_ < end_; }

private:
    std::size_t take(std::span<std::uint8_t> buf) {
        const std::size_t n = std::min(buf.size(), end_ - begin_);
        if (n > 0) std::memcpy(buf.data(), ahead_.get() + begin_, n);
        begin_ += n;
        return n;
    }

    // A read of 0 ends the input for good: the read function is not called again, so what a
    // terminal or a socket might still deliver after its end of data is left where it is.
    lumo::IoResult<std::size_t> raw_read(std::span<std::uint8_t> buf) {
        if (ended_) return std::size_t{0};
        const std::ptrdiff_t got = fn_(user_, buf.data(), buf.size());
        if (got < 0 || static_cast<std::size_t>(got) > buf.size()) {
            failed_ = true;
            return lumo::unexpected(lumo::IoError(lumo::IoErrorKind::Other, "read failed"));
        }
        if (got == 0 && !buf.empty()) ended_ = true;
        bytes_ += static_cast<std::size_t>(got);
        return static_cast<std::size_t>(got);
    }

    static lumo::IoResult<void> end_of_data() {
        return lumo::unexpected(lumo::IoError(lumo::IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
    }

    tavrix_read_fn fn_;
    void* user_;
    std::unique_ptr<std::uint8_t[]> ahead_;  // the read-ahead: bytes [begin_, end_) are still to take
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool failed_ = false;
    bool ended_ = false;  // the read function returned 0
    std::uint64_t bytes_ = 0;
};

class CallbackSink final : public lumo::ByteSink {
public:
    CallbackSink(tavrix_write_fn fn, void* user) : fn_(fn), user_(user) {}

    lumo::IoResult<void> write_all(std::span<const std::uint8_t> data) override {
        if (data.empty()) return {};
        if (fn_(user_, data.data(), data.size()) != 0) {
            failed_ = true;
            return lumo::unexpected(lumo::IoError(lumo::IoErrorKind::Other, "write failed"));
        }
        bytes_ += data.size();
        return {};
    }

    bool failed() const { return failed_; }
    std::uint64_t bytes() const { return bytes_; }

private:
    tavrix_write_fn fn_;
    void* user_;
    bool failed_ = false;
    std::uint64_t bytes_ = 0;
};

tavrix_status status_of(const lumo::IoError& error, const CallbackSource& source, const CallbackSink& sink) {
    if (source.failed()) return TAVRIX_ERROR_READ;
    if (sink.failed()) return TAVRIX_ERROR_WRITE;
    switch (error.kind()) {
        case lumo::IoErrorKind::UnexpectedEof: return TAVRIX_ERROR_UNEXPECTED_END;
        case lumo::IoErrorKind::OutputLimit: return TAVRIX_ERROR_OUTPUT_LIMIT;
        case lumo::IoErrorKind::InvalidData:
            return error.message() && *error.message() == lumo::INVALID_HEADER_TEXT ? TAVRIX_ERROR_INVALID_HEADER
                                                                                    : TAVRIX_ERROR_INVALID_DATA;
        default: return TAVRIX_ERROR_INVALID_DATA;
    }
}

// The caller's progress function as the drivers' hook; none for a NULL one.
lumo::ProgressFn progress_of(tavrix_progress_fn fn, void* user) {
    if (fn == nullptr) return {};
    return [fn, user](std::uint64_t done, std::uint64_t out) { fn(user, done, out); };
}

}  // namespace

extern "C" {

tavrix_status tavrix_compress_stream(tavrix_read_fn read, void* read_user, tavrix_write_fn write, void* write_user,
                                     int threads, tavrix_stats* stats) {
    return tavrix_compress_stream_progress(read, read_user, write, write_user, threads, nullptr, nullptr, stats);
}

tavrix_status tavrix_compress_stream_progress(tavrix_read_fn read, void* read_user, tavrix_write_fn write,
                                              void* write_user, int threads, tavrix_progress_fn progress,
                                              void* progress_user, tavrix_stats* stats) {
    fill_stats(stats, 0, 0, false);
    const auto mode = threads_of(threads);
    if (read == nullptr || write == nullptr || !mode) return TAVRIX_ERROR_BAD_ARGUMENT;
    CallbackSource source(read, read_user);
    CallbackSink sink(write, write_user);
    const tavrix_status s = guarded([&] {
        lumo::StreamEncoder encoder(lumo::lz::DEFAULT_LZ_CONFIG, *mode);
        const auto r = lumo::compress(encoder, source, sink, progress_of(progress, progress_user));
        return r ? TAVRIX_OK : status_of(r.error(), source, sink);
    });
    fill_stats(stats, source.bytes(), sink.bytes(), false);
    return s;
}

tavrix_status tavrix_decompress_stream(tavrix_read_fn read, void* read_user, tavrix_write_fn write,
                                       void* write_user, uint64_t max_output, tavrix_stats* stats) {
    return tavrix_decompress_stream_progress(read, read_user, write, write_user, max_output, nullptr, nullptr, stats);
}

tavrix_status tavrix_decompress_stream_progress(tavrix_read_fn read, void* read_user, tavrix_write_fn write,
                                                void* write_user, uint64_t max_output, tavrix_progress_fn progress,
                                                void* progress_user, tavrix_stats* stats) {
    fill_stats(stats, 0, 0, false);
    if (read == nullptr || write == nullptr) return TAVRIX_ERROR_BAD_ARGUMENT;
    CallbackSource source(read, read_user);
    CallbackSink sink(write, write_user);
    const tavrix_status s = guarded([&] {
        lumo::StreamDecoder decoder(max_output);
        const auto r = lumo::decompress(decoder, source, sink, progress_of(progress, progress_user));
        return r ? TAVRIX_OK : status_of(r.error(), source, sink);
    });
    // Not read beyond: what the read-ahead met after the terminator. A source that has
    // nothing more yet (a pipe kept open) is not waited for to look further.
    fill_stats(stats, source.taken(), sink.bytes(), s == TAVRIX_OK && source.read_ahead());
    return s;
}

}  // extern "C"
