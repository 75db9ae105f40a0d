#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/ascii_case.hpp"

namespace quillmoth {

// Text helpers shared by the rule manifests, the ASCII case folding of
// model/ascii_case.hpp among them. Manifest words are compared byte for byte
// after trimming; only ASCII letters and digits count as alphanumeric,
// whatever the locale.

// Space, TAB, line feed, vertical tab, form feed or carriage return.
bool is_manifest_whitespace(char c);
bool is_ascii_alnum(char c);

// The text without its leading and trailing manifest whitespace.
std::string_view trim_whitespace_view(std::string_view text);
std::string trim_whitespace(std::string_view text);

// "a, b,,c," gives a, b, c: trimmed, non-empty, in order.
std::vector<std::string> split_comma_list(std::string_view text);

// True when a trimmed comma-separated piece of `text` (empty pieces
// included) equals `item`, which is compared as given.
bool comma_list_contains(std::string_view text, std::string_view item);

// The set's texts in byte order joined by "," without spaces.
std::string join_text_set(const std::set<std::string>& texts);

// A manifest header or rule row cut at every TAB, each field trimmed; empty
// fields are kept, so n TABs give n+1 fields.
std::vector<std::string> split_manifest_fields(std::string_view line);

// Key and value of a metadata comment: the trimmed line without its leading
// "#", cut at the first "=", both sides trimmed ("#  policy_id = x" gives
// policy_id and x). No value for a line without "=" (a plain comment).
std::optional<std::pair<std::string, std::string>> split_metadata_comment(std::string_view trimmed_line);

// A manifest integer as the standard long conversion reads it: leading
// white space and a sign allowed, and its own "stol" errors escape when no
// digit can be read or the value exceeds 64 bits. Trailing characters or a
// value outside the signed 32-bit range give no value, so the caller can
// name its own column and line.
std::optional<std::int32_t> parse_manifest_int32(const std::string& text);

// The first 16 of the 64 hexadecimal digits of a digest, used to derive ids
// and versions from manifest digests.
std::string digest_prefix(std::string_view sha256_hex_digest);

}  // namespace quillmoth
