// A codec source that reads in pieces of a chosen size and fails at a chosen point.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lumo/lumo/lumo.h"

namespace tavrix_test {

// Hands out `data` at most `step` bytes per read. Once `fail_after` bytes are out, every read
// fails with kind Other and the text "disk on fire"; a read stops at that point, so exactly
// that many bytes reach the codec first. read_exact is not served: compress never calls it.
class ScriptedSource final : public lumo::ByteSource {
public:
    ScriptedSource(const std::vector<std::uint8_t>& data, std::size_t step, std::size_t fail_after)
        : data_(data), step_(step), fail_after_(fail_after) {}

    lumo::IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
        if (pos_ >= fail_after_) {
            return lumo::unexpected(lumo::IoError(lumo::IoErrorKind::Other, "disk on fire"));
        }
        const std::size_t n = std::min({buf.size(), step_, data_.size() - pos_, fail_after_ - pos_});
        std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), n, buf.begin());
        pos_ += n;
        return n;
    }

    lumo::IoResult<void> read_exact(std::span<std::uint8_t>) override {
        return lumo::unexpected(lumo::IoError(lumo::IoErrorKind::Other, "not used by compress"));
    }

private:
    const std::vector<std::uint8_t>& data_;
    std::size_t step_;
    std::size_t fail_after_;
    std::size_t pos_ = 0;
};

}  // namespace tavrix_test
