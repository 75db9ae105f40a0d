/*
 * Holds the scheduler context's catalog entries as fixed arrays and passes them to the shared
 * catalog insert routines in one pass. Each of the eleven surfaces carries its own LIMIT 20
 * example query, so none is built from its relation, filter and order. The three recipes are
 * linked to their five parameters and nine coordinates only by matching projection_name. Each
 * recipe's example query uses named placeholders spelled like its parameters.
 */
#include "catalog/context_catalog.hpp"

#include <array>

#include "catalog/analysis_surfaces.hpp"
#include "catalog/projection_recipes.hpp"

namespace quillmoth {
namespace {

// The scheduler context's relations and recipes, listed in the catalog like
// every other surface once context files were imported.
constexpr std::array<BaseAnalysisSurface, 11> kContextSurfaces{{
    {.surface_name = "scheduler_steps", .relation_name = "quillmoth_v_scheduler_step_context", .row_grain = "run/step",
     .purpose = "Supplied scheduler decisions and after-schedule cache counters", .filter = "", .order = "",
     .limit_200 = false, .example_sql = "SELECT * FROM quillmoth_v_scheduler_step_context LIMIT 20"},
    {.surface_name = "scheduler_requests", .relation_name = "quillmoth_scheduler_request",
     .row_grain = "run/step/request", .purpose = "Pseudonymous scheduled request allocations", .filter = "",
     .order = "", .limit_200 = false, .example_sql = "SELECT * FROM quillmoth_scheduler_request LIMIT 20"},
    {.surface_name = "execution_context", .relation_name = "quillmoth_v_context_coverage", .row_grain = "execution",
     .purpose = "Exact marker association and explicit unsupported states", .filter = "", .order = "",
     .limit_200 = false, .example_sql = "SELECT * FROM quillmoth_v_context_coverage LIMIT 20"},
    {.surface_name = "context_device_work", .relation_name = "quillmoth_v_context_device_work",
     .row_grain = "execution/device work",
     .purpose = "Supported host scope then provider correlation, not full step ownership", .filter = "", .order = "",
     .limit_200 = false, .example_sql = "SELECT * FROM quillmoth_v_context_device_work LIMIT 20"},
    {.surface_name = "context_device_coverage", .relation_name = "quillmoth_v_context_device_coverage",
     .row_grain = "device work", .purpose = "Global device denominator and unsupported step attribution", .filter = "",
     .order = "", .limit_200 = false, .example_sql = "SELECT * FROM quillmoth_v_context_device_coverage LIMIT 20"},
    {.surface_name = "context_replay_launch", .relation_name = "quillmoth_v_context_replay_launch",
     .row_grain = "execution/launch", .purpose = "Exact launch identity associated with a supplied step", .filter = "",
     .order = "", .limit_200 = false, .example_sql = "SELECT * FROM quillmoth_v_context_replay_launch LIMIT 20"},
    {.surface_name = "context_replay_member", .relation_name = "quillmoth_v_context_replay_member",
     .row_grain = "execution/launch/member", .purpose = "Exact replay body members; parallel lanes may overlap",
     .filter = "", .order = "", .limit_200 = false,
     .example_sql = "SELECT * FROM quillmoth_v_context_replay_member LIMIT 20"},
    {.surface_name = "context_anchor", .relation_name = "quillmoth_v_context_anchor",
     .row_grain = "anchor/step/device work",
     .purpose = "Ordinary and exact replay anchor identities, not time containment", .filter = "", .order = "",
     .limit_200 = false, .example_sql = "SELECT * FROM quillmoth_v_context_anchor LIMIT 20"},
    {.surface_name = "context_queue_runtime", .relation_name = "quillmoth_context_queue_runtime",
     .row_grain = "execution/runtime/queue", .purpose = "Explicit task queue source-row identity audit", .filter = "",
     .order = "", .limit_200 = false, .example_sql = "SELECT * FROM quillmoth_context_queue_runtime LIMIT 20"},
    {.surface_name = "context_sources", .relation_name = "quillmoth_context_source", .row_grain = "source",
     .purpose = "Input identity and closed/dropped/unclosed capture state", .filter = "", .order = "",
     .limit_200 = false, .example_sql = "SELECT * FROM quillmoth_context_source LIMIT 20"},
    {.surface_name = "context_records", .relation_name = "quillmoth_context_record", .row_grain = "source/line",
     .purpose = "Verbatim runtime context evidence including configuration and summary", .filter = "", .order = "",
     .limit_200 = false, .example_sql = "SELECT * FROM quillmoth_context_record LIMIT 20"},
}};

// Recipes are keyed by projection_name, and kContextParameters and kContextCoordinates repeat that
// name verbatim, so renaming a recipe means renaming it in all three arrays. selector_parameters
// lists the parameter names in parameter_order, and the example query binds the same names:
// step_execution_context lists "run_id,step_id" and uses :run_id and :step_id. Its LEFT JOIN keeps
// a step that has no execution row, with NULL execution_id and execution_support, and repeats a
// step once per matching execution. Two recipes share display_order 26.
constexpr std::array<ProjectionRecipeRow, 3> kContextRecipes{{
    {.projection_name = "step_execution_context", .display_order = 25, .scope_kind = "scheduler_step",
     .population_mode = "selected", .resolution = "execution", .observation_domain = "runtime_context",
     .measure_lens = "none", .selector_parameters = "run_id,step_id",
     .purpose = "Select a supplied scheduler step and preserve unmatched execution states", .example_sql =
     "SELECT s.*,e.execution_id,e.support_state AS execution_support FROM quillmoth_v_scheduler_step_context s LEFT "
     "JOIN quillmoth_v_execution_context e ON e.run_id=s.run_id AND e.step_id=s.step_id WHERE s.run_id=:run_id AND "
     "s.step_id=:step_id"},
    {.projection_name = "step_device_work", .display_order = 26, .scope_kind = "scheduler_step",
     .population_mode = "selected", .resolution = "device_work", .observation_domain = "runtime_context",
     .measure_lens = "observed_duration", .selector_parameters = "run_id,step_id",
     .purpose = "Provider-linked device work within supported host submission scope; not complete step membership",
     .example_sql = "SELECT * FROM quillmoth_v_context_device_work WHERE run_id=:run_id AND step_id=:step_id"},
    {.projection_name = "event_scheduler_context", .display_order = 26, .scope_kind = "event",
     .population_mode = "selected", .resolution = "device_work", .observation_domain = "runtime_context",
     .measure_lens = "observed_duration", .selector_parameters = "event_id",
     .purpose = "Reverse-audit a device event to supported runtime scheduling context",
     .example_sql = "SELECT * FROM quillmoth_v_context_device_work WHERE event_id=:event_id"},
}};

// Parameters are numbered from 0 within each projection_name: two for step_execution_context, two
// for step_device_work and one for event_scheduler_context, five in all, which matches the array
// size. Every parameter is non-null TEXT. selection_relation and selection_column name where the
// values are picked from: run and step ids from quillmoth_scheduler_step and event ids from
// quillmoth_event, while the example queries read views. The coordinate_kind names are the same
// ones the coordinates below use.
constexpr std::array<ProjectionParameterRow, 5> kContextParameters{{
    {.projection_name = "step_execution_context", .parameter_order = 0, .parameter_name = "run_id",
     .sqlite_type = "TEXT", .is_nullable = 0, .coordinate_kind = "runtime_run",
     .selection_relation = "quillmoth_scheduler_step", .selection_column = "run_id",
     .purpose = "Recorded run identity"},
    {.projection_name = "step_execution_context", .parameter_order = 1, .parameter_name = "step_id",
     .sqlite_type = "TEXT", .is_nullable = 0, .coordinate_kind = "scheduler_step",
     .selection_relation = "quillmoth_scheduler_step", .selection_column = "step_id",
     .purpose = "Supplied scheduling decision, not a recovered macro"},
    {.projection_name = "step_device_work", .parameter_order = 0, .parameter_name = "run_id", .sqlite_type = "TEXT",
     .is_nullable = 0, .coordinate_kind = "runtime_run", .selection_relation = "quillmoth_scheduler_step",
     .selection_column = "run_id", .purpose = "Recorded run identity"},
    {.projection_name = "step_device_work", .parameter_order = 1, .parameter_name = "step_id", .sqlite_type = "TEXT",
     .is_nullable = 0, .coordinate_kind = "scheduler_step", .selection_relation = "quillmoth_scheduler_step",
     .selection_column = "step_id", .purpose = "Recorded scheduling decision"},
    {.projection_name = "event_scheduler_context", .parameter_order = 0, .parameter_name = "event_id",
     .sqlite_type = "TEXT", .is_nullable = 0, .coordinate_kind = "event", .selection_relation = "quillmoth_event",
     .selection_column = "event_id", .purpose = "Retained device event identity"},
}};

// These are the result columns that identify each recipe's rows, numbered from 0 per projection:
// two, four and three, nine in all. step_device_work adds event_id and runtime_call_id to the run
// and step it was selected by. event_scheduler_context is selected by event_id alone and reports
// the run and step that the event resolved to.
constexpr std::array<ProjectionCoordinateRow, 9> kContextCoordinates{{
    {.projection_name = "step_execution_context", .coordinate_order = 0, .result_column = "run_id",
     .coordinate_kind = "runtime_run", .purpose = "Preserved run"},
    {.projection_name = "step_execution_context", .coordinate_order = 1, .result_column = "step_id",
     .coordinate_kind = "scheduler_step", .purpose = "Preserved step"},
    {.projection_name = "step_device_work", .coordinate_order = 0, .result_column = "run_id",
     .coordinate_kind = "runtime_run", .purpose = "Preserved run"},
    {.projection_name = "step_device_work", .coordinate_order = 1, .result_column = "step_id",
     .coordinate_kind = "scheduler_step", .purpose = "Preserved step"},
    {.projection_name = "step_device_work", .coordinate_order = 2, .result_column = "event_id",
     .coordinate_kind = "event", .purpose = "Exact retained event"},
    {.projection_name = "step_device_work", .coordinate_order = 3, .result_column = "runtime_call_id",
     .coordinate_kind = "runtime_call", .purpose = "Provider-supported runtime endpoint"},
    {.projection_name = "event_scheduler_context", .coordinate_order = 0, .result_column = "run_id",
     .coordinate_kind = "runtime_run", .purpose = "Preserved run"},
    {.projection_name = "event_scheduler_context", .coordinate_order = 1, .result_column = "step_id",
     .coordinate_kind = "scheduler_step", .purpose = "Supplied scheduling decision"},
    {.projection_name = "event_scheduler_context", .coordinate_order = 2, .result_column = "event_id",
     .coordinate_kind = "event", .purpose = "Exact retained event"},
}};

// This one context is shared by all four inserts, so the thrown message is the same text whichever
// of the four tables refused the row.
constexpr std::string_view kContextCatalogFailed = "scheduler context import failed";

}  // namespace

// Writes surfaces, then recipes, then the parameters and coordinates that refer to recipes by
// name. Each helper prepares its own INSERT, so a throw in a later table leaves the earlier
// tables' rows already written on the connection.
void write_context_analysis_surfaces(const SqliteConnection& db) {
  // The fixed arrays convert to spans implicitly, so each row count comes from the array's size.
  insert_analysis_surface_rows(db, kContextSurfaces, kContextCatalogFailed);
  insert_projection_recipe_rows(db, kContextRecipes, kContextCatalogFailed);
  insert_projection_parameter_rows(db, kContextParameters, kContextCatalogFailed);
  // Coordinates go last. If one fails here, the surfaces, recipes and parameters stay on the
  // connection for the caller to keep or undo.
  insert_projection_coordinate_rows(db, kContextCoordinates, kContextCatalogFailed);
}

}  // namespace quillmoth
