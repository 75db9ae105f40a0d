#pragma once

#include <cstdint>
#include <string>

#include "cli/run_options.hpp"
#include "model/native_ir.hpp"
#include "pipeline/sidecar_stages.hpp"
#include "rules_config/analysis_options.hpp"

namespace quillmoth {

// Refuses, before the input is loaded, a --compat-db-out that names (as a
// normalised path, or as the same file) one of the input's profiler
// databases, a --context file or the augmented database of the input at
// `index`. Throws std::invalid_argument.
void check_compatibility_db_output_path(const RunOptions& options, const std::string& input, std::uint64_t index);

// Writes the compatibility database at `path` whole: the pipeline runs into
// a new file beside it, which takes its place only once every stage has
// committed, so a failure leaves the previous database (or none). An
// existing database is copied into that file first, so that the tables no
// stage of this run writes keep their rows.
void write_compatibility_database(const std::string& path, const NativeIr& profile, const AnalysisOptions& analysis,
                                  const SidecarPipeline& pipeline);

}  // namespace quillmoth
