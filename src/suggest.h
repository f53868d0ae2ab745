// Suggestions for mistyped words: which of the known names a word is close to.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavrix::cli {

// Jaro-Winkler similarity of two UTF-8 words, over code points: 1 for equal words,
// 0 for words with nothing in common.
double jaro_winkler(std::string_view a, std::string_view b);

// A candidate is suggested for a mistyped word when their similarity exceeds this.
inline constexpr double SUGGESTION_THRESHOLD = 0.8;

// The candidate most similar to `word`, when it is close enough to suggest; several only
// when they are equally close (in the order of `candidates`); none when nothing is close.
std::vector<std::string> nearest_names(std::string_view word, const std::vector<std::string>& candidates);

}  // namespace tavrix::cli
