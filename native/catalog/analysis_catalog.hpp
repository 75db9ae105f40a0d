#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/raw_source_snapshot.hpp"
#include "model/native_ir.hpp"
#include "model/sqlite_connection.hpp"

namespace quillmoth {

// A surface family that adds its rows to the four catalog tables after the
// base rows, on the catalog's open connection and inside its transaction.
using AnalysisSurfaceFamily = std::function<void(const SqliteConnection& db)>;

// The families every augmented database carries, in writing order: HPO,
// replay, replay body.
std::span<const AnalysisSurfaceFamily> analysis_surface_families();

// Validates the source locators of the augmented database at `path` and
// writes its analysis catalog, all in one transaction: the locator and exact
// replay partition views, the surface and projection recipe tables with
// their continuation view, the operator audit of `profile`, the base rows
// and then each family's. Whole, or nothing on a failure, which throws
// std::runtime_error (SqliteError) naming the failing step.
void write_analysis_catalog(std::string_view path, const RawSourceSnapshot& snapshot, const NativeIr& profile);

// The same with the given families in place of analysis_surface_families().
void write_analysis_catalog_with_families(std::string_view path, const RawSourceSnapshot& snapshot,
                                          const NativeIr& profile, std::span<const AnalysisSurfaceFamily> families);

// Adds the scheduler context's surfaces to the catalog; an empty list of
// context files writes nothing.
void write_context_analysis_catalog(std::string_view path, const std::vector<std::string>& context_paths);

}  // namespace quillmoth
