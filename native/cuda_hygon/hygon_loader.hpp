#pragma once

#include <cstdint>
#include <string>

#include "model/diagnostics.hpp"
#include "model/native_ir.hpp"
#include "model/sqlite_reader.hpp"

namespace quillmoth {

struct HygonLoadOptions {
  std::string db_path;
  std::string source_kind;
  std::uint64_t threads = 1;
  bool timings = false;
  DiagnosticsSink* diagnostics = &discarded_diagnostics();
  // The input already open (the connection its kind probes used), read in
  // place of opening db_path again; null opens db_path.
  const sqlite_profile_detail::ReadOnlyDatabase* database = nullptr;
};

// True for a readable hipprof database with a non-empty HIPOPS_/HIPCOPY_/HIP_
// table, or with a STR_TABLE and any HIP table (OPS/COPY/HIP among them),
// empty ones too; never throws.
bool probe_hygon_profile(const std::string& path);
// The same, asked of an input its caller has open.
bool probe_hygon_profile(const sqlite_profile_detail::ReadOnlyDatabase& db);

// Loads the kernel and copy tables of a hipprof database; one with neither
// gives a profile of its tables' source references and nothing else. Under
// options.timings the step times go to options.diagnostics after the load.
NativeIr load_hygon_profile(const HygonLoadOptions& options);

}  // namespace quillmoth
