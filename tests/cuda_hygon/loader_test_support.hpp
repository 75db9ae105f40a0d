#pragma once

#include <exception>
#include <sstream>
#include <string>
#include <string_view>

#include "model/native_ir.hpp"
#include "support/fixtures.hpp"
#include "tools/profile_printer.hpp"

namespace quillmoth::testing {

// One table of the profile as profile_dump prints it, without its header.
inline std::string table_rows(const NativeIr& profile, std::string_view table) {
  return tools::profile_table_rows(profile, table);
}

}  // namespace quillmoth::testing
