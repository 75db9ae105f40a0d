#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "model/native_ir.hpp"

namespace quillmoth::tools {

// Names of the tables print_profile_table knows, in profile member order.
const std::vector<std::string>& profile_table_names();

// Prints one table of the profile as tab-separated text: a header line
// "# NAME" followed by the column names, then one line per row beginning
// with its numeric id. Ids print as numbers ("-" when invalid), symbols as
// their text ("-" when absent); line feeds, tabs and backslashes in texts
// print as \n, \t and \\. Returns false for an unknown table name.
bool print_profile_table(std::ostream& out, const NativeIr& profile, std::string_view table);

// The rows print_profile_table prints for the table, without the header
// line; empty for an unknown table name.
std::string profile_table_rows(const NativeIr& profile, std::string_view table);

// Prints every table in member order.
void print_profile(std::ostream& out, const NativeIr& profile);

}  // namespace quillmoth::tools
