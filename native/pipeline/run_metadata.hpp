#pragma once

#include <vector>

#include "anchors/symbol_normalization_rows.hpp"
#include "evidence_roles/evidence_role_config.hpp"
#include "model/native_ir.hpp"
#include "relations/runtime_device_rows.hpp"
#include "rules_config/analysis_options.hpp"
#include "writers/metadata_writer.hpp"

namespace quillmoth {

// The run's metadata in its first portions: the fixed 34 entries (schema and
// materialiser versions, matching semantics, the source and its provenance,
// the profile's table sizes, the event-reconciliation and evidence-role
// policies), then candidate_partition_by, the model structure's rule id and
// the analysis rules' YAML, each only when the options carry it.
std::vector<MetadataEntry> build_run_metadata(const AnalysisOptions& options, const NativeIr& profile,
                                              const EvidenceRoleConfig& config);

// The six entries of the symbol normalisation policy in force.
void append_symbol_normalization_metadata(std::vector<MetadataEntry>& entries, const SymbolNormalizationRows& rows);

// The nine entries of the runtime-device relations; host activity is derived
// at query time, so its counts are fixed at 0.
void append_runtime_device_metadata(std::vector<MetadataEntry>& entries, const RuntimeDeviceRows& rows);

}  // namespace quillmoth
