#pragma once

#include <span>
#include <string>
#include <string_view>

#include "catalog/projection_recipes.hpp"
#include "catalog/raw_source_snapshot.hpp"
#include "model/sqlite_connection.hpp"

namespace quillmoth {

// One queryable relation of the augmented database as the catalog lists it.
// A surface either carries its own example query or has one made from its
// relation: "SELECT * FROM <relation>[ WHERE <filter>][ ORDER BY <order>]
// [ LIMIT 200];".
struct BaseAnalysisSurface {
  std::string_view surface_name;
  std::string_view relation_name;
  std::string_view row_grain;
  std::string_view purpose;
  std::string_view filter;       // empty: no WHERE clause
  std::string_view order;        // empty: no ORDER BY clause
  bool limit_200 = false;
  std::string_view example_sql;  // empty: made from the parts above
};

// The 46 built-in surfaces in catalog order.
std::span<const BaseAnalysisSurface> base_analysis_surfaces();

// The surface's example query, its own or the one made from its relation.
std::string surface_example_sql(const BaseAnalysisSurface& surface);

// Inserts the base surfaces, projection recipes, parameters and coordinates
// into the catalog tables, then the catalog metadata
// (analytical_projection_contract and the snapshot's database and table
// counts as decimal text). Runs on the catalog's open connection, inside its
// transaction; the first failed row throws SqliteError naming its table
// ("failed to insert analysis surface row: " + SQLite's message, likewise
// projection recipe, parameter and coordinate rows; the metadata
// "failed to add augmented catalog metadata: ...").
void write_base_analysis_surfaces(const SqliteConnection& db, const RawSourceSnapshot& snapshot);

// Insert rows into one catalog table in list order through one prepared
// INSERT with bound values. The first failed row throws SqliteError
// `context` + ": " + SQLite's message; earlier rows stay for the caller's
// transaction to keep or roll back.
void insert_analysis_surface_rows(const SqliteConnection& db, std::span<const BaseAnalysisSurface> rows,
                                  std::string_view context);
void insert_projection_recipe_rows(const SqliteConnection& db, std::span<const ProjectionRecipeRow> rows,
                                   std::string_view context);
void insert_projection_parameter_rows(const SqliteConnection& db, std::span<const ProjectionParameterRow> rows,
                                      std::string_view context);
void insert_projection_coordinate_rows(const SqliteConnection& db, std::span<const ProjectionCoordinateRow> rows,
                                       std::string_view context);

}  // namespace quillmoth
