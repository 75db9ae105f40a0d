#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillmoth::replay_detail {

// A text id of a fixed prefix and a decimal number (kGraphLaunchIdPrefix + 12),
// formatted in place so that writing millions of rows allocates nothing.
// The view lasts until the next call.
class PrefixedId {
 public:
  explicit PrefixedId(std::string_view prefix) : text_(prefix), prefix_size_(prefix.size()) {}

  std::string_view of(std::uint64_t number) {
    char digits[20];
    const auto end = std::to_chars(digits, digits + sizeof(digits), number).ptr;
    text_.resize(prefix_size_);
    text_.append(digits, end);
    return text_;
  }

 private:
  std::string text_;
  std::size_t prefix_size_;
};

}  // namespace quillmoth::replay_detail
