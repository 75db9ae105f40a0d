#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "augmented/raw_source_snapshot.hpp"
#include "model/native_ir.hpp"

namespace quillmoth {

// Validates the source locators of the augmented database at `path` and
// writes its analysis catalog, all in one transaction: whole, or nothing on
// a failure, which throws std::runtime_error.
void write_analysis_catalog(std::string_view path, const RawSourceSnapshot& snapshot, const NativeIr& profile);

// Adds the scheduler context's surfaces to the catalog; an empty list of
// context files writes nothing.
void write_context_analysis_catalog(std::string_view path, const std::vector<std::string>& context_paths);

}  // namespace quillmoth
