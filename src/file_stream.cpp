// File source and file sink between the library and the operating system.
#include "file_stream.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tavrix {
namespace {

// The sink writes whole buffers of this size: large enough that the system calls cost
// nothing next to the codec, small enough to be a rounding error in the run's memory. Its
// buffer starts at FIRST_SINK_BUFFER and doubles as the output grows, so a small file
// touches no more memory than it needs.
constexpr std::size_t BUFFER_SIZE = std::size_t{1} << 20;
constexpr std::size_t FIRST_SINK_BUFFER = 4096;
// Without a password, a piece of at least this size (a decoded block, a block record) is
// written straight from the codec's memory once the buffer before it is out: copying it through
// the buffer would only cost a copy of the whole output and the first touch of the buffer.
constexpr std::size_t DIRECT_WRITE = std::size_t{64} << 10;

// What the library's read and write functions return on failure.
constexpr std::ptrdiff_t READ_FAILED = -1;
constexpr int WRITE_FAILED = 1;

}  // namespace

// ---- source ----------------------------------------------------------------------------

FileSource::FileSource(platform::InputFile& file, PasswordBytes password) : file_(file), password_(password) {}

Result<std::size_t, platform::FileError> FileSource::read(std::span<std::uint8_t> buf) {
    if (progress_ != nullptr) {
        progress_->tick();
    }
    if (buf.empty()) {
        return std::size_t{0};
    }
    auto got = file_.read(buf);
    if (!got) {
        error_ = got.error();
        return got;
    }
    at_end_ = got.value() == 0;
    if (head_.size() < KEPT) {
        const std::size_t n = std::min(KEPT - head_.size(), got.value());
        head_.insert(head_.end(), buf.data(), buf.data() + n);
    }
    combine_with_password(buf.first(got.value()), password_, position_);
    position_ += got.value();
    return got;
}

void FileSource::read_on(std::size_t count) {
    while (extra_.size() < count && !at_end_ && file_.ready_to_read()) {
        const std::size_t had = extra_.size();
        extra_.resize(count);
        const auto got = file_.read({extra_.data() + had, count - had});
        extra_.resize(had + (got ? got.value() : 0));
        if (!got || got.value() == 0) {
            at_end_ = true;  // a failure too: nothing more is asked of the file
        }
    }
}

bool FileSource::has_more() {
    read_on(1);
    return !extra_.empty();
}

std::vector<std::uint8_t> FileSource::bytes_at(std::uint64_t offset, std::size_t count) {
    std::vector<std::uint8_t> bytes;
    std::uint64_t at = offset;
    for (; bytes.size() < count && at < head_.size(); ++at) {
        bytes.push_back(head_[static_cast<std::size_t>(at)]);
    }
    if (bytes.size() == count || at < position_) {
        return bytes;  // all there, or a gap of bytes handed out but not kept
    }
    const std::size_t skip = static_cast<std::size_t>(at - position_);
    read_on(skip + (count - bytes.size()));
    for (std::size_t i = skip; i < extra_.size() && bytes.size() < count; ++i) {
        bytes.push_back(extra_[i]);
    }
    return bytes;
}

std::ptrdiff_t FileSource::read_fn(void* user, void* buf, std::size_t size) {
    auto& source = *static_cast<FileSource*>(user);
    try {
        const auto got = source.read({static_cast<std::uint8_t*>(buf), size});
        return got ? static_cast<std::ptrdiff_t>(got.value()) : READ_FAILED;
    } catch (const std::bad_alloc&) {
        source.out_of_memory_ = true;
        return READ_FAILED;
    }
}

// ---- sink ------------------------------------------------------------------------------

FileSink::FileSink(platform::OutputFile& file, PasswordBytes password) : file_(file), password_(password) {}

Result<void, platform::FileError> FileSink::write_all(std::span<const std::uint8_t> data) {
    if (progress_ != nullptr) {
        progress_->tick();
    }
    if (password_.empty() && data.size() >= DIRECT_WRITE) {
        if (auto r = flush(); !r) {
            return r;
        }
        auto r = file_.write(data);
        if (!r) {
            error_ = r.error();
            return r;
        }
        position_ += data.size();
        return {};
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
                return r;
            }
        }
    }
    return {};
}

Result<void, platform::FileError> FileSink::flush() {
    if (error_) {
        return unexpected(*error_);
    }
    if (used_ == 0) {
        return {};
    }
    auto r = file_.write({buffer_.data(), used_});
    if (!r) {
        error_ = r.error();
        return r;
    }
    used_ = 0;
    return {};
}

int FileSink::write_fn(void* user, const void* data, std::size_t size) {
    auto& sink = *static_cast<FileSink*>(user);
    try {
        return sink.write_all({static_cast<const std::uint8_t*>(data), size}) ? 0 : WRITE_FAILED;
    } catch (const std::bad_alloc&) {
        sink.out_of_memory_ = true;
        return WRITE_FAILED;
    }
}

}  // namespace tavrix
