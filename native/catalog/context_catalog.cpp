#include "catalog/context_catalog.hpp"

#include <array>

#include "catalog/analysis_surfaces.hpp"
#include "catalog/projection_recipes.hpp"

namespace quillmoth {
namespace {

// The scheduler context's relations and recipes, listed in the catalog like
// every other surface once context files were imported.
constexpr std::array<BaseAnalysisSurface, 11> kContextSurfaces{{
    {"scheduler_steps", "quillmoth_v_scheduler_step_context", "run/step",
     "Supplied scheduler decisions and after-schedule cache counters", "", "", false,
     "SELECT * FROM quillmoth_v_scheduler_step_context LIMIT 20"},
    {"scheduler_requests", "quillmoth_scheduler_request", "run/step/request",
     "Pseudonymous scheduled request allocations", "", "", false, "SELECT * FROM quillmoth_scheduler_request LIMIT 20"},
    {"execution_context", "quillmoth_v_context_coverage", "execution",
     "Exact marker association and explicit unsupported states", "", "", false,
     "SELECT * FROM quillmoth_v_context_coverage LIMIT 20"},
    {"context_device_work", "quillmoth_v_context_device_work", "execution/device work",
     "Supported host scope then provider correlation, not full step ownership", "", "", false,
     "SELECT * FROM quillmoth_v_context_device_work LIMIT 20"},
    {"context_device_coverage", "quillmoth_v_context_device_coverage", "device work",
     "Global device denominator and unsupported step attribution", "", "", false,
     "SELECT * FROM quillmoth_v_context_device_coverage LIMIT 20"},
    {"context_replay_launch", "quillmoth_v_context_replay_launch", "execution/launch",
     "Exact launch identity associated with a supplied step", "", "", false,
     "SELECT * FROM quillmoth_v_context_replay_launch LIMIT 20"},
    {"context_replay_member", "quillmoth_v_context_replay_member", "execution/launch/member",
     "Exact replay body members; parallel lanes may overlap", "", "", false,
     "SELECT * FROM quillmoth_v_context_replay_member LIMIT 20"},
    {"context_anchor", "quillmoth_v_context_anchor", "anchor/step/device work",
     "Ordinary and exact replay anchor identities, not time containment", "", "", false,
     "SELECT * FROM quillmoth_v_context_anchor LIMIT 20"},
    {"context_queue_runtime", "quillmoth_context_queue_runtime", "execution/runtime/queue",
     "Explicit task queue source-row identity audit", "", "", false,
     "SELECT * FROM quillmoth_context_queue_runtime LIMIT 20"},
    {"context_sources", "quillmoth_context_source", "source", "Input identity and closed/dropped/unclosed capture state",
     "", "", false, "SELECT * FROM quillmoth_context_source LIMIT 20"},
    {"context_records", "quillmoth_context_record", "source/line",
     "Verbatim runtime context evidence including configuration and summary", "", "", false,
     "SELECT * FROM quillmoth_context_record LIMIT 20"},
}};

constexpr std::array<ProjectionRecipeRow, 3> kContextRecipes{{
    {"step_execution_context", 25, "scheduler_step", "selected", "execution", "runtime_context", "none",
     "run_id,step_id", "Select a supplied scheduler step and preserve unmatched execution states",
     "SELECT s.*,e.execution_id,e.support_state AS execution_support FROM quillmoth_v_scheduler_step_context s LEFT "
     "JOIN quillmoth_v_execution_context e ON e.run_id=s.run_id AND e.step_id=s.step_id WHERE s.run_id=:run_id AND "
     "s.step_id=:step_id"},
    {"step_device_work", 26, "scheduler_step", "selected", "device_work", "runtime_context", "observed_duration",
     "run_id,step_id",
     "Provider-linked device work within supported host submission scope; not complete step membership",
     "SELECT * FROM quillmoth_v_context_device_work WHERE run_id=:run_id AND step_id=:step_id"},
    {"event_scheduler_context", 26, "event", "selected", "device_work", "runtime_context", "observed_duration",
     "event_id", "Reverse-audit a device event to supported runtime scheduling context",
     "SELECT * FROM quillmoth_v_context_device_work WHERE event_id=:event_id"},
}};

constexpr std::array<ProjectionParameterRow, 5> kContextParameters{{
    {"step_execution_context", 0, "run_id", "TEXT", 0, "runtime_run", "quillmoth_scheduler_step", "run_id",
     "Recorded run identity"},
    {"step_execution_context", 1, "step_id", "TEXT", 0, "scheduler_step", "quillmoth_scheduler_step", "step_id",
     "Supplied scheduling decision, not a recovered macro"},
    {"step_device_work", 0, "run_id", "TEXT", 0, "runtime_run", "quillmoth_scheduler_step", "run_id",
     "Recorded run identity"},
    {"step_device_work", 1, "step_id", "TEXT", 0, "scheduler_step", "quillmoth_scheduler_step", "step_id",
     "Recorded scheduling decision"},
    {"event_scheduler_context", 0, "event_id", "TEXT", 0, "event", "quillmoth_event", "event_id",
     "Retained device event identity"},
}};

constexpr std::array<ProjectionCoordinateRow, 9> kContextCoordinates{{
    {"step_execution_context", 0, "run_id", "runtime_run", "Preserved run"},
    {"step_execution_context", 1, "step_id", "scheduler_step", "Preserved step"},
    {"step_device_work", 0, "run_id", "runtime_run", "Preserved run"},
    {"step_device_work", 1, "step_id", "scheduler_step", "Preserved step"},
    {"step_device_work", 2, "event_id", "event", "Exact retained event"},
    {"step_device_work", 3, "runtime_call_id", "runtime_call", "Provider-supported runtime endpoint"},
    {"event_scheduler_context", 0, "run_id", "runtime_run", "Preserved run"},
    {"event_scheduler_context", 1, "step_id", "scheduler_step", "Supplied scheduling decision"},
    {"event_scheduler_context", 2, "event_id", "event", "Exact retained event"},
}};

constexpr std::string_view kContextCatalogFailed = "scheduler context import failed";

}  // namespace

void write_context_analysis_surfaces(const SqliteConnection& db) {
  insert_analysis_surface_rows(db, kContextSurfaces, kContextCatalogFailed);
  insert_projection_recipe_rows(db, kContextRecipes, kContextCatalogFailed);
  insert_projection_parameter_rows(db, kContextParameters, kContextCatalogFailed);
  insert_projection_coordinate_rows(db, kContextCoordinates, kContextCatalogFailed);
}

}  // namespace quillmoth
