// Generator of the benchmark's synthetic input: seeded, portable, independent of the corpus.
#include "datagen.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "support/rng.h"

namespace tavrix_bench {
namespace {

using tavrix_test::Rng;

// Appends segments of randomly chosen kinds to one buffer until the requested size is reached,
// then cuts it to length. The constructor builds the vocabulary before run() picks any segment,
// and text and log lines draw their words from it. Every random choice comes from the same
// generator state, so adding, dropping or reordering a draw changes the bytes that follow. The
// buffer is also the history that the repeat segments copy from, and the clock, record number,
// walk and stamp carry on from one segment to the next.
constexpr std::array<std::string_view, 24> ONSETS = {
    "",   "b",  "c",  "d",  "f",  "g",  "h",  "k",  "l",  "m",  "n",  "p",
    "r",  "s",  "t",  "v",  "w",  "st", "tr", "pl", "ch", "th", "br", "sh"};
// No entry is empty and each starts with a lowercase letter, so every word has a first letter that
// text() can capitalise.
constexpr std::array<std::string_view, 12> NUCLEI = {"a",  "e",  "i",  "o",  "u",  "ea",
                                                     "ou", "ai", "io", "ee", "y",  "oa"};
constexpr std::array<std::string_view, 10> CODAS = {"", "", "", "n", "r", "s", "t", "l", "nd", "ng"};
constexpr std::array<std::string_view, 6> LEVELS = {"INFO", "INFO", "INFO", "DEBUG", "WARN", "ERROR"};
constexpr std::array<std::string_view, 8> MODULES = {"net",  "disk",  "auth", "cache",
                                                     "http", "sched", "db",   "api"};

// Word text with a Zipf-like word distribution, and the other segment kinds.
class Generator {
public:
    Generator(std::size_t size, std::uint64_t seed) : rng_(seed), size_(size) {
        // A segment starts below `size` and the longest is a far repeat of up to 65536 bytes, so
        // the spare room covers the overrun.
        out_.reserve(size + 70000);
        make_vocabulary();
    }

    std::vector<std::uint8_t> run() {
        while (out_.size() < size_) {
            const std::uint64_t kind = rng_.below(100);
            // The bounds are cumulative: of 100 segments, about 38 are text, 15 log lines, 15
            // records, 6 noise, 14 near repeats and 12 far ones.
            if (kind < 38) {
                text(rng_.between(2048, 16384));
            } else if (kind < 53) {
                log_lines(rng_.between(4096, 16384));
            } else if (kind < 68) {
                records(rng_.between(8192, 32768));
            } else if (kind < 74) {
                noise(rng_.between(1024, 8192));
            } else if (kind < 88) {
                near_repeat();
            } else {
                far_repeat();
            }
        }
        // The last segment usually runs past the end. Moving the buffer out then leaves the
        // generator spent, so run() is for one call.
        out_.resize(size_);
        return std::move(out_);
    }

private:
    void make_vocabulary() {
        constexpr std::size_t WORDS = 4096;
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < WORDS; ++i) {
            std::string w;
            // The 64 heaviest words get one or two syllables, the rest up to four, so common words
            // tend to be short.
            const std::uint64_t syllables = 1 + rng_.below(i < 64 ? 2 : 4);
            for (std::uint64_t s = 0; s < syllables; ++s) {
                w += ONSETS[rng_.below(ONSETS.size())];
                w += NUCLEI[rng_.below(NUCLEI.size())];
                w += CODAS[rng_.below(CODAS.size())];
            }
            words_.push_back(std::move(w));
            // Weight ~ 1 / rank: a few words are very common, most are rare.
            total += 1000000 / (i + 1) + 1;
            // Running sums of the weights 1000001, 500001 and so on down to 245; they rise
            // strictly, as word() needs for its binary search.
            cumulative_.push_back(total);
        }
    }

    const std::string& word() {
        const std::uint64_t x = rng_.below(cumulative_.back());
        // Finds the first sum above x: 1000000 still gives word 0, 1000001 gives word 1. As x is
        // below the last sum, the search cannot reach the end.
        const auto it = std::upper_bound(cumulative_.begin(), cumulative_.end(), x);
        return words_[static_cast<std::size_t>(it - cumulative_.begin())];
    }

    void put(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); }
    void put_byte(std::uint64_t b) { out_.push_back(static_cast<std::uint8_t>(b)); }
    void put_le(std::uint64_t v, unsigned bytes) {
        for (unsigned i = 0; i < bytes; ++i) put_byte(v >> (8 * i));
    }
    void put_number(std::uint64_t v) { put(std::to_string(v)); }

    // Sentences of words, wrapped at about 72 columns.
    void text(std::uint64_t bytes) {
        const std::size_t stop = out_.size() + bytes;
        std::size_t column = 0;
        bool capital = true;
        while (out_.size() < stop) {
            // A copy, because capitalising through the reference would change the vocabulary
            // itself.
            std::string w = word();
            if (capital) w[0] = static_cast<char>(w[0] - 'a' + 'A');
            capital = false;
            put(w);
            column += w.size();
            const std::uint64_t r = rng_.below(100);
            if (r < 8) {
                put(".");
                capital = true;
            } else if (r < 14) {
                put(",");
            }
            if (column > 72) {
                put("\n");
                column = 0;
            } else {
                put(" ");
                ++column;
            }
        }
    }

    // Time-stamped log lines with levels, modules, words and numbers.
    void log_lines(std::uint64_t bytes) {
        const std::size_t stop = out_.size() + bytes;
        while (out_.size() < stop) {
            clock_ms_ += rng_.below(5000);
            const std::uint64_t s = clock_ms_ / 1000;
            std::string line = "2024-03-" + std::to_string(10 + (s / 86400) % 18) + " ";
            const std::uint64_t hh = (s / 3600) % 24, mm = (s / 60) % 60, ss = s % 60;
            const std::array<std::uint64_t, 3> hms = {hh, mm, ss};
            for (std::size_t i = 0; i < hms.size(); ++i) {
                if (hms[i] < 10) line += '0';
                line += std::to_string(hms[i]);
                line += i + 1 == hms.size() ? '.' : ':';
            }
            // Stays within 100 to 999, so the field has three digits without padding.
            line += std::to_string(100 + clock_ms_ % 900);
            line += ' ';
            line += LEVELS[rng_.below(LEVELS.size())];
            line += " [";
            line += MODULES[rng_.below(MODULES.size())];
            line += "] ";
            for (std::uint64_t i = 0, n = rng_.between(2, 7); i < n; ++i) {
                line += word();
                line += ' ';
            }
            line += "id=" + std::to_string(rng_.below(100000)) +
                    " took=" + std::to_string(rng_.below(2000)) + "ms\n";
            put(line);
        }
    }

    // 24-byte records: counter, small enums, a random walk and a slow timestamp.
    void records(std::uint64_t bytes) {
        const std::size_t stop = out_.size() + bytes;
        while (out_.size() < stop) {
            ++record_id_;
            // The cast comes before the subtraction so that a step can be negative: steps run from
            // -100 to 100.
            walk_ += static_cast<std::int64_t>(rng_.below(201)) - 100;
            stamp_ += rng_.below(16);
            put_le(record_id_, 4);
            put_le(rng_.below(8), 2);
            put_le(rng_.below(4) == 0 ? 0x8001 : 0x0001, 2);
            put_le(static_cast<std::uint64_t>(walk_), 4);
            // Repeats a 16-bit value in both halves: 0x1234 becomes 0x12341234, stored as 34 12 34
            // 12.
            put_le(rng_.below(65536) * 0x10001u, 4);
            put_le(stamp_, 8);
        }
    }

    void noise(std::uint64_t bytes) {
        for (std::uint64_t i = 0; i < bytes; ++i) put_byte(rng_.next() >> 56);
    }

    // A recent stretch again, with a few bytes changed.
    void near_repeat() {
        if (out_.size() < 65536) return text(4096);
        const std::uint64_t len = rng_.between(1024, 32768);
        // Going back at least `len` bytes keeps the whole source inside what is already written.
        const std::uint64_t back = rng_.between(len, std::min<std::uint64_t>(out_.size(), 1u << 20));
        copy_from(out_.size() - back, len, 1 + rng_.below(8));
    }

    // A stretch from anywhere before, often more than one window back.
    void far_repeat() {
        if (out_.size() < 65536) return records(8192);
        const std::uint64_t len = rng_.between(16384, 65536);
        copy_from(rng_.below(out_.size() - len), len, rng_.below(3));
    }

    void copy_from(std::uint64_t from, std::uint64_t len, std::uint64_t changes) {
        const std::size_t at = out_.size();
        for (std::uint64_t i = 0; i < len; ++i) {
            const std::uint8_t b = out_[from + i];  // a copy: push_back may reallocate
            out_.push_back(b);
        }
        for (std::uint64_t i = 0; i < changes; ++i) {
            // Only the new copy is altered. The right side is evaluated first, so the value is
            // drawn before the position; splitting the statement must keep that order. Positions
            // may coincide, so `changes` is an upper limit.
            out_[at + rng_.below(len)] = static_cast<std::uint8_t>(rng_.next());
        }
    }

    Rng rng_;
    std::size_t size_;
    std::vector<std::uint8_t> out_;
    std::vector<std::string> words_;
    std::vector<std::uint64_t> cumulative_;
    std::uint64_t clock_ms_ = 0;
    std::uint64_t record_id_ = 0;
    std::int64_t walk_ = 0;
    std::uint64_t stamp_ = 1700000000000ull;
};

}  // namespace

std::vector<std::uint8_t> generate_mixed(std::size_t size, std::uint64_t seed) {
    return Generator(size, seed).run();
}

}  // namespace tavrix_bench
