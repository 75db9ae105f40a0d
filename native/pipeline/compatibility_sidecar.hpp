#pragma once

#include <string>
#include <string_view>

#include "model/native_ir.hpp"
#include "pipeline/sidecar_stages.hpp"
#include "rules_config/analysis_options.hpp"

namespace quillmoth {

// Writes everything known about one analysed profile into the SQLite file at
// `out`, running the pipeline's stages in their order, each stage replacing
// its own table family in its own transaction: metadata and runtime-device
// relations, the event timeline, graph rows, anchors with their
// reconciliation and symbol normalisation, auxiliary windows and cost
// breakdown, the scheduler context (embedded sources only), the report
// trees, anchor trees and Positions of every device, collectives, semantic
// tables and structural views, evidence roles and the structural order. A
// stage whose condition is false is skipped; a timed stage that ends writes
// its line to options.diagnostics under options.timings. The file is written
// in place: a failure stops the run and leaves the stages before it
// committed. The evidence-role check fails before anything is written. A
// failure of the writers' own words ("failed to materialize compatibility
// sidecar: ", and the open and close ones) names, for an embedded source,
// the augmented database instead ("failed to materialize augmented DB: ").
void materialize_compatibility_sidecar(std::string_view out, const NativeIr& profile, const AnalysisOptions& options,
                                       const SidecarPipeline& pipeline = {});

// The last component of `path` (after its last '/' or '\'); `fallback` for
// an empty path or one that ends in a separator.
std::string file_name_or_default(std::string_view path, std::string_view fallback);

}  // namespace quillmoth
