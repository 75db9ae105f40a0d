#pragma once

#include <exception>
#include <sstream>
#include <string>
#include <string_view>

#include "model/native_ir.hpp"
#include "tools/profile_printer.hpp"

namespace quillmoth::testing {

// The message of the exception `fn` throws, or "<no exception>".
template <class Fn>
std::string message_of(Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "<no exception>";
}

// One table of the profile as profile_dump prints it, without its header.
inline std::string table_rows(const NativeIr& profile, std::string_view table) {
  std::ostringstream out;
  tools::print_profile_table(out, profile, table);
  const std::string text = out.str();
  return text.substr(text.find('\n') + 1);
}

}  // namespace quillmoth::testing
