// The LZ block encoder: the parse phase, which follows the rules of docs/format.md, "How the
// encoder chooses its items", and the write phase.
#include "lumo/lz/lz_encoder.h"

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

namespace {

// The parse loop of a young stream (young_buckets.h), the steps of parse_block's own loop on
// either layout: from `p` until `end`, a full item buffer or, young, an item whose bucket has no
// room left (stopped before it is recorded). The young layout leaves out the search
// prefetches: its tables are a few pages that stay in the cache. The full layout runs here only
// for the rest of the block in which a short stream grew; a block that starts grown runs
// parse_block's loop, which is compiled as if none of this existed.
template <bool Young>
decltype(auto) bucket_view(LzEncoder& enc, unsigned k) {
    if constexpr (Young) {
        return enc.young_bucket(k);
    } else {
        return (enc.buckets[k]);
    }
}

template <bool Young>
[[gnu::noinline]] LzEncoder::ParseRun parse_items_of(LzEncoder& enc, const LzConfig& config,
                                                     const std::uint8_t* window, std::uint32_t end,
                                                     std::uint32_t p, ParsedBlock::Item* items,
                                                     std::uint32_t count) {
    KeyRing keys;
    const auto chains_of = [&](unsigned k) -> decltype(auto) {
        if constexpr (Young) {
            return YoungChains(enc.young_bucket(k));
        } else {
            return (enc.chains[k]);
        }
    };

    // One item per pass, with the model updates both sides make.
    while (p < end && count < MAX_BLOCK_ITEMS) {
        const auto& pair = enc.pair_predictor[predictor_context(window, p)];
        const std::uint8_t x0 = pair[0];
        const std::uint8_t x1 = pair[1];
        const PositionKeys here = keys.at(window, p);
        const unsigned bucket = here.bucket;
        auto&& b = bucket_view<Young>(enc, bucket);
        if constexpr (Young) {
            if (!b.has_room()) break;
        } else {
            SearchPrefetch::head(enc.chains, keys.at(window, p + 3));
            SearchPrefetch::entry(enc.chains, enc.buckets, keys.at(window, p + 2));
            SearchPrefetch::bytes(enc.chains, enc.buckets, window, keys.at(window, p + 1));
        }
        ParsedBlock::Item& item = items[count++];
        item.predicted = x0;
        item.context = static_cast<std::uint16_t>(rank_context(enc.after_literal, bucket));

        bool pairs_allowed = true;
        std::optional<Match> m =
            find_match_in(chains_of(bucket), b, window, end, p, here.hash, config.match_depth);
        if (m && m->len <= LAZY_MAX_LENGTH) {
            // Give way to a longer match one or two bytes on (lz_config.h has the why).
            const std::uint32_t t =
                m->len + (OFFSET_CODES[m->dist].extra_bits < FAR_EXTRA_BITS ? LAZY_LONGER_NEAR
                                                                            : LAZY_LONGER_FAR);
            const bool pair_hit = window[p] == x0 && window[p + 1] == x1;
            const auto occurs_at = [&](std::uint32_t q, std::uint32_t n, std::uint64_t limit) {
                const PositionKeys& k = keys.at(window, q);
                return has_occurrence(chains_of(k.bucket), bucket_view<Young>(enc, k.bucket), window,
                                      q, k.hash, n, limit);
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
            const std::uint32_t lv = length_value(m->len, m->len_hint, m->len_floor);
            item.is_match = true;
            item.extra_bits = oc.extra_bits;
            item.extra_value = oc.extra_value;
            item.length_value = static_cast<std::uint8_t>(lv);
            item.symbol = match_symbol(oc.slot, length_code_of(lv));
            const std::uint16_t source = b.slot_of(m->dist);
            chains_of(bucket).insert(hash, enc.update_match_in(b, window, p, source, m->len));
            p += m->len;
            continue;
        }

        item.is_match = false;
        if (pairs_allowed && p + 1 < end && window[p] == x0 && window[p + 1] == x1) {
            item.symbol = PAIR_SYMBOL;
            chains_of(bucket).insert(hash, enc.update_pair_in(b, p));
            p += 2;
        } else {
            item.symbol = window[p];
            chains_of(bucket).insert(hash, enc.update_literal_in(b, window, p));
            p += 1;
        }
    }
    return {p, count};
}

// The young part of parse_block. A block that would take the stream past its young budget
// grows it first and is left to parse_block's loop (false), so that a long input never runs
// the young loop; any other block is parsed here whole (true), the state grown before the item
// whose bucket outgrows its young ring.
[[gnu::noinline]] bool parse_young(LzEncoder& enc, const LzConfig& config, const std::uint8_t* window,
                                   std::uint32_t end, std::uint32_t start, ParsedBlock& parsed) {
    if (end - start > YOUNG_BYTES - enc.young.coded) {
        enc.grow();
        return false;
    }
    LzEncoder::ParseRun run = parse_items_of<true>(enc, config, window, end, start, parsed.items.get(), 0);
    enc.young.coded += run.p - start;
    if (run.p < end && run.count < MAX_BLOCK_ITEMS) {
        enc.grow();
        run = parse_items_of<false>(enc, config, window, end, run.p, parsed.items.get(), run.count);
    }
    parsed.count = run.count;
    parsed.end = run.p;
    return true;
}

}  // namespace

void LzEncoder::parse_block(const LzConfig& config, const std::uint8_t* window, std::uint32_t end,
                            std::uint32_t start, ParsedBlock& parsed) {
    if (is_young() && parse_young(*this, config, window, end, start, parsed)) return;
    // The parse on the full layout. parse_items_of takes the same steps for a young stream: a
    // change here is made there too (tests/lz/young_test.cpp holds the two to each other).
    ParsedBlock::Item* const items = parsed.items.get();
    std::uint32_t count = 0;
    std::uint32_t p = start;
    KeyRing keys;

    // One item per pass, with the model updates both sides make.
    while (p < end && count < MAX_BLOCK_ITEMS) {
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
}

void LzEncoder::grow() {
    if (!is_young()) return;
    // The chains first, from the young slots' hashes: each bucket's inserts replayed in the
    // order they were made, which gives the very heads and links the full parse built.
    for (unsigned k = 0; k < NUM_BUCKETS; ++k) {
        const YoungBucket b = young_bucket(k);
        for (std::uint16_t slot = 1; slot <= b.head(); ++slot) chains[k].insert(b.hash_at(slot), slot);
    }
    grow_buckets(young);
}

void LzEncoder::slide() {
    grow();
    LzModel::slide();
    for (std::uint32_t i = 0; i < NUM_BUCKETS; ++i) chains[i].clean(buckets[i]);
}

std::uint32_t write_block(ParsedBlock& parsed, WriteState state, std::uint8_t* block) {
    SymbolRanks& symbol_ranks = state.symbol_ranks();
    ParsedBlock::Item* const items = parsed.items.get();
    const std::uint32_t count = parsed.count;
    // Initial symbol order (first block only), end position, item count, the two code-length
    // tables, then the bit stream.
    std::uint8_t* out = block;
    if (!symbol_ranks.created()) {
        // The first block stores the start order of every rank table: symbols by decreasing
        // count in this block, ties in increasing symbol number.
        std::array<std::uint32_t, NUM_SYMBOLS> counts{};
        for (std::uint32_t i = 0; i < count; ++i) ++counts[items[i].symbol];
        std::array<std::uint16_t, NUM_SYMBOLS> order;
        std::iota(order.begin(), order.end(), std::uint16_t{0});
        std::stable_sort(order.begin(), order.end(),
                         [&](std::uint16_t a, std::uint16_t b) { return counts[a] > counts[b]; });
        for (std::uint16_t s : order) {
            *out++ = static_cast<std::uint8_t>(s);
            *out++ = static_cast<std::uint8_t>(s >> 8);
        }
        symbol_ranks.create(order);
    }
    store32_be(out, parsed.end);
    store32_be(out + 4, count);
    out += BLOCK_HEADER_BYTES;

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

    std::size_t pos = static_cast<std::size_t>(out - block);
    const std::span<std::uint8_t> buffer(block, BLOCK_BUFFER_SIZE);
    const auto rank_codes = huffman::HuffmanEncoder::build(rank_counts, huffman::MAX_CODE_BITS, buffer, pos);
    const auto length_codes =
        huffman::HuffmanEncoder::build(length_counts, huffman::MAX_CODE_BITS, buffer, pos);

    huffman::BitWriter bits(block + pos);
    for (std::uint32_t i = 0; i < count; ++i) {
        const ParsedBlock::Item& item = items[i];
        bits.put(rank_codes.codes[item.symbol], rank_codes.code_lengths[item.symbol]);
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

}  // namespace lumo::lz
