// Jaro-Winkler similarity and the choice of names to suggest for a mistyped word.
#include "suggest.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "utf8.h"

namespace tavrix::cli {
namespace {

// Words are compared character by character, so a mistyped non-ASCII word scores like
// an ASCII one.
std::vector<char32_t> code_points(std::string_view utf8) {
    std::vector<char32_t> out;
    for (std::size_t pos = 0; pos < utf8.size();) {
        const Utf8Step step = decode_utf8(utf8, pos);
        out.push_back(step.code_point);
        pos += step.length;
    }
    return out;
}

}  // namespace

double jaro_winkler(std::string_view a_text, std::string_view b_text) {
    const std::vector<char32_t> a = code_points(a_text);
    const std::vector<char32_t> b = code_points(b_text);
    if (a.empty() && b.empty()) {
        return 1.0;
    }
    if (a.empty() || b.empty()) {
        return 0.0;
    }
    const std::size_t longer = std::max(a.size(), b.size());
    const std::size_t window = longer / 2 > 0 ? longer / 2 - 1 : 0;
    std::vector<bool> a_matched(a.size(), false);
    std::vector<bool> b_matched(b.size(), false);
    std::size_t matches = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::size_t lo = i > window ? i - window : 0;
        const std::size_t hi = std::min(b.size(), i + window + 1);
        for (std::size_t j = lo; j < hi; ++j) {
            if (!b_matched[j] && a[i] == b[j]) {
                a_matched[i] = true;
                b_matched[j] = true;
                ++matches;
                break;
            }
        }
    }
    if (matches == 0) {
        return 0.0;
    }
    std::size_t half_transpositions = 0;
    std::size_t j = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!a_matched[i]) {
            continue;
        }
        while (!b_matched[j]) {
            ++j;
        }
        if (a[i] != b[j]) {
            ++half_transpositions;
        }
        ++j;
    }
    const double m = static_cast<double>(matches);
    const double t = static_cast<double>(half_transpositions / 2);
    const double jaro = (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) + (m - t) / m) / 3.0;
    std::size_t prefix = 0;
    while (prefix < 4 && prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) {
        ++prefix;
    }
    return jaro + static_cast<double>(prefix) * 0.1 * (1.0 - jaro);
}

std::vector<std::string> nearest_names(std::string_view word, const std::vector<std::string>& candidates) {
    // Scores that are equal on paper can differ in the last bits after the divisions, so
    // names within a hair of the best count as equally close.
    constexpr double TIE = 1e-9;
    double best = SUGGESTION_THRESHOLD;
    std::vector<std::pair<std::string, double>> scored;
    for (const std::string& candidate : candidates) {
        const double score = jaro_winkler(word, candidate);
        if (score > SUGGESTION_THRESHOLD) {
            scored.emplace_back(candidate, score);
            best = std::max(best, score);
        }
    }
    std::vector<std::string> names;
    for (auto& [name, score] : scored) {
        if (score >= best - TIE) names.push_back(std::move(name));
    }
    return names;
}

}  // namespace tavrix::cli
