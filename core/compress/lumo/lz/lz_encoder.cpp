// The LZ block encoder: the parse phase, which follows the rules of docs/format.md, "How the
// encoder chooses its items", and the write phase.
#include "lumo/lz/lz_encoder.h"

#include "lumo/lz/context_index.h"

#include <algorithm>
#include <numeric>
#include <optional>

#include "lumo/common/byte_order.h"
#include "lumo/huffman/bit_stream.h"
#include "lumo/huffman/huffman.h"

namespace lumo::lz {

LzEncoder::BlockResult LzEncoder::encode_block(const LzConfig& config, const std::uint8_t* window,
                                               std::uint32_t end, std::uint8_t* block,
                                               std::uint32_t start) {
    ParsedBlock parsed;
    parse_block(config, window, end, start, parsed);
    return {parsed.end, write_block(parsed, write_state(), block)};
}

void LzEncoder::parse_block(const LzConfig& config, const std::uint8_t* window, std::uint32_t end,
                            std::uint32_t start, ParsedBlock& parsed) {
    ParsedBlock::Item* const items = parsed.items.get();
    std::uint32_t count = 0;
    std::uint32_t p = start;
    KeyRing keys;

    // One item per pass, with the model updates both sides make.
    while (p < end && count < MAX_BLOCK_ITEMS) {
        if (count % ParsedBlock::PUBLISH_ITEMS == 0 && count != 0) parsed.publish(count);
        const auto& pair = pair_predictor[predictor_context(window, p)];
        const std::uint8_t x0 = pair[0];
        const std::uint8_t x1 = pair[1];
        const PositionKeys here = keys.at(window, p);
        const unsigned bucket = here.bucket;
        SearchPrefetch::head(chains, keys.at(window, p + 3));
        SearchPrefetch::entry(chains, buckets, keys.at(window, p + 2));
        SearchPrefetch::bytes(chains, buckets, window, keys.at(window, p + 1));
        ParsedBlock::Item& item = items[count++];
        item.predicted = x0;
        item.context = static_cast<std::uint16_t>(rank_context(after_literal, bucket));

        bool pairs_allowed = true;
        std::optional<Match> m =
            find_match(chains[bucket], buckets[bucket], window, end, p, here.hash, config.match_depth);
        if (m && m->len <= LAZY_MAX_LENGTH) {
            // Give way to a longer match one or two bytes on (lz_config.h has the why).
            const std::uint32_t t =
                m->len + (OFFSET_CODES[m->dist].extra_bits < FAR_EXTRA_BITS ? LAZY_LONGER_NEAR
                                                                            : LAZY_LONGER_FAR);
            const bool pair_hit = window[p] == x0 && window[p + 1] == x1;
            const auto occurs_at = [&](std::uint32_t q, std::uint32_t n, std::uint64_t limit) {
                const PositionKeys& k = keys.at(window, q);
                return has_occurrence(chains[k.bucket], buckets[k.bucket], window, q, k.hash, n,
                                      limit);
            };
            if (occurs_at(p + 1, t, config.lazy_depth_1)) {
                m.reset();
                pairs_allowed = false;
            } else if (occurs_at(p + 2, pair_hit ? t - 1 : t, config.lazy_depth_2)) {
                m.reset();
            }
        }

        const std::uint32_t hash = here.hash;
        if (m) {
            const OffsetCode oc = OFFSET_CODES[m->dist];
            const std::uint32_t b = length_value(m->len, m->len_hint, m->len_floor);
            item.is_match = true;
            item.extra_bits = oc.extra_bits;
            item.extra_value = oc.extra_value;
            item.length_value = static_cast<std::uint8_t>(b);
            item.symbol = match_symbol(oc.slot, length_code_of(b));
            const std::uint16_t source = buckets[bucket].slot_of(m->dist);
            chains[bucket].insert(hash, update_match(window, p, bucket, source, m->len));
            p += m->len;
            continue;
        }

        item.is_match = false;
        if (pairs_allowed && p + 1 < end && window[p] == x0 && window[p + 1] == x1) {
            item.symbol = PAIR_SYMBOL;
            chains[bucket].insert(hash, update_pair(p, bucket));
            p += 2;
        } else {
            item.symbol = window[p];
            chains[bucket].insert(hash, update_literal(window, p, bucket));
            p += 1;
        }
    }
    parsed.count = count;
    parsed.end = p;
    parsed.publish(count | ParsedBlock::PARSE_DONE);
}

void LzEncoder::slide() {
    LzModel::slide();
    for (std::uint32_t i = 0; i < NUM_BUCKETS; ++i) chains[i].clean(buckets[i]);
}

// Steps of the write phase that write_block and IndexedWrite share.
namespace write_steps {
namespace {

// First block only: the order of the symbols, written at `out`, and every rank table created
// from it; returns the position after.
std::uint8_t* create_tables(const std::array<std::uint32_t, NUM_SYMBOLS>& symbol_counts,
                            SymbolRanks& symbol_ranks, std::uint8_t* out) {
    // The first block stores the start order of every rank table: symbols by decreasing
    // count in this block, ties in increasing symbol number.
    std::array<std::uint16_t, NUM_SYMBOLS> order;
    std::iota(order.begin(), order.end(), std::uint16_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint16_t a, std::uint16_t b) { return symbol_counts[a] > symbol_counts[b]; });
    for (std::uint16_t s : order) {
        *out++ = static_cast<std::uint8_t>(s);
        *out++ = static_cast<std::uint8_t>(s >> 8);
    }
    symbol_ranks.create(order);
    return out;
}

// The block header: the end position and the item count.
std::uint8_t* header(const ParsedBlock& parsed, std::uint8_t* out) {
    store32_be(out, parsed.end);
    store32_be(out + 4, parsed.count);
    return out + BLOCK_HEADER_BYTES;
}

// The two code-length tables and the bit stream of the items, whose rank codes code_of(i)
// gives; returns the block's length.
template <typename CodeOf>
std::uint32_t codes_and_bits(const ParsedBlock& parsed, CodeOf code_of,
                             const std::array<std::uint32_t, NUM_SYMBOLS>& rank_counts,
                             const std::array<std::uint32_t, NUM_LENGTH_VALUES>& length_counts,
                             std::uint8_t* block, std::uint8_t* out) {
    const ParsedBlock::Item* const items = parsed.items.get();
    std::size_t pos = static_cast<std::size_t>(out - block);
    const std::span<std::uint8_t> buffer(block, BLOCK_BUFFER_SIZE);
    const auto rank_codes = huffman::HuffmanEncoder::build(rank_counts, huffman::MAX_CODE_BITS, buffer, pos);
    const auto length_codes =
        huffman::HuffmanEncoder::build(length_counts, huffman::MAX_CODE_BITS, buffer, pos);

    huffman::BitWriter bits(block + pos);
    for (std::uint32_t i = 0; i < parsed.count; ++i) {
        const ParsedBlock::Item& item = items[i];
        const std::uint16_t code = code_of(i);
        bits.put(rank_codes.codes[code], rank_codes.code_lengths[code]);
        if (item.is_match) {
            bits.put(item.extra_value, item.extra_bits);
            bits.flush();
            if (item.length_value >= LENGTH_ESCAPE) {
                bits.put(length_codes.codes[item.length_value],
                         length_codes.code_lengths[item.length_value]);
            }
        }
        bits.flush();
    }
    return static_cast<std::uint32_t>(bits.finish() - block);
}

}  // namespace
}  // namespace write_steps

std::uint32_t write_block(ParsedBlock& parsed, WriteState state, std::uint8_t* block) {
    SymbolRanks& symbol_ranks = state.symbol_ranks();
    ParsedBlock::Item* const items = parsed.items.get();
    const std::uint32_t count = parsed.count;
    // Initial symbol order (first block only), end position, item count, the two code-length
    // tables, then the bit stream.
    std::uint8_t* out = block;
    if (!symbol_ranks.created()) {
        std::array<std::uint32_t, NUM_SYMBOLS> counts{};
        for (std::uint32_t i = 0; i < count; ++i) ++counts[items[i].symbol];
        out = write_steps::create_tables(counts, symbol_ranks, out);
    }
    out = write_steps::header(parsed, out);

    // Ranking pass, in item order, promoting as the decoder will.
    std::array<std::uint32_t, NUM_SYMBOLS> rank_counts{};
    std::array<std::uint32_t, NUM_LENGTH_VALUES> length_counts{};
    for (std::uint32_t i = 0; i < count; ++i) {
        ParsedBlock::Item& item = items[i];
        SymbolRank& table = symbol_ranks[item.context];
        const std::uint16_t r = table.rank[item.symbol];
        const std::uint16_t code = rank_code(r, table.rank[item.predicted]);
        table.promote(item.symbol, r);
        item.symbol = code;
        ++rank_counts[code];
        if (item.is_match && item.length_value >= LENGTH_ESCAPE) ++length_counts[item.length_value];
    }
    return write_steps::codes_and_bits(
        parsed, [items](std::uint32_t i) { return items[i].symbol; }, rank_counts, length_counts, block, out);
}


// The indexed write (context_index.h) lives beside the plain one so that both share the
// template above.
ContextIndex::ContextIndex()
    : entries_(std::make_unique_for_overwrite<Entry[]>(MAX_BLOCK_ITEMS)),
      codes_(std::make_unique_for_overwrite<std::uint16_t[]>(MAX_BLOCK_ITEMS)),
      offsets_(std::make_unique_for_overwrite<std::array<std::uint32_t, NUM_RANK_CONTEXTS + 1>[]>(MAX_CHUNKS)) {}

void ContextIndex::clear() {
    indexed_ = 0;
    symbol_counts_ = {};
    length_counts_ = {};
    context_counts_ = {};
}

void ContextIndex::add(const ParsedBlock& parsed, std::uint32_t to) {
    const ParsedBlock::Item* const items = parsed.items.get();
    while (indexed_ < to) {
        // One chunk: count its contexts, then place its entries by context (a counting sort).
        const std::uint32_t first = indexed_;
        const std::uint32_t last = std::min(first + CHUNK_ITEMS, to);
        std::array<std::uint32_t, NUM_RANK_CONTEXTS + 1>& offsets = offsets_[first / CHUNK_ITEMS];
        std::array<std::uint32_t, NUM_RANK_CONTEXTS + 1> next{};
        for (std::uint32_t i = first; i < last; ++i) {
            const ParsedBlock::Item& item = items[i];
            ++next[item.context + 1];
            ++symbol_counts_[item.symbol];
            if (item.is_match && item.length_value >= LENGTH_ESCAPE) ++length_counts_[item.length_value];
            codes_[i] = 0;  // the page is touched here, beside the parse, not in the ranking
        }
        for (unsigned c = 0; c < NUM_RANK_CONTEXTS; ++c) {
            context_counts_[c] += next[c + 1];
            next[c + 1] += next[c];
        }
        offsets = next;
        Entry* const chunk = entries_.get() + first;
        for (std::uint32_t i = first; i < last; ++i) {
            const ParsedBlock::Item& item = items[i];
            chunk[next[item.context]++] = {i, item.symbol, item.predicted};
        }
        indexed_ = last;
    }
}

IndexedWrite::IndexedWrite(ParsedBlock& parsed, WriteState state, ContextIndex& index, std::uint8_t* block)
    : parsed_(parsed), symbol_ranks_(state.symbol_ranks()), index_(index), block_(block), out_(block) {
    if (!symbol_ranks_.created()) out_ = write_steps::create_tables(index.symbol_counts(), symbol_ranks_, out_);
    out_ = write_steps::header(parsed, out_);
    // Part 1 starts at the first context that brings part 0 to half the items.
    std::uint64_t sum = 0;
    while (split_ < NUM_RANK_CONTEXTS && 2 * sum < parsed.count) sum += index.context_counts()[split_++];
}

void IndexedWrite::rank(unsigned part) {
    const unsigned first = part == 0 ? 0 : split_;
    const unsigned last = part == 0 ? split_ : NUM_RANK_CONTEXTS;
    std::array<std::uint32_t, NUM_SYMBOLS>& counts = rank_counts_[part];
    std::uint16_t* const codes = index_.rank_codes();
    const std::uint32_t chunks = index_.chunks();
    // Context by context, its items in order across the chunks: each table sees the promotions
    // in item order, as the decoder makes them.
    for (unsigned c = first; c < last; ++c) {
        SymbolRank& table = symbol_ranks_[c];
        for (std::uint32_t k = 0; k < chunks; ++k) {
            for (const ContextIndex::Entry* e = index_.begin(k, c); e != index_.end(k, c); ++e) {
                const std::uint16_t r = table.rank[e->symbol];
                const std::uint16_t code = rank_code(r, table.rank[e->predicted]);
                table.promote(e->symbol, r);
                codes[e->item] = code;
                ++counts[code];
            }
        }
    }
}

std::uint32_t IndexedWrite::finish() {
    std::array<std::uint32_t, NUM_SYMBOLS> counts = rank_counts_[0];
    for (std::uint32_t s = 0; s < NUM_SYMBOLS; ++s) counts[s] += rank_counts_[1][s];
    const std::uint16_t* const codes = index_.rank_codes();
    return write_steps::codes_and_bits(
        parsed_, [codes](std::uint32_t i) { return codes[i]; }, counts, index_.length_counts(), block_, out_);
}

}  // namespace lumo::lz