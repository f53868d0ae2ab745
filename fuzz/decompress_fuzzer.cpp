// Fuzz harness: decompresses arbitrary bytes, through the stream driver and block by block.
//
// The driver reads every block into its 50 MB block buffer, so AddressSanitizer cannot see a
// block decoder that reads past a block's end: the bytes there exist (stale data of earlier,
// longer blocks). The harness therefore decodes the stream a second time, block by block, each
// block in an exact-size heap copy, and requires both passes to agree on every output byte and
// on the outcome. That also catches a decoder whose result depends on the stale bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "lumo/common/byte_order.h"
#include "lumo/lumo/lumo.h"
#include "lumo/lumo/stream_decoder.h"
#include "lumo/lumo/stream_format.h"
#include "lumo/lz/lz_decoder.h"
#include "support/block_records.h"

namespace {

using lumo::IoErrorKind;
using lumo::LENGTH_FIELD_BYTES;
using lumo::STREAM_HEADER_BYTES;
namespace lz = lumo::lz;

// Every item writes at least one byte, so a damaged item count decodes zero bits until the
// window is full: up to 2^24 items for one block. The stream format allows that, but the
// fuzzer would spend its time there, so the harness lowers the item counts of its copy of the
// input to at most this many items per input in all. Counts beyond the bit stream, the case
// such inputs test, still occur.
constexpr std::uint32_t ITEM_BUDGET = 1u << 17;

// A 64-bit FNV-1a digest and a byte count of everything written; nothing is kept, so an input
// that expands to many windows costs no memory.
struct Digest {
    std::uint64_t value = 0xCBF29CE484222325ULL;
    std::uint64_t bytes = 0;

    void add(std::span<const std::uint8_t> data) {
        for (const std::uint8_t b : data) value = (value ^ b) * 0x100000001B3ULL;
        bytes += data.size();
    }
    bool operator==(const Digest&) const = default;
};

class DigestSink final : public lumo::ByteSink {
public:
    explicit DigestSink(Digest& digest) : digest_(digest) {}
    lumo::IoResult<void> write_all(std::span<const std::uint8_t> data) override {
        digest_.add(data);
        return {};
    }

private:
    Digest& digest_;
};

// The outcome of a pass, coarse enough for both passes to report it alike.
enum class Outcome { Done, Truncated, InvalidData, BadHeader };

struct Pass {
    Outcome outcome;
    Digest output;
    lumo::CodecStats stats;  // on Done only
};

[[noreturn]] void fail(const char* what) {
    std::cerr << "decompress harness: " << what << "\n";
    std::abort();
}

// Lowers the item counts of the copy's blocks to the budget.
void cap_item_counts(std::span<std::uint8_t> copy) {
    std::uint32_t left = ITEM_BUDGET;
    const tavrix_test::BlockWalk walk = tavrix_test::walk_block_records(copy);
    for (std::size_t i = 0; i < walk.records.size(); ++i) {
        const tavrix_test::BlockRecord& record = walk.records[i];
        // The item count follows the end position, and in the first block the symbol order.
        const std::size_t at = (i == 0 ? lz::SYMBOL_ORDER_BYTES : 0) + 4;
        if (at + 4 <= record.length) {
            std::uint8_t* const field = copy.data() + record.offset + at;
            const std::uint32_t count = std::min(lumo::load32_be(field), left);
            lumo::store32_be(field, count);
            left -= count;
        }
    }
}

// The driver runs on one decoder for the whole process, reset for every input: creating it
// (~85 MB) per input was most of a run's cost under AddressSanitizer, and a reset gives back
// only what the last input touched. The reset makes its window as fresh, all zeros.
Pass run_driver(std::span<const std::uint8_t> stream) {
    static lumo::StreamDecoder decoder;
    if (!decoder.reset()) fail("the decoder could not be reset");
    Pass pass{};
    lumo::MemorySource source(stream);
    DigestSink sink(pass.output);
    const auto r = lumo::decompress(decoder, source, sink);
    if (r) {
        pass.outcome = Outcome::Done;
        pass.stats = r.value();
    } else if (r.error().kind() == IoErrorKind::UnexpectedEof) {
        if (r.error().display() != "failed to fill whole buffer") fail("unexpected end-of-data text");
        pass.outcome = Outcome::Truncated;
    } else if (r.error().kind() == IoErrorKind::InvalidData) {
        if (r.error().message()) {
            if (r.error().display() != "invalid utf-8 version str") fail("unexpected error text");
            pass.outcome = Outcome::BadHeader;
        } else {
            pass.outcome = Outcome::InvalidData;
        }
    } else {
        fail("an error kind the codec does not create");
    }
    return pass;
}

// The block pass keeps its window and decoder state from run to run too, the state reset for
// each. Only the history must start as zeros, as in a fresh window; the rest of its window
// keeps the bytes of earlier runs (unlike the driver's, which a reset clears), which a correct
// decoder never reads before writing them, so any difference from the driver's output would
// show a read of bytes not yet decoded.
struct BlockPassState {
    std::unique_ptr<std::uint8_t, decltype(&std::free)> window{
        static_cast<std::uint8_t*>(std::calloc(lz::WINDOW_BUFFER_SIZE, 1)), &std::free};
    std::unique_ptr<lz::LzDecoder> decoder = lz::LzDecoder::create();
    bool history_dirty = false;  // a slide moved decoded bytes into the history
};

// The driver's loop again, on exact-size copies of each block. Fills pass.output and returns
// the outcome.
Outcome decode_blocks(std::span<const std::uint8_t> stream, Pass& pass) {
    static BlockPassState state;
    if (!state.window) std::abort();
    std::uint8_t* const window = state.window.get();
    if (state.history_dirty) {
        std::memset(window, 0, lz::HISTORY_SIZE);
        state.history_dirty = false;
    }
    lz::LzDecoder* const decoder = state.decoder.get();
    if (!decoder->reset()) fail("the block pass's decoder could not be reset");

    std::uint32_t pos = lz::WINDOW_START;
    std::uint64_t slides = 0;
    std::uint64_t compressed = STREAM_HEADER_BYTES;
    const tavrix_test::BlockWalk walk = tavrix_test::walk_block_records(stream);
    for (const tavrix_test::BlockRecord& record : walk.records) {
        compressed += LENGTH_FIELD_BYTES;
        const std::span<const std::uint8_t> bytes = record.bytes(stream);
        const std::vector<std::uint8_t> block(bytes.begin(), bytes.end());
        const auto decoded = decoder->decode_block(block, window, pos);
        if (!decoded) return Outcome::InvalidData;
        if (decoded->end < pos || decoded->end > lz::DATA_END) fail("block end outside [start, data end]");
        if (decoded->consumed > record.length) fail("consumed more than the block");
        pass.output.add({window + pos, decoded->end - pos});
        compressed += decoded->consumed;
        pos = decoded->end;
        if (pos == lz::DATA_END) {
            ++slides;
            std::memmove(window, window + lz::SLIDE_SHIFT, lz::HISTORY_SIZE);
            state.history_dirty = true;
            decoder->slide();
            pos = lz::WINDOW_START;
        }
    }
    switch (walk.end) {
        case tavrix_test::StreamEnd::CutShort:
            return Outcome::Truncated;
        case tavrix_test::StreamEnd::TooLong:
            return Outcome::InvalidData;
        case tavrix_test::StreamEnd::Terminator:
            break;
    }
    compressed += LENGTH_FIELD_BYTES;
    pass.stats = {slides * lz::WINDOW_SIZE + pos - lz::WINDOW_START, compressed};
    return Outcome::Done;
}

Pass run_blocks(std::span<const std::uint8_t> stream) {
    Pass pass{};
    pass.outcome = decode_blocks(stream, pass);
    return pass;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size heap copy (a vector built from a range allocates just its size): the
    // harness changes item counts, and the codec's source then reads from a buffer that ends
    // where the input ends.
    std::vector<std::uint8_t> copy(data, data + size);
    cap_item_counts(copy);
    const std::span<const std::uint8_t> stream(copy);

    const Pass driver = run_driver(stream);
    if (driver.outcome == Outcome::BadHeader) return 0;
    if (driver.outcome == Outcome::Done && driver.stats.uncompressed_bytes != driver.output.bytes) {
        fail("uncompressed_bytes differs from the bytes written");
    }
    if (driver.outcome == Outcome::Done && driver.stats.compressed_bytes > size) {
        fail("compressed_bytes larger than the stream");
    }
    if (size < STREAM_HEADER_BYTES) {
        if (driver.outcome != Outcome::Truncated) fail("a stream shorter than its header decoded");
        return 0;
    }

    const Pass blocks = run_blocks(stream);
    if (blocks.outcome != driver.outcome) fail("the driver and the block pass end differently");
    if (!(blocks.output == driver.output)) {
        fail("the driver and the block pass wrote different bytes");
    }
    if (driver.outcome == Outcome::Done && !(blocks.stats == driver.stats)) {
        fail("the driver and the block pass count differently");
    }
    return 0;
}
