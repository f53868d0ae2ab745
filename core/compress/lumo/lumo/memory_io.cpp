// The in-memory source and sink: what the tests, the fuzzers and the benchmark pass to the
// pull drivers.
#include "lumo/lumo/memory_io.h"

#include <algorithm>
#include <cstring>

namespace lumo {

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

}  // namespace lumo
