#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace quillmoth {

// The texts in order with `separator` between each two ("a, b, c"); empty
// for no texts.
template <class Texts>
std::string join_texts(const Texts& texts, std::string_view separator) {
  std::string joined;
  bool first = true;
  for (const auto& text : texts) {
    if (!first) joined += separator;
    joined += text;
    first = false;
  }
  return joined;
}

// The distinct non-empty texts in ascending byte order, joined with one
// space ("a b"); empty when no text is left.
template <class Texts>
std::string join_distinct_texts(const Texts& texts) {
  std::vector<std::string_view> kept;
  for (const auto& text : texts) {
    if (!std::string_view(text).empty()) kept.emplace_back(text);
  }
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  return join_texts(kept, " ");
}

}  // namespace quillmoth
