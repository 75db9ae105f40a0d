#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "model/native_ir.hpp"
#include "replay/exact_replay_analysis.hpp"
#include "replay/replay_cost_columns.hpp"
#include "schema/sidecar_connection.hpp"
#include "schema/table_schema.hpp"

namespace quillmoth {

// The seven replay cost tables in creation order: unit, launch, stream,
// member, aggregate, aggregate member, issue.
std::vector<TableSchema> replay_cost_table_schemas();

// "failed to prepare replay cost SQL: ", "replay cost integer bind failed: ",
// ...: how a statement of the replay cost tables reads its failures.
const SidecarStatementWords& replay_cost_statement_words();

// Rewrites the seven replay cost tables of the database at `path` (created
// when missing) from the analysis: one row per unit, launch, lane, member,
// aggregate, aggregate contributor and issue, then their indexes and the
// view quillmoth_v_node_replay_cost_member, all in one transaction, so a
// failure leaves every table as it was. Failures: SqliteError
// "failed to open replay cost database: ", "failed to materialize replay
// cost SQL: ", "failed to prepare replay cost SQL: ", "replay cost integer
// bind failed: ", "replay cost text bind failed: ", "replay cost insert
// failed: ", each with SQLite's message; std::logic_error "replay aggregate
// contributor has no aggregate" for a member with an identity that no
// aggregate covers.
void write_replay_cost_tables(std::string_view path, const NativeIr& profile, const ExactReplayAnalysis& analysis,
                              std::uint32_t db_idx);

// Analyses the profile's exact replay units and writes their cost tables.
void materialize_replay_costs(std::string_view path, const NativeIr& profile, std::uint32_t db_idx);

// The device of a unit: that of its launch trace event; 0 when the unit or
// its launch event does not resolve.
std::uint32_t replay_unit_device_id(const NativeIr& profile, const ReplayCostUnit& unit);

}  // namespace quillmoth
