#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "relations/collective_member_rows.hpp"
#include "relations/collective_recognition.hpp"
#include "schema/output_columns.hpp"

namespace quillmoth {

// How the collectives of one run are named and graded.
struct CollectiveRunSettings {
  std::string run_name;  // first part of every candidate key, sanitised
  std::uint32_t expected_world_size = 0;  // members of a complete collective; 0: the members seen
};

// One candidate global collective, a row of quillmoth_global_collective_summary
// (fields in column order).
struct GlobalCollectiveSummaryRow {
  std::string candidate_collective_key;
  std::string pair_id;  // the next four: of the candidate's first member
  std::uint32_t occurrence_idx = 0;
  std::string op_type;
  std::uint32_t idx_in_occurrence = 0;
  std::uint32_t member_count = 0;  // distinct members that ran it
  std::uint32_t expected_world_size = 0;  // the effective one
  double start_skew_us = 0.0;     // latest minus earliest non-zero start, to the nanosecond
  double duration_skew_us = 0.0;  // longest minus shortest duration, to the nanosecond
  std::string connection_ids;   // distinct, blank-separated (none known: empty)
  std::string op_ids;           // distinct, blank-separated (none known: empty)
  std::string members;          // the present members, ascending, blank-separated
  std::string missing_members;  // the expected ones absent, then "unknown_member_N" placeholders
  std::string validation_status;  // "complete", "partial" or "singleton"
  double confidence = 0.0;        // 0.85, 0.55 or 0.35
};

struct GlobalCollectiveRows {
  std::vector<GlobalCollectiveMemberRow> member_rows;  // graded
  std::vector<GlobalCollectiveSummaryRow> summary_rows;
};

// The run name as a key part: ASCII letters, digits, "-", "." and "_" kept,
// every run of other bytes one "_", no "_" at either end; "quillmoth_run"
// when nothing is left ("my run/2024" gives "my_run_2024").
std::string sanitize_collective_run_name(std::string_view run_name);

// Labels the repeated regions of every input, pairs them across members,
// builds the member rows and grades each candidate against the world size:
// at least the world size "complete" (0.85), at most one member "singleton"
// (0.35), else "partial" (0.55). The expected members are the database and
// device of every display node (the input's own without nodes); the world
// size without a setting is their number. Throws std::invalid_argument
// "collective tag member input requires a db_name" for the first input
// without a name.
GlobalCollectiveRows build_global_collective_rows(const std::vector<CollectiveTagMemberInput>& inputs,
                                                  const CollectiveRunSettings& settings);

// The column lists of the link, member and summary tables, in table column
// order; the link and member tables share their columns.
const ColumnList<GlobalCollectiveMemberRow>& collective_global_link_columns();
const ColumnList<GlobalCollectiveMemberRow>& global_collective_member_columns();
const ColumnList<GlobalCollectiveSummaryRow>& global_collective_summary_columns();

// The tables' schemas, derived from the column lists above.
const TableSchema& collective_global_link_table_schema();
const TableSchema& global_collective_member_table_schema();
const TableSchema& global_collective_summary_table_schema();

// Summary first, then member: the two global collective tables, created
// only by ensure_global_collective_tables.
std::vector<TableSchema> global_collective_table_schemas();

// Creates the global collective summary and member tables, then their
// indexes in a transaction of its own.
void ensure_global_collective_tables(std::string_view path);

// The two indexes of the global collective tables, on the caller's
// connection and inside the caller's transaction.
void create_global_collective_indexes(sqlite3* db);

}  // namespace quillmoth
