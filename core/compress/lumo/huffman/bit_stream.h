// The block's bit stream: most significant bit first, zero-padded to a byte boundary with a
// whole zero byte when it already ends on one (docs/format.md, "Bit stream"). The block encoder
// writes it with BitWriter and the block decoder reads it with BitReader; both move 32-bit
// big-endian words, which is the same byte order as bit by bit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lumo/common/byte_order.h"

namespace lumo::huffman {

// Writes over a buffer known to be large enough. put() appends, flush() moves whole words out;
// the caller flushes at least every 32 bits put, so fewer than 32 bits wait between flushes
// (at most 56 right after a match's rank code and extra bits).
class BitWriter {
public:
    explicit BitWriter(std::uint8_t* out) : out_(out) {}

    // Appends the low n bits of value (n <= 32, and value below 2^n).
    void put(std::uint32_t value, unsigned n) {
        acc_ = (acc_ << n) | value;
        bits_ += n;
    }
    // Emits the oldest 32 bits as one big-endian word while 32 or more are held.
    void flush() {
        if (bits_ >= 32) {
            bits_ -= 32;
            store32_be(out_, static_cast<std::uint32_t>(acc_ >> bits_));
            out_ += 4;
        }
    }
    // Pads with 1 to 8 zero bits to a byte boundary and writes what is held; returns the end.
    std::uint8_t* finish() {
        const unsigned pad = 8 - bits_ % 8;
        acc_ <<= pad;
        bits_ += pad;
        while (bits_ > 0) {
            bits_ -= 8;
            *out_++ = static_cast<std::uint8_t>(acc_ >> bits_);
        }
        return out_;
    }

private:
    std::uint8_t* out_;
    std::uint64_t acc_ = 0;  // the low bits_ bits are pending, oldest highest
    unsigned bits_ = 0;
};

// Reads over exactly one block. refill() tops the buffer up by a 32-bit word whenever 32 or
// fewer bits are held, so after it at least 33 bits are there: enough for one code (at most
// MAX_CODE_BITS) and the up to 10 extra bits after it. Bytes past the end read as zeros; a
// well-formed block fetches up to 7 of them and their values never decide a symbol.
class BitReader {
public:
    BitReader(const std::uint8_t* data, std::size_t size, std::size_t pos)
        : data_(data), size_(size), pos_(pos) {}

    void refill() {
        if (bits_ <= 32) {
            std::uint32_t word;
            if (pos_ + 4 <= size_) [[likely]] {
                word = load32_be(data_ + pos_);
            } else {
                word = 0;
                for (std::size_t i = 0; i < 4; ++i) {
                    word = (word << 8) | (pos_ + i < size_ ? data_[pos_ + i] : 0u);
                }
            }
            pos_ += 4;
            buf_ |= std::uint64_t{word} << (32 - bits_);
            bits_ += 32;
        }
    }
    // The next n bits (0..32), first bit most significant. Two shifts, so n = 0 gives 0.
    std::uint32_t peek(unsigned n) const { return static_cast<std::uint32_t>((buf_ >> 1) >> (63 - n)); }
    void consume(unsigned n) {
        buf_ <<= n;
        bits_ -= n;
    }
    // The next byte to fetch: past every byte the reader has looked at (it may pass the size).
    std::size_t position() const { return pos_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_;        // next byte to fetch; may pass size_
    std::uint64_t buf_ = 0;  // the top bits_ bits are unread stream bits, the rest zero
    unsigned bits_ = 0;
};

}  // namespace lumo::huffman
