#pragma once

#include <string>
#include <string_view>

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

}  // namespace quillmoth
