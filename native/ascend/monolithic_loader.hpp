#pragma once

#include <string>
#include <unordered_map>

#include "ascend/ascend_loader.hpp"
#include "ascend/sqlite_access.hpp"
#include "model/native_ir.hpp"

namespace quillmoth::ascend_sqlite_detail {

// Every table and view of a monolithic database by exact name, with the
// SourceRefId appended for it.
struct AscendTableInventory {
  std::unordered_map<std::string, SourceRefId> tables;
  bool has_any_table = false;

  bool contains(const std::string& name) const { return tables.contains(name); }
  SourceRefId source_ref(const std::string& name) const {
    const auto it = tables.find(name);
    return it == tables.end() ? SourceRefId{} : it->second;
  }
};

// Appends one SourceRefRow per table and view, in name order.
AscendTableInventory read_ascend_table_inventory(const ReadOnlyDatabase& db, const AscendLoadOptions& options,
                                                 NativeIr& profile);

// Loads a monolithic Ascend database file in its seventeen timed steps;
// under `timings` their lines go to standard error after the last step.
NativeIr load_monolithic_ascend_profile(const AscendLoadOptions& options);

}  // namespace quillmoth::ascend_sqlite_detail
