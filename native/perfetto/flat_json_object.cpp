/*
 * Parses one-line JSON objects whose values are scalars, and reads typed fields from them.
 * parse_flat_json_object moves a single position cursor through the text. It reads each name with
 * parse_json_string and each value either as an unescaped string or as a bare token kept verbatim.
 * The field readers later decide whether a bare token is a valid integer or decimal. Every defect
 * throws std::invalid_argument through throw_flat_json_error, prefixed with the caller's context,
 * so a parse either returns the whole object or throws.
 */
#include "perfetto/flat_json_object.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace quillmoth {

void throw_flat_json_error(std::string_view context, std::string_view defect) {
  std::string message(context);
  message += ": ";
  message += defect;
  throw std::invalid_argument(message);
}

namespace {

// '\n' is not a blank. A newline between tokens is therefore refused, and a newline inside a bare
// value stays in its text.
bool is_blank(char byte) { return byte == ' ' || byte == '\t' || byte == '\r'; }

void skip_blanks(std::string_view text, std::size_t& position) {
  while (position < text.size() && is_blank(text[position])) ++position;
}

// The byte an escape letter after a backslash stands for, or 0 when the
// letter is no escape of the receipt's ASCII contract.
char unescaped_byte(char letter) {
  // 0 can serve as the "no escape" result because none of the accepted letters maps to a NUL byte.
  switch (letter) {
    case '"':
    case '/':
    case '\\':
      return letter;
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return 0;
  }
}

// A bare value runs up to the next ',' or '}' (or the end), trailing blanks dropped.
std::string read_bare_token(std::string_view text, std::size_t& position, std::string_view context) {
  // The token runs up to the next ',' or '}', or the end of text. For example, `1.0 }` yields
  // "1.0", while `"a":,` gives an empty token and is refused. Anything else is kept for the field
  // readers to judge.
  const std::size_t start = position;
  while (position < text.size() && text[position] != ',' && text[position] != '}') ++position;
  std::size_t end = position;
  while (end > start && is_blank(text[end - 1])) --end;
  const std::string_view token = text.substr(start, end - start);
  if (token.empty() || token.front() == '[' || token.front() == '{') {
    throw_flat_json_error(context, "values must be flat JSON scalars");
  }
  return std::string(token);
}

}  // namespace

// `position` moves only on success. Bytes of 0x80 and above are copied unchanged; only bytes up to
// 0x1F are refused.
std::string parse_json_string(std::string_view text, std::size_t& position, std::string_view context) {
  if (position >= text.size() || text[position] != '"') throw_flat_json_error(context, "expected JSON string");
  std::string content;
  for (std::size_t at = position + 1; at < text.size(); ++at) {
    const char byte = text[at];
    if (byte == '"') {
      position = at + 1;
      return content;
    }
    // A raw tab or newline inside quotes is refused; only the escaped forms are allowed.
    if (static_cast<unsigned char>(byte) <= 0x1F) throw_flat_json_error(context, "control byte in JSON string");
    if (byte != '\\') {
      content += byte;
      continue;
    }
    if (at + 1 == text.size()) throw_flat_json_error(context, "truncated JSON escape");
    const char letter = text[++at];
    if (letter == 'u') throw_flat_json_error(context, "Unicode escapes are outside the ASCII receipt contract");
    const char unescaped = unescaped_byte(letter);
    if (unescaped == 0) throw_flat_json_error(context, "invalid JSON escape");
    content += unescaped;
  }
  // Reached when the text ends before a closing quote. The throw does not return, so no value is
  // needed after it.
  throw_flat_json_error(context, "unterminated JSON string");
}

FlatJsonObject parse_flat_json_object(std::string_view text, std::string_view context) {
  std::size_t position = 0;
  skip_blanks(text, position);
  if (position >= text.size() || text[position] != '{') throw_flat_json_error(context, "expected a JSON object");
  ++position;
  FlatJsonObject object;
  while (true) {
    skip_blanks(text, position);
    // A '}' at this point ends the object, which is how "{}" parses to an empty object.
    if (position < text.size() && text[position] == '}') break;
    std::string name = parse_json_string(text, position, context);
    skip_blanks(text, position);
    if (position >= text.size() || text[position] != ':') throw_flat_json_error(context, "expected ':' after " + name);
    ++position;
    skip_blanks(text, position);
    FlatJsonValue value;
    if (position < text.size() && text[position] == '"') {
      value.text = parse_json_string(text, position, context);
      value.is_string = true;
    } else {
      value.text = read_bare_token(text, position, context);
    }
    // The duplicate check runs after the value is parsed, so a malformed value is reported before
    // a repeated name.
    if (object.contains(name)) throw_flat_json_error(context, "duplicate field " + name);
    object.emplace(std::move(name), std::move(value));
    skip_blanks(text, position);
    if (position >= text.size()) throw_flat_json_error(context, "unterminated JSON object");
    const char separator = text[position++];
    if (separator == '}') {
      // The cursor steps back onto the '}' so the single increment after the loop consumes it on
      // both break paths.
      --position;
      break;
    }
    if (separator != ',') throw_flat_json_error(context, "expected ',' or '}'");
  }
  ++position;  // the closing brace
  skip_blanks(text, position);
  // Only blanks may follow the closing brace; for example, "{} x" is refused.
  if (position != text.size()) throw_flat_json_error(context, "trailing JSON content");
  return object;
}

// Returns a reference into `object`, valid while the object lives. A quoted "1" read as numeric is
// refused by the type check.
const std::string& read_string_field(const FlatJsonObject& object, std::string_view name, bool want_string,
                                     std::string_view context) {
  const auto found = object.find(name);
  if (found == object.end()) throw_flat_json_error(context, "missing field " + std::string(name));
  if (found->second.is_string != want_string) {
    const char* wanted = want_string ? " must be a string" : " must be numeric";
    throw_flat_json_error(context, "field " + std::string(name) + wanted);
  }
  return found->second.text;
}

std::int64_t read_integer_field(const FlatJsonObject& object, std::string_view name, std::string_view context) {
  const std::string& text = read_string_field(object, name, false, context);
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // The end check requires the whole token to be consumed, so "12abc" and "1.0" fail. ERANGE
  // catches values beyond the long long range.
  if (end == text.c_str() || errno == ERANGE || end != text.c_str() + text.size()) {
    throw_flat_json_error(context, "invalid integer field " + std::string(name));
  }
  return value;
}

long double read_decimal_field(const FlatJsonObject& object, std::string_view name, std::string_view context) {
  const std::string& text = read_string_field(object, name, false, context);
  char* end = nullptr;
  errno = 0;
  const long double value = std::strtold(text.c_str(), &end);
  // strtold also accepts forms such as "1e3", "inf" and "nan". The isfinite check refuses the last
  // two, and ERANGE refuses values out of range.
  if (end == text.c_str() || errno == ERANGE || end != text.c_str() + text.size() || !std::isfinite(value)) {
    throw_flat_json_error(context, "invalid decimal field " + std::string(name));
  }
  return value;
}

}  // namespace quillmoth
