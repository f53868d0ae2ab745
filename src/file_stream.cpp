// File source and file sink: 1 MiB buffers between the codec and the operating system.
#include "file_stream.h"

#include <algorithm>
#include <cstring>

namespace tavrix {
namespace {

// Large enough that the system calls cost nothing next to the codec, small enough to be
// a rounding error in the run's memory.
constexpr std::size_t BUFFER_SIZE = std::size_t{1} << 20;
// The sink's buffer starts this small and doubles up to BUFFER_SIZE as the output grows,
// and the source's is no larger than the file: a small file touches no more memory than
// it needs.
constexpr std::size_t FIRST_SINK_BUFFER = 4096;

lumo::IoError as_io_error(const platform::FileError& error) {
    return lumo::IoError(lumo::IoErrorKind::Other, error.message);
}

}  // namespace

void combine_with_password(std::span<std::uint8_t> data, PasswordBytes password, std::uint64_t position) {
    if (password.empty() || data.empty()) {
        return;
    }
    std::size_t k = static_cast<std::size_t>(position % password.size());
    for (std::uint8_t& byte : data) {
        byte ^= password[k];
        if (++k == password.size()) {
            k = 0;
        }
    }
}

// ---- source ----------------------------------------------------------------------------

FileSource::FileSource(platform::InputFile& file, PasswordBytes password) : file_(file), password_(password) {}

bool FileSource::fill() {
    if (begin_ < end_ || at_end_) {
        return true;
    }
    if (buffer_.empty()) {
        // One byte more than a known size, so that the read that finds the end needs no
        // second buffer's worth.
        const std::optional<std::uint64_t> size = file_.size();
        buffer_.resize(size && *size < BUFFER_SIZE ? static_cast<std::size_t>(*size) + 1 : BUFFER_SIZE);
    }
    auto n = file_.read(buffer_);
    if (!n) {
        error_ = std::move(n).error();
        return false;
    }
    begin_ = 0;
    end_ = n.value();
    at_end_ = end_ == 0;
    return true;
}

// Copies buffered bytes into `buf`; returns the count.
std::size_t FileSource::take(std::span<std::uint8_t> buf) {
    const std::size_t n = std::min(buf.size(), end_ - begin_);
    if (n > 0) {
        std::memcpy(buf.data(), buffer_.data() + begin_, n);
        begin_ += n;
    }
    return n;
}

bool FileSource::has_more() {
    if (begin_ < end_) {
        return true;
    }
    return !at_end_ && file_.ready_to_read() && fill() && begin_ < end_;
}

lumo::IoError FileSource::file_failed() const {
    return as_io_error(*error_);
}

lumo::IoResult<std::size_t> FileSource::read(std::span<std::uint8_t> buf) {
    if (progress_ != nullptr) {
        progress_->tick();
    }
    if (buf.empty()) {
        return std::size_t{0};
    }
    std::size_t n = 0;
    if (begin_ < end_) {
        n = take(buf);
    } else if (!at_end_ && buf.size() >= BUFFER_SIZE) {
        // A large request (compress asks for whole windows) goes straight into the caller's
        // buffer, without a copy.
        auto got = file_.read(buf);
        if (!got) {
            error_ = std::move(got).error();
            return lumo::unexpected(file_failed());
        }
        n = got.value();
        at_end_ = n == 0;
    } else {
        if (!fill()) {
            return lumo::unexpected(file_failed());
        }
        n = take(buf);
    }
    combine_with_password(buf.first(n), password_, position_);
    position_ += n;
    return n;
}

lumo::IoResult<void> FileSource::read_exact(std::span<std::uint8_t> buf) {
    if (progress_ != nullptr) {
        progress_->tick();
    }
    // Buffered bytes first, then the file: the rest of a large block record is read
    // straight into the caller's buffer, so a length field that promises far more than the
    // file holds costs no more memory than the bytes that are really there.
    std::size_t filled = take(buf);
    while (filled < buf.size() && !at_end_) {
        const std::span<std::uint8_t> rest = buf.subspan(filled);
        if (rest.size() >= BUFFER_SIZE) {
            auto got = file_.read(rest);
            if (!got) {
                error_ = std::move(got).error();
                return lumo::unexpected(file_failed());
            }
            filled += got.value();
            at_end_ = got.value() == 0;
        } else {
            if (!fill()) {
                return lumo::unexpected(file_failed());
            }
            filled += take(rest);
        }
    }
    if (filled < buf.size()) {
        // The decoder gives up at this error, so the bytes taken stay taken: there is no
        // later read that they could be owed to.
        position_ += filled;
        return lumo::unexpected(lumo::IoError(lumo::IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
    }
    combine_with_password(buf, password_, position_);
    position_ += buf.size();
    return {};
}

// ---- sink ------------------------------------------------------------------------------

FileSink::FileSink(platform::OutputFile& file, PasswordBytes password) : file_(file), password_(password) {}

lumo::IoResult<void> FileSink::write_all(std::span<const std::uint8_t> data) {
    if (progress_ != nullptr) {
        progress_->tick();
    }
    if (buffer_.empty() && !data.empty()) {
        buffer_.resize(FIRST_SINK_BUFFER);
    }
    while (!data.empty()) {
        const std::size_t n = std::min(data.size(), buffer_.size() - used_);
        std::memcpy(buffer_.data() + used_, data.data(), n);
        combine_with_password({buffer_.data() + used_, n}, password_, position_);
        used_ += n;
        position_ += n;
        data = data.subspan(n);
        if (used_ == buffer_.size()) {
            if (buffer_.size() < BUFFER_SIZE) {
                buffer_.resize(buffer_.size() * 2);
            } else if (auto r = flush(); !r) {
                return lumo::unexpected(as_io_error(r.error()));
            }
        }
    }
    return {};
}

lumo::Result<void, platform::FileError> FileSink::flush() {
    if (error_) {
        return lumo::unexpected(*error_);
    }
    if (used_ == 0) {
        return {};
    }
    auto r = file_.write({buffer_.data(), used_});
    if (!r) {
        error_ = r.error();
        return lumo::unexpected(r.error());
    }
    used_ = 0;
    return {};
}

}  // namespace tavrix
