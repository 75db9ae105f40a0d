#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quillmoth {

// The built-in projection recipes of the analysis catalog: reusable queries
// over the augmented database, each with its named parameters and the result
// columns that can fill a parameter of a later recipe of the same coordinate
// kind. Rows are held in insertion order, which is not display order.

// The host-context recipes join runtime calls to host windows by overlap.
// Every call but the eight longest lasts at most "short_call_ns", so it
// overlaps a window only when it starts at most that long before the window:
// the join reaches such calls through the call time index by a range on both
// sides of their start, and the eight longest by their id. The two texts
// below are the recipe's CTEs that read the bound from the calls, and the join
// term (ANDed to the overlap test, which it never narrows) over a window `W`
// with clock column `CLOCK` and a call `C`.
#define QUILLMOTH_RECIPE_CALL_BOUND_CTES                                                                   \
  "call_bound AS MATERIALIZED (SELECT COALESCE((SELECT end_ns - start_ns AS dur_ns FROM "                  \
  "quillmoth_runtime_call ORDER BY dur_ns DESC LIMIT 1 OFFSET 8), 0) AS short_call_ns), long_call AS "     \
  "MATERIALIZED (SELECT runtime_call_id FROM quillmoth_runtime_call ORDER BY end_ns - start_ns DESC LIMIT 8)"
#define QUILLMOTH_RECIPE_CALL_NEAR_WINDOW(W, CLOCK, C)                                                     \
  " AND ((" C ".db_idx = " W ".db_idx AND " C ".provider = " W ".provider AND " C ".clock_domain = " W    \
  "." CLOCK " AND " C ".start_ns >= " W ".host_start_ns - (SELECT short_call_ns FROM call_bound) AND " C   \
  ".start_ns < " W ".host_end_ns) OR " C ".runtime_call_id IN (SELECT runtime_call_id FROM long_call))"

struct ProjectionRecipeRow {
  std::string_view projection_name;
  std::int64_t display_order;
  std::string_view scope_kind;
  std::string_view population_mode;
  std::string_view resolution;
  std::string_view observation_domain;
  std::string_view measure_lens;
  std::string_view selector_parameters;  // display text: ":node_id, :occurrence_idx (NULL selects all)"
  std::string_view purpose;
  std::string_view example_sql;
};

struct ProjectionParameterRow {
  std::string_view projection_name;
  std::int64_t parameter_order;
  std::string_view parameter_name;
  std::string_view sqlite_type;
  std::int64_t is_nullable;  // 1: NULL selects the whole population
  std::string_view coordinate_kind;
  std::string_view selection_relation;
  std::string_view selection_column;
  std::string_view purpose;
};

struct ProjectionCoordinateRow {
  std::string_view projection_name;
  std::int64_t coordinate_order;
  std::string_view result_column;
  std::string_view coordinate_kind;
  std::string_view purpose;
};

std::span<const ProjectionRecipeRow> base_projection_recipes();
std::span<const ProjectionParameterRow> base_projection_parameters();
std::span<const ProjectionCoordinateRow> base_projection_coordinates();

}  // namespace quillmoth
