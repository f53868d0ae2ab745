// Seed corpus generator: writes small inputs for every fuzz harness below a given folder.
//
// Seeds are made, not committed: a few short texts, runs, periodic and random bytes, and for
// the decompress harness their streams from the project's own compressor, so the seeds follow
// the format if it ever changes. The compressor writes a second block only after 524,288 items
// or a whole window, far beyond the harnesses' input sizes, so the decompress and push seeds
// also hold hand-made streams of two small blocks (support/block_builder.h), whole, damaged
// and cut inside each field, and one real stream of a little more than a window of periodic
// bytes, which makes the decoder slide its window. That stream decodes to 16 MiB, so every
// mutation of it would cost the fuzzer as much: it goes to OUT_DIR/decompress-replay/, which the
// tests and the coverage script replay and the fuzzers do not load. Usage: fuzz_make_seeds
// OUT_DIR (writes OUT_DIR/<harness>/).
#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumo/huffman/huffman.h"
#include "lumo/lumo/lumo.h"
#include "lumo/lumo/stream_format.h"
#include "lumo/lz/lz_format.h"
#include "support/block_builder.h"
#include "support/data.h"
#include "support/rng.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes text(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<std::pair<std::string, Bytes>> samples() {
    std::vector<std::pair<std::string, Bytes>> out;
    out.emplace_back("empty", Bytes{});
    out.emplace_back("one-byte", text("a"));
    out.emplace_back("hello", text("hello, world\n"));
    out.emplace_back("prose", text(
        "It was the best of times, it was the worst of times, it was the age of wisdom, it was "
        "the age of foolishness, it was the epoch of belief, it was the epoch of incredulity, it "
        "was the season of Light, it was the season of Darkness, it was the spring of hope, it "
        "was the winter of despair.\n"));
    std::string records;
    for (int i = 0; i < 120; ++i) {
        records += "id=" + std::to_string(i * 37 % 1000) + " name=item" + std::to_string(i % 13) +
                   " price=" + std::to_string(i * 7 % 100) + ".99\n";
    }
    out.emplace_back("records", text(records));
    out.emplace_back("run", Bytes(1000, 'a'));
    out.emplace_back("zeros", Bytes(3000, 0));
    Bytes periodic;
    for (int i = 0; i < 999; ++i) periodic.push_back(static_cast<std::uint8_t>("abcdefg"[i % 7]));
    out.emplace_back("periodic", periodic);
    Bytes all_bytes;
    for (int i = 0; i < 512; ++i) all_bytes.push_back(static_cast<std::uint8_t>(i));
    out.emplace_back("all-bytes", all_bytes);
    tavrix_test::Rng rng(0x7A5E11);  // seeded, so the seeds are the same on every platform
    out.emplace_back("random", rng.bytes(2048));
    // Random bytes from a small alphabet, with repeats: literals, pairs and matches mixed.
    const tavrix_test::SmallAlphabet alphabet{"etaoin shrdlu\n", 8, 64, 20};
    Bytes mixed;
    for (int i = 0; i < 3000; ++i) alphabet.append_piece(mixed, rng.next());
    out.emplace_back("mixed", mixed);
    return out;
}

Bytes compress(const Bytes& input);

// Streams whose blocks are made item by item: two blocks, so that the second one decodes with
// the rank tables that the first one built, then the same damaged and cut inside every field
// that precedes the bit stream. Each is checked to end as intended.
std::vector<std::pair<std::string, Bytes>> hand_made_streams() {
    namespace hm = tavrix_test::damage;
    namespace lz = lumo::lz;
    hm::BlockBuilder builder;
    std::array<std::uint16_t, lz::NUM_SYMBOLS> order;
    for (std::uint32_t i = 0; i < lz::NUM_SYMBOLS; ++i) order[i] = static_cast<std::uint16_t>(lz::NUM_SYMBOLS - 1 - i);
    builder.set_symbol_order(order);
    for (const char c : std::string_view("abcabcabc")) builder.literal(static_cast<std::uint8_t>(c));
    builder.match(0, 0);
    builder.literal('x');
    builder.pair();
    const Bytes first = builder.end_block();
    builder.match(2, 9);
    for (const char c : std::string_view("the second block, ")) builder.literal(static_cast<std::uint8_t>(c));
    builder.pair();
    builder.literal('!');
    const Bytes second = builder.end_block();
    const Bytes expected = builder.mirror_bytes(lz::WINDOW_START);

    const auto cut = [](const Bytes& block, std::size_t n) { return Bytes(block.begin(), block.begin() + n); };
    const std::size_t order_bytes = lz::SYMBOL_ORDER_BYTES;
    const std::size_t header = lz::BLOCK_HEADER_BYTES;
    const std::size_t rank_table = (lz::NUM_SYMBOLS + 1) / 2;
    Bytes damaged = second;
    damaged[damaged.size() - 2] ^= 0x5A;  // in the second block's bit stream
    Bytes longer = second;
    longer[header - 1] ^= 0x10;  // the second block's item count, now beyond its bits

    std::vector<std::pair<std::string, Bytes>> out;
    out.emplace_back("two-blocks", hm::frame({first, second}));
    out.emplace_back("two-blocks-damaged", hm::frame({first, damaged}));
    out.emplace_back("two-blocks-count", hm::frame({first, longer}));
    out.emplace_back("cut-in-order", hm::frame({cut(first, order_bytes / 2)}));
    out.emplace_back("cut-in-block-header", hm::frame({cut(first, order_bytes + header / 2)}));
    out.emplace_back("cut-in-rank-table", hm::frame({cut(first, order_bytes + header + rank_table / 2)}));
    out.emplace_back("second-cut-in-block-header", hm::frame({first, cut(second, header / 2)}));
    out.emplace_back("second-cut-in-length-table", hm::frame({first, cut(second, header + rank_table + 10)}));

    // The whole streams must decode as built; the cut ones must be rejected.
    for (const auto& [name, stream] : out) {
        Bytes output;
        lumo::MemorySource source(stream);
        lumo::VectorSink sink(output);
        const bool decoded = static_cast<bool>(lumo::decompress(source, sink));
        const bool as_built = name == "two-blocks" ? decoded && output == expected
                              : name.find("cut-in") != std::string::npos ? !decoded
                                                                         : true;  // damage may decode
        if (!as_built) {
            std::cerr << "hand-made stream " << name << " does not decode as built\n";
            std::exit(1);
        }
    }
    return out;
}

// A little more than one window of a short period: the compressor's long matches keep the
// stream small, and decoding it slides the window once.
Bytes window_slide_stream() {
    Bytes input(lumo::lz::WINDOW_SIZE + 4096);
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>("tavrix-"[i % 7]);
    return compress(input);
}

Bytes compress(const Bytes& input) {
    Bytes stream;
    lumo::MemorySource source(input);
    lumo::VectorSink sink(stream);
    if (!lumo::compress(source, sink, lumo::lz::DEFAULT_LZ_CONFIG)) {
        std::cerr << "compress failed\n";
        std::exit(1);
    }
    return stream;
}

// A Huffman harness input: the alphabet size, the lengths that the encoder builds for the
// sample's byte counts (folded onto the alphabet), then the sample coded with them.
Bytes huffman_input(const Bytes& sample, std::size_t n) {
    std::vector<std::uint32_t> counts(n, 0);
    for (const std::uint8_t b : sample) ++counts[b % n];
    Bytes out = {static_cast<std::uint8_t>((n - 1) & 0xFF), static_cast<std::uint8_t>((n - 1) >> 8)};
    std::size_t pos = out.size();
    out.resize(out.size() + (n + 1) / 2);
    const auto code = lumo::huffman::HuffmanEncoder::build(counts, lumo::huffman::MAX_CODE_BITS, out, pos);
    std::size_t bits = 0;
    for (const std::uint8_t b : sample) {
        const std::size_t s = b % n;
        for (unsigned i = code.code_lengths[s]; i-- > 0; ++bits) {
            if (bits % 8 == 0) out.push_back(0);
            if ((code.codes[s] >> i) & 1u) out.back() = static_cast<std::uint8_t>(out.back() | (0x80u >> (bits % 8)));
        }
    }
    return out;
}

// A push harness input (see push_fuzzer.cpp): its 6 header bytes, the schedule steps, then the
// payload, which is a stream for the raw kind (flags 0) and the data to compress for the others.
Bytes push_input(std::uint8_t flags, std::uint16_t damage_at, std::uint8_t damage_xor, const Bytes& steps,
                 const Bytes& payload) {
    const std::array<std::uint8_t, 6> header = {flags,
                                                static_cast<std::uint8_t>(steps.size() - 1),
                                                25,  // a limit of 25 * 97 bytes, where flag bit 4 asks for one
                                                static_cast<std::uint8_t>(damage_at & 0xFF),
                                                static_cast<std::uint8_t>(damage_at >> 8),
                                                damage_xor};
    Bytes out(header.size() + steps.size() + payload.size());
    auto at = std::copy(header.begin(), header.end(), out.begin());
    at = std::copy(steps.begin(), steps.end(), at);
    std::copy(payload.begin(), payload.end(), at);
    return out;
}

void write(const fs::path& dir, const std::string& name, const Bytes& bytes) {
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::cerr << "cannot write " << (dir / name).string() << "\n";
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " OUT_DIR\n";
        return 2;
    }
    const fs::path root = argv[1];
    for (const char* harness : {"decompress", "decompress-replay", "round_trip", "huffman", "push"}) {
        fs::remove_all(root / harness);
        fs::create_directories(root / harness);
    }
    // Push schedules: single bytes in and out, whole pieces, and a mix of the two.
    const std::vector<Bytes> schedules = {{0x00}, {0xFF}, {0x1F, 0xF1, 0x93, 0x3A, 0x0C, 0xC0}};
    std::size_t count = 0;
    std::size_t index = 0;
    for (const auto& [name, sample] : samples()) {
        const Bytes stream = compress(sample);
        write(root / "round_trip", name, sample);
        write(root / "decompress", name + ".tvx", stream);
        count += 2;
        // Each kind of stream (raw, valid, damaged, trailing bytes), with its schedule turning
        // from sample to sample; the trailing kind also announces the end apart and encodes
        // on two threads, the damaged one flips a byte in the middle.
        const std::vector<std::pair<std::string, Bytes>> pushes = {
            {"raw", push_input(0x00, 0, 0, schedules[index % 3], stream)},
            {"valid", push_input(0x01, 0, 0, schedules[(index + 1) % 3], sample)},
            {"damaged", push_input(0x02, 0x8000, 0x5A, schedules[(index + 2) % 3], sample)},
            {"trailing", push_input(0x0F, 0, 3, schedules[index % 3], sample)},
            {"limited", push_input(0x11, 0, 0, schedules[(index + 1) % 3], sample)},
        };
        for (const auto& [kind, input] : pushes) write(root / "push", name + "-" + kind, input);
        count += pushes.size();
        ++index;
        if (sample.empty()) continue;
        for (const std::size_t n : {383u, 248u, 5u}) {
            write(root / "huffman", name + "-" + std::to_string(n), huffman_input(sample, n));
            ++count;
        }
    }
    for (const auto& [name, stream] : hand_made_streams()) {
        write(root / "decompress", name + ".tvx", stream);
        write(root / "push", name + "-raw", push_input(0x00, 0, 0, schedules[count % 3], stream));
        count += 2;
    }
    const Bytes slide = window_slide_stream();
    write(root / "decompress-replay", "window-slide.tvx", slide);
    // The same with one item more in its first block, which ends at the window's end: the
    // extra item finds no room left.
    Bytes slide_count = slide;
    std::uint8_t* const items = slide_count.data() + lumo::STREAM_HEADER_BYTES + lumo::LENGTH_FIELD_BYTES +
                                lumo::lz::SYMBOL_ORDER_BYTES + 4;
    for (int i = 3; i >= 0 && ++items[i] == 0; --i) {}  // big-endian increment
    write(root / "decompress-replay", "window-slide-count.tvx", slide_count);
    count += 2;
    // Alphabets beyond the decoder's first-level table, and a table cut short.
    for (const auto& [name, sample] : samples()) {
        if (name != "records") continue;
        write(root / "huffman", name + "-1000", huffman_input(sample, 1000));
        const Bytes whole = huffman_input(sample, 383);
        write(root / "huffman", name + "-cut", Bytes(whole.begin(), whole.begin() + 50));
    }
    count += 2;
    std::cout << count << " seeds written to " << root.string() << "\n";
    return 0;
}
