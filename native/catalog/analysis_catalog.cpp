/*
 * Builds the analysis catalog of an augmented database in one transaction, on a connection of its
 * own. write_analysis_catalog_with_families begins the transaction and calls
 * write_catalog_objects. That function validates source locators, creates views and catalog
 * tables, writes the operator audit and base rows, and then runs each family callback. On any
 * exception it attempts ROLLBACK and rethrows. write_context_analysis_catalog is separate and only
 * adds the context surfaces.
 */
#include "catalog/analysis_catalog.hpp"

#include <array>
#include <stdexcept>

#include "catalog/analysis_surface_families.hpp"
#include "catalog/analysis_surfaces.hpp"
#include "catalog/context_catalog.hpp"
#include "catalog/exact_replay_partition.hpp"
#include "catalog/operator_audit.hpp"
#include "catalog/source_locators.hpp"
#include "schema/augmented_sql.hpp"
#include "schema/sql_objects.hpp"

namespace quillmoth {
namespace {

// surface_name is the key across the base rows and every family, so two families that reuse a name
// collide on insert.
constexpr const char* kAnalysisSurfaceTable = R"sql(CREATE TABLE quillmoth_analysis_surface (
  surface_name TEXT NOT NULL PRIMARY KEY,
  relation_name TEXT NOT NULL,
  row_grain TEXT NOT NULL,
  purpose TEXT NOT NULL,
  example_sql TEXT NOT NULL))sql";

constexpr const char* kProjectionRecipeTable = R"sql(CREATE TABLE quillmoth_projection_recipe (
  projection_name TEXT NOT NULL PRIMARY KEY,
  display_order INTEGER NOT NULL,
  scope_kind TEXT NOT NULL,
  population_mode TEXT NOT NULL,
  resolution TEXT NOT NULL,
  observation_domain TEXT NOT NULL,
  measure_lens TEXT NOT NULL,
  selector_parameters TEXT NOT NULL,
  purpose TEXT NOT NULL,
  example_sql TEXT NOT NULL))sql";

// Rows name a recipe through projection_name, so recipes have to be inserted before their
// parameters.
constexpr const char* kProjectionParameterTable = R"sql(CREATE TABLE quillmoth_projection_parameter (
  projection_name TEXT NOT NULL,
  parameter_order INTEGER NOT NULL,
  parameter_name TEXT NOT NULL,
  sqlite_type TEXT NOT NULL,
  is_nullable INTEGER NOT NULL CHECK (is_nullable IN (0, 1)),
  coordinate_kind TEXT NOT NULL,
  selection_relation TEXT NOT NULL,
  selection_column TEXT NOT NULL,
  purpose TEXT NOT NULL,
  PRIMARY KEY (projection_name, parameter_name),
  FOREIGN KEY (projection_name) REFERENCES quillmoth_projection_recipe(projection_name)))sql";

constexpr const char* kProjectionCoordinateTable = R"sql(CREATE TABLE quillmoth_projection_coordinate (
  projection_name TEXT NOT NULL,
  coordinate_order INTEGER NOT NULL,
  result_column TEXT NOT NULL,
  coordinate_kind TEXT NOT NULL,
  purpose TEXT NOT NULL,
  PRIMARY KEY (projection_name, result_column),
  FOREIGN KEY (projection_name) REFERENCES quillmoth_projection_recipe(projection_name)))sql";

constexpr const char* kOperatorAuditTable = R"sql(CREATE TABLE quillmoth_operator_audit (
  operator_name TEXT NOT NULL,
  task_type TEXT NOT NULL,
  occurrence_count INTEGER NOT NULL,
  total_duration_ns INTEGER NOT NULL,
  graph_body_member_count INTEGER NOT NULL,
  anchor_event_count INTEGER NOT NULL,
  PRIMARY KEY (operator_name, task_type)))sql";

void write_catalog_objects(const SqliteConnection& db, const RawSourceSnapshot& snapshot, const NativeIr& profile,
                           std::span<const AnalysisSurfaceFamily> families) {
  // Locators are checked before any object is created, so a bad snapshot stops the transaction
  // before it writes anything.
  validate_source_locators(db, snapshot);
  create_source_locator_views(db);
  create_exact_replay_partition_views(db);
  exec_augmented_sql(db, kAnalysisSurfaceTable, "failed to create analysis surface catalog");
  exec_augmented_sql(db, kProjectionRecipeTable, "failed to create projection recipe catalog");
  exec_augmented_sql(db, kProjectionParameterTable, "failed to create projection parameter catalog");
  exec_augmented_sql(db, kProjectionCoordinateTable, "failed to create projection coordinate catalog");
  // The continuation view is created only after the four projection tables exist.
  for (const std::string& view : sql_object_create_statements(SqlObjectGroup::projection_continuation_view)) {
    exec_augmented_sql(db, view, "failed to create projection continuation view");
  }
  exec_augmented_sql(db, kOperatorAuditTable, "failed to create operator audit table");
  write_operator_audit(db, build_operator_audit(profile));
  write_base_analysis_surfaces(db, snapshot);
  // Families run last, in span order, after the base rows. Each one gets the same connection and
  // therefore the same open transaction.
  for (const AnalysisSurfaceFamily& family : families) family(db);
}

}  // namespace

std::span<const AnalysisSurfaceFamily> analysis_surface_families() {
  // A function-local static, built once on the first call. The returned span points into it and
  // stays valid for the rest of the program.
  static const std::array<AnalysisSurfaceFamily, 3> families{
      write_hpo_analysis_surfaces, write_replay_analysis_surfaces, write_replay_body_analysis_surfaces};
  return families;
}

void write_analysis_catalog(std::string_view path, const RawSourceSnapshot& snapshot, const NativeIr& profile) {
  // Delegates with the three default families.
  write_analysis_catalog_with_families(path, snapshot, profile, analysis_surface_families());
}

void write_analysis_catalog_with_families(std::string_view path, const RawSourceSnapshot& snapshot,
                                          const NativeIr& profile, std::span<const AnalysisSurfaceFamily> families) {
  const SqliteConnection db = open_augmented_db(path);
  try {
    // BEGIN is inside the try here, so a failed BEGIN also reaches the ROLLBACK attempt.
    exec_augmented_sql(db, "BEGIN IMMEDIATE", "failed to begin catalog transaction");
    write_catalog_objects(db, snapshot, profile, families);
    exec_augmented_sql(db, "COMMIT", "failed to commit catalog transaction");
  } catch (...) {
    try {
      exec_augmented_sql(db, "ROLLBACK", "failed to roll back catalog transaction");
    } catch (...) {
      // The caller sees the first failure; the file is discarded anyway.
    }
    throw;
  }
}

void write_context_analysis_catalog(std::string_view path, const std::vector<std::string>& context_paths) {
  // Returns before opening the file, so an empty list leaves the database untouched.
  if (context_paths.empty()) return;
  SqliteConnection db = open_augmented_db(path);
  write_context_analysis_surfaces(db);
  db.close();
}

}  // namespace quillmoth
