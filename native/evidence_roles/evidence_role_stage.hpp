#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "anchors/anchor_windows.hpp"
#include "evidence_roles/evidence_role_config.hpp"
#include "evidence_roles/evidence_role_rows.hpp"
#include "model/diagnostics.hpp"
#include "model/native_ir.hpp"
#include "rules/signal_policy.hpp"

namespace quillmoth {

// The evidence-role stage of a sidecar: completes the config's policy (the
// default signal ruleset when it has none, then the classification
// overrides), decides every event's role and writes the family with its
// indexes and views into `out`. `auxiliary` places events by the auxiliary
// links of the attributed anchor windows built here. With `timings`, the
// build, each writer phase and the write are timed into `diagnostics`.
// Failures before the file is opened (the ruleset, the overrides, the build)
// leave it untouched.
void materialize_evidence_roles(std::string_view out, const NativeIr& profile, EvidenceRoleConfig config,
                                std::uint32_t db_idx, bool auxiliary, bool timings, DiagnosticsSink& diagnostics);

// The same with auxiliary links, taken from the run's own windows.
void materialize_evidence_roles(std::string_view out, const NativeIr& profile, EvidenceRoleConfig config,
                                std::uint32_t db_idx, const AnchorWindows& windows, bool timings,
                                DiagnosticsSink& diagnostics);

// The body of both: `config.policy` is completed in place; `windows` may be
// null.
void build_and_write_evidence_roles(std::string_view out, const NativeIr& profile, EvidenceRoleConfig& config,
                                    std::uint32_t db_idx, bool auxiliary, const AnchorWindows* windows, bool timings,
                                    DiagnosticsSink& diagnostics);

// Writes the seven tables of the family, cleared first, then their indexes,
// their views and the replay-annotated timeline views, in one transaction
// on a connection of its own. Failures: SqliteError "failed to open
// evidence-role database: ...", "failed to materialize evidence-role SQL:
// ..." (BEGIN, the scripts, the DELETEs, COMMIT), the statement messages of
// the family and those of the timeline views; after BEGIN every failure
// rolls the family back to what it held before the call.
void write_evidence_role_tables(std::string_view out, const SignalPolicy& policy, const EvidenceRoleRows& rows,
                                bool timings, DiagnosticsSink& diagnostics);

// The family's nine indexes, then the same followed by its four decision
// views (dropped and made anew): the one script the writer runs after its
// inserts.
const std::string& evidence_role_index_script();
const std::string& evidence_role_index_view_script();

}  // namespace quillmoth
