#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quillmoth {

// The built-in projection recipes of the analysis catalog: reusable queries
// over the augmented database, each with its named parameters and the result
// columns that can fill a parameter of a later recipe of the same coordinate
// kind. Rows are held in insertion order, which is not display order.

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
