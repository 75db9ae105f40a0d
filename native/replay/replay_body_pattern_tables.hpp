#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/native_ir.hpp"
#include "replay/exact_replay_analysis.hpp"
#include "replay/replay_body_pattern_columns.hpp"
#include "replay/replay_body_recovery.hpp"
#include "schema/table_schema.hpp"

namespace quillmoth {

// The eight replay-body tables in creation order: pattern run, domain,
// definition, occurrence, Position, Position refinement, Position member,
// pattern issue.
std::vector<TableSchema> replay_body_pattern_table_schemas();

// Recovers the replay-body patterns of the analysis (recover_replay_body_grammar)
// and rewrites the eight replay-body tables of the sidecar at `path` from
// them, with Position and occurrence cost sums taken from the replay cost
// aggregates, then their indexes and views, in one transaction. A bad
// configuration throws before the file is touched; any later failure leaves
// every table of the family as it was.
void write_replay_body_pattern_tables(std::string_view path, const NativeIr& profile,
                                      const ExactReplayAnalysis& analysis, std::uint32_t db_idx,
                                      const ReplayBodyRecoveryConfig& config);

// The writing half of write_replay_body_pattern_tables, for a recovery made
// from `analysis` under `config`. Besides SQLite's failures it throws
// std::invalid_argument for a supported domain whose graph has an invalid or
// inconsistent span or a terminal member past its Positions,
// std::out_of_range for an occurrence span past the Positions or a Position
// past the aggregates, std::overflow_error for a sum SQLite cannot store.
void write_replay_body_recovery_tables(std::string_view path, const NativeIr& profile,
                                       const ExactReplayAnalysis& analysis, const ReplayBodyRecovery& recovery,
                                       std::uint32_t db_idx, const ReplayBodyRecoveryConfig& config);

// The value when SQLite can store it (at most 2^63 - 1); otherwise throws
// std::overflow_error "<name> exceeds SQLite INTEGER range".
std::uint64_t checked_sqlite_integer(std::uint64_t value, std::string_view name);

// a + b; a sum that wraps throws std::overflow_error "<name> overflow".
std::uint64_t checked_add(std::uint64_t a, std::uint64_t b, std::string_view name);

// "<domain id>-pattern-<n>", "<domain id>-occurrence-<n>", "<domain id>-position-<n>".
std::string format_replay_body_pattern_id(std::string_view domain_id, std::uint32_t definition);
std::string format_replay_body_occurrence_id(std::string_view domain_id, std::uint32_t occurrence);
std::string format_replay_body_position_id(std::string_view domain_id, std::uint32_t ordinal);

}  // namespace quillmoth
