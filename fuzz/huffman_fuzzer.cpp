// Fuzz harness: the Huffman decoder alone, on arbitrary code-length tables and bit streams.
//
// Input: two bytes that choose the alphabet size n (1 + their little-endian value mod 65535),
// then a code-length table of ceil(n/2) bytes as a block stores it, then bits. The harness
// builds a decoder from the table, checks its verdict and both levels of its lookup table
// against a plain reimplementation, decodes the trailing bits with the block decoder's bit reader, and finally
// codes a symbol sequence drawn from them with the canonical codes and the block encoder's bit
// writer and requires the decoder to read it back.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <span>
#include <vector>

#include "lumo/huffman/bit_stream.h"
#include "lumo/huffman/huffman.h"

namespace {

namespace hf = lumo::huffman;

constexpr std::size_t SIZE_BYTES = 2;
constexpr std::size_t MAX_ROUND_TRIP_SYMBOLS = 4096;

[[noreturn]] void fail(const char* what) {
    std::cerr << "huffman harness: " << what << "\n";
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < SIZE_BYTES) return 0;
    const std::vector<std::uint8_t> copy(data, data + size);  // exact size
    const std::span<const std::uint8_t> input(copy);
    const std::size_t n = 1 + (input[0] | (std::size_t{input[1]} << 8)) % 65535;
    const std::size_t table_bytes = (n + 1) / 2;

    std::size_t pos = SIZE_BYTES;
    hf::HuffmanError why{};
    const auto decoder = hf::HuffmanDecoder::build(n, input, pos, &why);

    // The verdict, worked out here from first principles.
    if (size - SIZE_BYTES < table_bytes) {
        if (decoder || why != hf::HuffmanError::Truncated) fail("a table past the end was not reported as truncated");
        if (pos != SIZE_BYTES) fail("a failed build moved input_pos");
        return 0;
    }
    std::vector<std::uint8_t> lengths(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t byte = input[SIZE_BYTES + i / 2];
        lengths[i] = static_cast<std::uint8_t>(i % 2 == 0 ? byte >> 4 : byte & 0x0F);
    }
    const unsigned max_len = *std::max_element(lengths.begin(), lengths.end());
    std::uint64_t kraft = 0;  // in units of 2^-15
    for (const std::uint8_t len : lengths) {
        if (len != 0) kraft += std::uint64_t{1} << (hf::MAX_CODE_BITS - len);
    }
    if (kraft > (std::uint64_t{1} << hf::MAX_CODE_BITS)) {
        if (decoder || why != hf::HuffmanError::OverSubscribed) fail("an over-subscribed set was not rejected");
        if (pos != SIZE_BYTES) fail("a failed build moved input_pos");
        return 0;
    }
    if (!decoder) fail("a usable length set was rejected");
    if (pos != SIZE_BYTES + table_bytes) fail("input_pos did not advance by the table's size");
    if (decoder->code_lengths() != lengths) fail("the decoder read other lengths");
    if (decoder->table_bits() != max_len) fail("table_bits is not the longest length");
    if (decoder->table_size() != (std::size_t{1} << max_len)) fail("the table has the wrong size");

    // Canonical codes: by (length, symbol), each the previous one plus one, shifted left when
    // the length grows.
    std::vector<std::uint16_t> coded;
    for (std::size_t s = 0; s < n; ++s) {
        if (lengths[s] != 0) coded.push_back(static_cast<std::uint16_t>(s));
    }
    std::stable_sort(coded.begin(), coded.end(),
                     [&](std::uint16_t a, std::uint16_t b) { return lengths[a] < lengths[b]; });
    std::vector<std::uint16_t> codes(n, 0);
    std::uint32_t code = 0;
    unsigned prev_len = coded.empty() ? 0 : lengths[coded.front()];
    for (const std::uint16_t s : coded) {
        code <<= lengths[s] - prev_len;
        prev_len = lengths[s];
        codes[s] = static_cast<std::uint16_t>(code++);
    }
    std::vector<std::uint16_t> library_codes(n);
    hf::assign_canonical_codes(lengths, library_codes);
    if (library_codes != codes) fail("assign_canonical_codes differs from the canonical rule");

    // The whole lookup table: each code covers the windows that start with it; the windows no
    // code reaches hold symbol 0 with symbol 0's length.
    std::vector<std::uint32_t> expected(std::size_t{1} << max_len, hf::table_entry(0, lengths[0]));
    for (const std::uint16_t s : coded) {
        const unsigned spare = max_len - lengths[s];
        std::fill_n(expected.begin() + (std::size_t{codes[s]} << spare), std::size_t{1} << spare,
                    hf::table_entry(s, lengths[s]));
    }
    for (std::uint32_t w = 0; w < expected.size(); ++w) {
        if (decoder->entry(w) != expected[w]) fail("a lookup entry differs from the canonical code");
        if (decoder->symbol_at(w) >= n || decoder->length_at(w) > max_len) fail("an entry outside the alphabet");
    }

    // The first-level table: an entry that answers on its own must answer as the full table
    // does for every window that starts with its bits; only a table longer than the first
    // level, of an alphabet it can hold, may defer to the full one.
    using Decoder = hf::HuffmanDecoder;
    for (std::uint32_t j = 0; j < (1u << Decoder::FAST_BITS); ++j) {
        const std::uint16_t fast = decoder->fast_entry(j);
        if (fast == Decoder::FAST_LONG) {
            if (n <= Decoder::FAST_SYMBOLS && max_len <= Decoder::FAST_BITS) fail("a short table deferred to the full one");
            continue;
        }
        if (n > Decoder::FAST_SYMBOLS) fail("a first-level entry for an alphabet it cannot hold");
        const std::uint32_t first = max_len <= Decoder::FAST_BITS ? j >> (Decoder::FAST_BITS - max_len)
                                                                  : j << (max_len - Decoder::FAST_BITS);
        const std::uint32_t last = max_len <= Decoder::FAST_BITS ? first : first + (1u << (max_len - Decoder::FAST_BITS)) - 1;
        for (std::uint32_t w = first; w <= last; ++w) {
            if (Decoder::fast_symbol(fast) != hf::entry_symbol(expected[w]) ||
                Decoder::fast_length(fast) != hf::entry_length(expected[w])) {
                fail("the first-level table disagrees with the full one");
            }
        }
    }

    // Decode the trailing bits as a stream with the block decoder's reader; an incomplete set
    // may consume 0 bits per symbol, so the symbol count bounds the loop as the block
    // decoder's item count does.
    const std::span<const std::uint8_t> bits = input.subspan(SIZE_BYTES + table_bytes);
    const std::size_t total_bits = bits.size() * 8;
    hf::BitReader reader(bits.data(), bits.size(), 0);
    std::size_t at = 0;
    for (std::size_t k = 0; k <= total_bits && at < total_bits; ++k) {
        reader.refill();
        const std::uint32_t e = decoder->entry(reader.peek(max_len));
        if (hf::entry_symbol(e) >= n) fail("decoded a symbol outside the alphabet");
        reader.consume(hf::entry_length(e));
        at += hf::entry_length(e);
    }

    // Code symbols chosen by the trailing bytes with the block encoder's writer and read them
    // back.
    if (coded.empty()) return 0;
    std::vector<std::uint16_t> message;
    for (std::size_t i = 0; i < bits.size() && i < MAX_ROUND_TRIP_SYMBOLS; ++i) {
        message.push_back(coded[bits[i] % coded.size()]);
    }
    std::vector<std::uint8_t> stream(2 * message.size() + 8);  // 15 bits a symbol at most
    hf::BitWriter writer(stream.data());
    for (const std::uint16_t s : message) {
        writer.put(codes[s], lengths[s]);
        writer.flush();
    }
    stream.resize(static_cast<std::size_t>(writer.finish() - stream.data()));
    hf::BitReader back(stream.data(), stream.size(), 0);
    for (const std::uint16_t s : message) {
        back.refill();
        const std::uint32_t e = decoder->entry(back.peek(max_len));
        if (hf::entry_symbol(e) != s || hf::entry_length(e) != lengths[s]) fail("a coded symbol read back differently");
        back.consume(lengths[s]);
    }
    return 0;
}
