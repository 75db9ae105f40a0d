/*
 * Maps cells to NULL by rule and renders cells as escaped text. apply_null_rule turns a cell into
 * NULL when it matches its rule and otherwise returns it unchanged. append_cell_text appends one
 * cell's text to a buffer.
 */
#include "schema/output_columns.hpp"

#include <charconv>

namespace quillmoth {

std::string_view null_rule_name(NullRule rule) {
  switch (rule) {
    case NullRule::empty_text:
      return "empty_text";
    case NullRule::negative:
      return "negative";
    case NullRule::zero:
      return "zero";
    default:
      // Any rule not listed above, including as_held, is named "as_held".
      return "as_held";
  }
}

CellValue apply_null_rule(NullRule rule, const CellValue& value) {
  const bool is_integer = value.kind == CellValue::Kind::integer;
  const bool is_text = value.kind == CellValue::Kind::text || value.kind == CellValue::Kind::borrowed;
  // Each rule matches only its own kind. negative and zero test integers only, so a real -1.0 or a
  // text "0" passes through unchanged. negative maps the integer -3 to NULL and keeps 0.
  switch (rule) {
    case NullRule::empty_text:
      return is_text && value.text_view().empty() ? CellValue{} : value;
    case NullRule::negative:
      return is_integer && value.integer < 0 ? CellValue{} : value;
    case NullRule::zero:
      return is_integer && value.integer == 0 ? CellValue{} : value;
    default:
      return value;
  }
}

void append_cell_text(std::string& out, const CellValue& value) {
  // 32 bytes hold any int64, and any double that to_chars writes in its shortest form.
  char number[32];
  switch (value.kind) {
    case CellValue::Kind::null:
      out += "NULL";
      return;
    case CellValue::Kind::integer:
      out.append(number, std::to_chars(number, number + sizeof number, value.integer).ptr);
      return;
    case CellValue::Kind::real:
      out.append(number, std::to_chars(number, number + sizeof number, value.real).ptr);
      return;
    case CellValue::Kind::text:
    case CellValue::Kind::borrowed:
      // Backslash is escaped as well, so a real newline, written as backslash then n, stays
      // distinct from a text backslash followed by n, written as two backslashes then n.
      for (const char ch : value.text_view()) {
        if (ch == '\n') {
          out += "\\n";
        } else if (ch == '\t') {
          out += "\\t";
        } else if (ch == '\\') {
          out += "\\\\";
        } else {
          out += ch;
        }
      }
      return;
  }
}

}  // namespace quillmoth
