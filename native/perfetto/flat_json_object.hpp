#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace quillmoth {

// One value of a one-line JSON object whose values are scalars only.
struct FlatJsonValue {
  std::string text;  // a string's unescaped content, else the bare token as written
  bool is_string = false;
};

using FlatJsonObject = std::map<std::string, FlatJsonValue, std::less<>>;

// Reads one JSON object such as {"format":"...","rank":1,"scale":1.0}. Only
// space, tab and carriage return are blanks; bare values are kept as text for
// the field readers to judge. Every message thrown (std::invalid_argument) is
// `context` followed by ": " and the defect.
FlatJsonObject parse_flat_json_object(std::string_view text, std::string_view context);

// Reads the JSON string token whose opening quote stands at `position`,
// leaving `position` just past its closing quote. Plain ASCII escapes only:
// a \u escape is refused.
std::string parse_json_string(std::string_view text, std::size_t& position, std::string_view context);

// Throws std::invalid_argument `context` + ": " + `defect`, the form of every
// message about one line of a flat JSON file.
[[noreturn]] void throw_flat_json_error(std::string_view context, std::string_view defect);

// The field's text; it must exist and be a string exactly when `want_string`.
const std::string& read_string_field(const FlatJsonObject& object, std::string_view name, bool want_string,
                                     std::string_view context);

// A non-string field read as a whole base-10 int64 ("1e3", "1.0", "0x10" refused).
std::int64_t read_integer_field(const FlatJsonObject& object, std::string_view name, std::string_view context);

// A non-string field read as a finite long double without range error.
long double read_decimal_field(const FlatJsonObject& object, std::string_view name, std::string_view context);

}  // namespace quillmoth
