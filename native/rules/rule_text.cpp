/*
 * Trims, splits and parses the plain text of rule manifests. Comma lists, TAB rows and metadata
 * comments are all cut by one piece walker that keeps empty pieces. Callers then choose whether to
 * drop empty pieces or keep them.
 */
#include "rules/rule_text.hpp"

#include <cstddef>
#include <limits>
#include <string>

#include "model/join_texts.hpp"

namespace quillmoth {

namespace {

// Calls fn(piece) for every piece of `text` between separators.
template <class Fn>
void for_each_piece(std::string_view text, char separator, Fn&& fn) {
  std::size_t begin = 0;
  while (true) {
    const std::size_t end = text.find(separator, begin);
    // An empty text still yields one empty piece, and "a,,b," yields "a", "", "b", "".
    fn(text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
    if (end == std::string_view::npos) return;
    begin = end + 1;
  }
}

}  // namespace

bool is_manifest_whitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string_view trim_whitespace_view(std::string_view text) {
  while (!text.empty() && is_manifest_whitespace(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_manifest_whitespace(text.back())) text.remove_suffix(1);
  return text;
}

std::string trim_whitespace(std::string_view text) { return std::string(trim_whitespace_view(text)); }

std::vector<std::string> split_comma_list(std::string_view text) {
  std::vector<std::string> items;
  for_each_piece(text, ',', [&](std::string_view piece) {
    std::string item = trim_whitespace(piece);
    if (!item.empty()) items.push_back(std::move(item));
  });
  return items;
}

bool comma_list_contains(std::string_view text, std::string_view item) {
  bool found = false;
  // Every piece is still trimmed after a match. An empty item matches a blank piece: "a, ,b"
  // contains "".
  for_each_piece(text, ',', [&](std::string_view piece) { found = found || trim_whitespace(piece) == item; });
  return found;
}

std::string join_text_set(const std::set<std::string>& texts) { return join_texts(texts, ","); }

std::vector<std::string> split_manifest_fields(std::string_view line) {
  std::vector<std::string> fields;
  for_each_piece(line, '\t', [&](std::string_view piece) { fields.push_back(trim_whitespace(piece)); });
  return fields;
}

std::optional<std::pair<std::string, std::string>> split_metadata_comment(std::string_view trimmed_line) {
  // The first character is dropped unread as the "#". An empty line gives an empty body with no
  // "=" and so no value.
  const std::string body = trim_whitespace(trimmed_line.substr(trimmed_line.empty() ? 0 : 1));
  const std::size_t equals = body.find('=');
  if (equals == std::string::npos) return std::nullopt;
  return std::make_pair(trim_whitespace(std::string_view(body).substr(0, equals)),
                        trim_whitespace(std::string_view(body).substr(equals + 1)));
}

std::optional<std::int32_t> parse_manifest_int32(const std::string& text) {
  std::size_t used = 0;
  // "12x" reads two of its three characters, so the check below gives no value. " 12" counts its
  // leading space as used and passes.
  const long value = std::stol(text, &used, 10);
  if (used != text.size()) return std::nullopt;
  // "3000000000" fits a 64-bit long but not int32, so it gives no value rather than wrapping.
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

// A digest shorter than 16 characters is returned whole.
std::string digest_prefix(std::string_view sha256_hex_digest) { return std::string(sha256_hex_digest.substr(0, 16)); }

}  // namespace quillmoth
