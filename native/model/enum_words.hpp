#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace quillmoth {

// The word an enum value is written as in the output tables. Each enum keeps
// its table of these beside its declaration, one entry per value.
template <class Enum>
struct EnumWord {
  Enum value;
  std::string_view word;
};

// The word of `value` in `words`, or `fallback` for a value the table lacks.
// Tables list their values in declaration order, so the value's own position
// is tried first.
template <class Enum, std::size_t N>
constexpr std::string_view enum_word(const EnumWord<Enum> (&words)[N], Enum value, std::string_view fallback) {
  const auto position = static_cast<std::size_t>(value);
  if (position < N && words[position].value == value) return words[position].word;
  for (const EnumWord<Enum>& entry : words) {
    if (entry.value == value) return entry.word;
  }
  return fallback;
}

// The value `words` writes as `word` (exact, case-sensitive), if any.
template <class Enum, std::size_t N>
constexpr std::optional<Enum> enum_from_word(const EnumWord<Enum> (&words)[N], std::string_view word) {
  for (const EnumWord<Enum>& entry : words) {
    if (entry.word == word) return entry.value;
  }
  return std::nullopt;
}

}  // namespace quillmoth
