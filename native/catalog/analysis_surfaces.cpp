/*
 * Fills the catalog tables that describe what an analyst can query. A fixed table of 46 surface
 * descriptions names a relation, its row grain and its purpose, and gives either a ready example
 * query or the filter, order and limit pieces from which one is built.
 * write_base_analysis_surfaces drives the flow. It writes the surface rows, then the projection
 * recipe, parameter and coordinate rows taken from the projection_recipes tables, and last three
 * metadata key/value rows derived from the raw-source snapshot. Each writer prepares one
 * CatalogInsert with positional parameters, binds one row's values in column order and calls
 * insert() once per row. The row writers accept any span of rows, not only the built-in tables, so
 * every caller shares the same column layout.
 */
#include "catalog/analysis_surfaces.hpp"

#include <array>

#include "catalog/catalog_insert.hpp"
#include "catalog/projection_recipes.hpp"

namespace quillmoth {
namespace {

// Constant catalog body, one entry per analysis surface, written out in this order. The declared
// size of 46 equals the number of entries below. An extra entry would not compile, but a missing
// one would leave a default-valued trailing element that still gets inserted as a row. Designated
// initializers must follow the member declaration order of BaseAnalysisSurface. filter, order and
// limit_200 matter only when example_sql is empty. Every entry that supplies example_sql leaves
// filter and order empty and limit_200 false, so nothing in them is silently ignored. filter and
// order text is pasted into SQL verbatim, so it must be valid SQLite for the named relation.
constexpr std::array<BaseAnalysisSurface, 46> kSurfaces{{
    {.surface_name = "composable_projection", .relation_name = "quillmoth_projection_recipe",
     .row_grain = "one reusable analytical projection recipe",
     .purpose = "select a scope and compose population, resolution, observation domain, and measure lens", .filter = "",
     .order = "", .limit_200 = false, .example_sql =
     "SELECT projection_name, scope_kind, population_mode, resolution, observation_domain, measure_lens, "
     "selector_parameters, purpose FROM quillmoth_projection_recipe ORDER BY display_order;"},
    {.surface_name = "projection_parameter", .relation_name = "quillmoth_projection_parameter",
     .row_grain = "one named parameter accepted by one projection recipe",
     .purpose = "discover typed selectors and the public relation that supplies candidate coordinates", .filter = "",
     .order = "projection_name, parameter_order", .limit_200 = false, .example_sql = ""},
    {.surface_name = "projection_coordinate", .relation_name = "quillmoth_projection_coordinate",
     .row_grain = "one reusable coordinate returned by one projection recipe",
     .purpose = "discover which result columns remain valid inputs to later projections", .filter = "",
     .order = "projection_name, coordinate_order", .limit_200 = false, .example_sql = ""},
    {.surface_name = "projection_continuation", .relation_name = "quillmoth_v_projection_continuation",
     .row_grain = "one ready coordinate transfer between projection recipes",
     .purpose = "discover compatible next queries without parsing example SQL or reconstructing scope identity",
     .filter = "", .order = "source_projection, target_projection, source_column", .limit_200 = false,
     .example_sql = ""},
    {.surface_name = "tree_map", .relation_name = "quillmoth_v_tree_node", .row_grain = "one structural node",
     .purpose = "read the hierarchical cost map from coarse loops to leaves", .filter = "",
     .order = "db_idx, device_id, view_name, display_order", .limit_200 = false, .example_sql = ""},
    {.surface_name = "tree_occurrence", .relation_name = "quillmoth_tree_node_occurrence",
     .row_grain = "one structural node occurrence", .purpose = "compare repeated instances without losing hierarchy",
     .filter = "", .order = "db_idx, device_id, view_name, node_id, occurrence_idx", .limit_200 = false,
     .example_sql = ""},
    {.surface_name = "node_cost", .relation_name = "quillmoth_v_node_cost", .row_grain = "one structural node cost",
     .purpose = "rank and compare overlap-safe cost lenses by structural node", .filter = "",
     .order = "total_us DESC, db_idx, device_id, view_name, node_id", .limit_200 = false, .example_sql = ""},
    {.surface_name = "structural_order", .relation_name = "quillmoth_structural_order",
     .row_grain = "one structural token", .purpose =
     "inspect structural order separately from device-time anchors; host launch order is source evidence, not "
     "cross-stream dependency", .filter = "", .order = "", .limit_200 = false, .example_sql =
     "SELECT o.*, a.start_ns, a.end_ns FROM quillmoth_structural_order o JOIN quillmoth_anchor a USING(anchor_id) "
     "ORDER BY o.structural_idx;"},
    {.surface_name = "normalized_event", .relation_name = "quillmoth_event", .row_grain = "one normalized event",
     .purpose = "inspect fine-grained timing and operator evidence", .filter = "",
     .order = "db_idx, device_id, step_idx", .limit_200 = false, .example_sql = ""},
    {.surface_name = "event_reconciliation_policy", .relation_name = "quillmoth_event_reconciliation_policy",
     .row_grain = "one effective event-reconciliation policy",
     .purpose = "audit the manifest identity, digest, and unmatched behavior used for this analysis", .filter = "",
     .order = "policy_id", .limit_200 = false, .example_sql = ""},
    {.surface_name = "event_reconciliation_rule", .relation_name = "quillmoth_event_reconciliation_rule",
     .row_grain = "one effective event-reconciliation rule", .purpose =
     "inspect the exact provider predicate, containment threshold, and rule origin admitted by the effective policy",
     .filter = "", .order = "priority DESC, rule_id", .limit_200 = false, .example_sql = ""},
    {.surface_name = "event_reconciliation_decision", .relation_name = "quillmoth_event_reconciliation_decision",
     .row_grain = "one candidate event-reconciliation group", .purpose =
     "find reconciled, independent, ambiguous, and conflicting candidate groups before drilling into member "
     "contributions", .filter = "", .order = "", .limit_200 = false, .example_sql =
     "SELECT status, reason_code, COUNT(*) AS decision_count FROM quillmoth_event_reconciliation_decision GROUP BY "
     "status, reason_code ORDER BY status, reason_code;"},
    {.surface_name = "event_reconciliation_member", .relation_name = "quillmoth_event_reconciliation_member",
     .row_grain = "one normalized event in one reconciliation decision", .purpose =
     "audit which original observation contributes timing, structural symbol, or cost and retain its raw-source "
     "locator", .filter = "", .order = "db_idx, decision_id, member_order", .limit_200 = true, .example_sql = ""},
    {.surface_name = "event_reconciliation", .relation_name = "quillmoth_v_event_reconciliation",
     .row_grain = "one candidate observation in one sparse reconciliation decision", .purpose =
     "audit when multiple profiler rows contribute timing, symbol, and cost to one canonical anchor without deleting "
     "raw evidence", .filter = "", .order = "db_idx, decision_id, member_order", .limit_200 = false, .example_sql = ""},
    {.surface_name = "evidence_role_policy", .relation_name = "quillmoth_evidence_role_policy",
     .row_grain = "one effective projection policy",
     .purpose = "audit the flat input table identity and explicit config precedence", .filter = "",
     .order = "policy_id", .limit_200 = false, .example_sql = ""},
    {.surface_name = "evidence_role_rule", .relation_name = "quillmoth_evidence_role_rule",
     .row_grain = "one effective policy or system rule",
     .purpose = "explain stable rule identifiers, predicates, capabilities, and retention treatments", .filter = "",
     .order = "policy_id, priority DESC, declaration_order, rule_id", .limit_200 = false, .example_sql = ""},
    {.surface_name = "evidence_role_decision", .relation_name = "quillmoth_v_evidence_role_decision",
     .row_grain = "one normalized event projection decision",
     .purpose = "walk from an event or raw-source locator to its typed role outcome", .filter = "", .order = "",
     .limit_200 = false, .example_sql = "SELECT * FROM quillmoth_v_evidence_role_decision WHERE event_id = 'event-0';"},
    {.surface_name = "evidence_role_placement", .relation_name = "quillmoth_v_evidence_role_placement",
     .row_grain = "one role-decision structural placement", .purpose =
     "walk in either direction between a role decision and retained anchor, auxiliary, graph, replay, or boundary "
     "membership", .filter = "placement_id = 'anchor-0' OR owner_id = 'anchor-0'",
     .order = "decision_id, placement_order", .limit_200 = false, .example_sql = ""},
    {.surface_name = "evidence_role_structure", .relation_name = "quillmoth_v_evidence_role_structure",
     .row_grain = "one role-decision placement in recovered structure",
     .purpose = "locate anchor, omitted, and protected evidence in tree occurrences", .filter = "event_id = 'event-0'",
     .order = "node_id, occurrence_idx, placement_kind", .limit_200 = false, .example_sql = ""},
    {.surface_name = "evidence_role_cost_coverage", .relation_name = "quillmoth_v_evidence_role_cost_coverage",
     .row_grain = "one provider, policy, role, and support-state cost aggregate",
     .purpose = "compare retained cost inside and outside identity matching", .filter = "",
     .order = "db_idx, input_provider_scope, final_role, support_state", .limit_200 = false, .example_sql = ""},
    {.surface_name = "evidence_role_issue", .relation_name = "quillmoth_evidence_role_issue",
     .row_grain = "one typed projection audit issue",
     .purpose = "find conflicts, missing placement, and unsupported outcomes", .filter = "",
     .order = "code, decision_id, issue_id", .limit_200 = false, .example_sql = ""},
    {.surface_name = "protected_interval", .relation_name = "quillmoth_protected_interval",
     .row_grain = "one typed generic-discovery boundary",
     .purpose = "audit exact and typed-open protected composites without inferring membership from timestamps",
     .filter = "", .order = "db_idx, device_id, start_ns, protected_interval_id", .limit_200 = false,
     .example_sql = ""},
    {.surface_name = "exact_replay_partition_status", .relation_name = "quillmoth_v_exact_replay_partition_status",
     .row_grain = "one device-tree replay-partition support result", .purpose =
     "check whether exact replay intervals form one ordered disjoint partition domain before reading its cost segments",
     .filter = "", .order = "db_idx, device_id, tree_id", .limit_200 = false, .example_sql = ""},
    {.surface_name = "exact_replay_partition", .relation_name = "quillmoth_v_exact_replay_partition",
     .row_grain = "one open, replay, or between-replays device segment", .purpose =
     "compare a complete right-anchored cost partition induced by exact replay boundaries without reconstructing "
     "intervals in client SQL", .filter = "", .order = "", .limit_200 = false,
     .example_sql = "SELECT tree_id,db_idx,device_id,segment_order,coordinate_kind,coordinate_index,segment_label,"
     "anchor_count,compute_us,comm_us,idle_us,total_us,aux_us FROM quillmoth_v_exact_replay_partition "
     "ORDER BY db_idx,device_id,tree_id,segment_order;"},
    {.surface_name = "symbol_normalization_rule", .relation_name = "quillmoth_symbol_normalization_rule",
     .row_grain = "one versioned structural-symbol rule",
     .purpose = "audit explicit provider aliases and typed fallback behavior", .filter = "",
     .order = "policy_id, policy_version, precedence, rule_id", .limit_200 = false, .example_sql = ""},
    {.surface_name = "anchor_symbol_lineage", .relation_name = "quillmoth_v_anchor_symbol_lineage",
     .row_grain = "one structural anchor symbol decision",
     .purpose = "explain an anchor's observed provider symbol, structural symbol, rule, and source locator",
     .filter = "", .order = "db_idx, device_id, anchor_idx", .limit_200 = false, .example_sql = ""},
    {.surface_name = "symbol_normalization_placement", .relation_name = "quillmoth_v_symbol_normalization_placement",
     .row_grain = "one symbol decision in one recovered structural placement",
     .purpose = "walk between backend identity and family occurrence position", .filter = "coverage_kind = 'self'",
     .order = "db_idx, device_id, node_id, occurrence_idx, anchor_order", .limit_200 = false, .example_sql = ""},
    {.surface_name = "symbol_variant_cost", .relation_name = "quillmoth_v_symbol_variant_cost",
     .row_grain = "one structural position and observed backend symbol",
     .purpose = "compare counts and cost distributions across backend variants", .filter = "",
     .order = "total_us DESC, db_idx, device_id, node_id, anchor_order, observed_symbol", .limit_200 = false,
     .example_sql = ""},
    {.surface_name = "runtime_device_relation", .relation_name = "quillmoth_v_runtime_device",
     .row_grain = "one runtime-call/device-work relation outcome",
     .purpose = "inspect direct provider correlation, explicit cardinality, and open or ambiguous outcomes",
     .filter = "", .order = "db_idx, provider, runtime_start_ns, device_start_ns, relation_id", .limit_200 = true,
     .example_sql = ""},
    {.surface_name = "synchronization_action", .relation_name = "quillmoth_v_sync_runtime_call",
     .row_grain = "one profiler-visible synchronization action/runtime relation", .purpose =
     "inspect typed synchronization observations and their exact, deterministic, ambiguous, or rejected runtime "
     "endpoints", .filter = "", .order = "db_idx, device_start_ns, sync_action_id, runtime_start_ns", .limit_200 = true,
     .example_sql = ""},
    {.surface_name = "anchor_runtime_call", .relation_name = "quillmoth_v_anchor_runtime_call",
     .row_grain = "one structural anchor/runtime-call relation",
     .purpose = "walk backward from anchor or graph launch to observed host runtime", .filter = "",
     .order = "db_idx, device_id, anchor_idx, runtime_start_ns, relation_id", .limit_200 = true, .example_sql = ""},
    {.surface_name = "node_runtime_call", .relation_name = "quillmoth_v_node_runtime_call",
     .row_grain = "one tree-node occurrence/anchor/runtime-call placement",
     .purpose = "query host/device relations inside recovered structure in either direction",
     .filter = "coverage_kind = 'self'",
     .order = "db_idx, device_id, node_id, occurrence_idx, anchor_order, runtime_start_ns", .limit_200 = true,
     .example_sql = ""},
    {.surface_name = "aux_runtime_call", .relation_name = "quillmoth_v_aux_runtime_call",
     .row_grain = "one auxiliary-device-event/runtime-call relation",
     .purpose = "walk backward from device auxiliary work to observed host runtime", .filter = "",
     .order = "db_idx, device_id, anchor_id, aux_order, runtime_start_ns", .limit_200 = true, .example_sql = ""},
    {.surface_name = "anchor_host_interval", .relation_name = "quillmoth_v_anchor_host_interval",
     .row_grain = "one adjacent-anchor pair with host runtime endpoints",
     .purpose = "inspect whether adjacent device anchors delimit a queryable host runtime interval", .filter = "",
     .order = "db_idx, device_id, left_anchor_id", .limit_200 = true, .example_sql = ""},
    {.surface_name = "node_host_interval", .relation_name = "quillmoth_v_node_host_interval",
     .row_grain = "one node-occurrence/anchor position and typed host interval", .purpose =
     "retain every structural coordinate while inspecting supported or unsupported adjacent-anchor host endpoints",
     .filter = "coverage_kind = 'self'", .order = "db_idx, device_id, node_id, occurrence_idx, anchor_order",
     .limit_200 = true, .example_sql = ""},
    {.surface_name = "anchor_host_activity", .relation_name = "quillmoth_v_anchor_host_activity",
     .row_grain = "one observed runtime call overlapping an anchor-delimited host interval", .purpose =
     "inspect profiler-visible host runtime behavior between device structure endpoints without assigning an idle "
     "cause", .filter = "", .order = "", .limit_200 = false, .example_sql =
     "SELECT * FROM quillmoth_v_anchor_host_activity WHERE left_anchor_id = (SELECT left_anchor_id FROM "
     "quillmoth_anchor_host_interval WHERE support_state = 'supported_ordered' ORDER BY db_idx, device_id, "
     "host_start_ns LIMIT 1) ORDER BY observed_start_ns, observed_runtime_call_id LIMIT 200;"},
    {.surface_name = "node_host_activity", .relation_name = "quillmoth_v_node_host_activity",
     .row_grain = "one node-occurrence/anchor-delimited observed runtime call", .purpose =
     "compare profiler-visible host runtime distributions after the same recovered structural position across "
     "occurrences", .filter = "", .order = "", .limit_200 = false, .example_sql =
     "SELECT * FROM quillmoth_v_node_host_activity WHERE coverage_kind = 'self' AND node_id = (SELECT node_id FROM "
     "quillmoth_v_tree_node WHERE node_type = 'Atom' AND occurrence_count > 1 ORDER BY total_us DESC LIMIT 1) ORDER "
     "BY occurrence_idx, anchor_order, observed_order LIMIT 200;"},
    {.surface_name = "structure_bubble", .relation_name = "quillmoth_v_structure_bubble_occurrence",
     .row_grain = "one uncovered device interval before one structural occurrence", .purpose =
     "rank overlap-safe device bubbles and inspect their supported host observation scope without assigning a cause",
     .filter = "", .order = "bubble_us DESC, bubble_id", .limit_200 = true, .example_sql = ""},
    {.surface_name = "structure_bubble_position", .relation_name = "quillmoth_v_structure_bubble_position",
     .row_grain = "one recurrent structural bubble position",
     .purpose = "rank overlap-safe bubble populations while retaining typed host support counts for every position",
     .filter = "", .order = "total_bubble_us DESC, structural_position_id", .limit_200 = false, .example_sql = ""},
    {.surface_name = "structure_bubble_api_distribution", .relation_name = "quillmoth_v_structure_bubble_api_stats",
     .row_grain = "one structural position and public runtime API family",
     .purpose = "compare bubble costs with upstream API-family occurrence, count, duration, and observation-coverage "
     "distributions", .filter = "", .order = "total_bubble_us DESC, structural_position_id, api_family",
     .limit_200 = false, .example_sql = ""},
    {.surface_name = "structure_bubble_host_context", .relation_name = "quillmoth_v_structure_bubble_host_context",
     .row_grain = "one recurrent bubble position and optional host API family", .purpose =
     "change observation domain without dropping unsupported-only or supported-but-empty structural positions",
     .filter = "", .order = "total_bubble_us DESC, structural_position_id, api_family", .limit_200 = false,
     .example_sql = ""},
    {.surface_name = "structure_bubble_runtime_call", .relation_name = "quillmoth_v_structure_bubble_runtime_call",
     .row_grain = "one profiler-visible runtime call in one bubble observation scope", .purpose =
     "drill from a selected bubble distribution to exact runtime calls and source locators without causal attribution",
     .filter = "", .order = "", .limit_200 = false,
     .example_sql = "SELECT * FROM quillmoth_v_structure_bubble_runtime_call WHERE bubble_id = (SELECT bubble_id FROM "
     "quillmoth_v_structure_bubble_occurrence ORDER BY bubble_us DESC LIMIT 1) ORDER BY observed_order LIMIT 200;"},
    {.surface_name = "event_source", .relation_name = "quillmoth_v_event_source_locator",
     .row_grain = "one event-to-raw-source link",
     .purpose = "resolve normalized evidence to the embedded profiler table", .filter = "",
     .order = "db_idx, device_id, event_id, source_ordinal", .limit_200 = false, .example_sql = ""},
    {.surface_name = "runtime_call_source", .relation_name = "quillmoth_v_runtime_call_source_locator",
     .row_grain = "one runtime call-to-raw-source locator",
     .purpose = "resolve host runtime observations to embedded profiler rows", .filter = "",
     .order = "db_idx, provider, start_ns, runtime_call_id", .limit_200 = false, .example_sql = ""},
    {.surface_name = "device_work_source", .relation_name = "quillmoth_v_device_work_source_locator",
     .row_grain = "one device-work-to-raw-source locator",
     .purpose = "resolve correlated device work to embedded profiler rows", .filter = "",
     .order = "db_idx, device_id, start_ns, device_work_id", .limit_200 = false, .example_sql = ""},
    {.surface_name = "raw_table", .relation_name = "quillmoth_raw_table", .row_grain = "one embedded profiler table",
     .purpose = "discover collision-free raw evidence storage", .filter = "", .order = "source_id, source_table",
     .limit_200 = false, .example_sql = ""},
}};

// Value recorded under the analytical_projection_contract metadata key, which lets a reader of the
// database check which projection recipe layout the catalog follows.
constexpr std::string_view kProjectionContract = "scope_population_resolution_domain_lens_coordinates_v2";

// Writes three key/value rows with one multi-row INSERT: the projection contract, the number of
// raw source databases and the number of raw tables. For example, a snapshot holding 2 databases
// and 5 tables yields the rows (raw_source_database_count, "2") and (raw_table_count, "5"). Both
// counts come from the sizes of the snapshot's containers.
void insert_catalog_metadata(const SqliteConnection& db, const RawSourceSnapshot& snapshot) {
  // Counts are turned into decimal strings because every value in the metadata table is bound as
  // text here.
  const std::string database_count = std::to_string(snapshot.databases.size());
  const std::string table_count = std::to_string(snapshot.tables.size());
  // The six text() calls that follow must be made in the order ?1 to ?6, alternating key then
  // value. Reordering them would pair a key with the wrong value.
  CatalogInsert insert(db, "INSERT INTO quillmoth_metadata(key, value) VALUES(?1,?2),(?3,?4),(?5,?6)",
                       "failed to add augmented catalog metadata");
  insert.text("analytical_projection_contract").text(kProjectionContract);
  insert.text("raw_source_database_count").text(database_count);
  // insert() runs only after all six parameters are bound, so the three rows go in as a single
  // statement.
  insert.text("raw_table_count").text(table_count).insert();
}

}  // namespace

// Exposes the constant table as a read-only span. It refers to static storage, so it stays valid
// for the whole program.
std::span<const BaseAnalysisSurface> base_analysis_surfaces() { return kSurfaces; }

// Returns the query shown to users for one surface. An explicit example_sql wins. Otherwise the
// query is assembled as SELECT * FROM relation, plus WHERE, ORDER BY and LIMIT 200 clauses only
// for the parts that are set, in the order SQL requires. For example, tree_map becomes "SELECT *
// FROM quillmoth_v_tree_node ORDER BY db_idx, device_id, view_name, display_order;".
// evidence_structure gains "WHERE event_id = 'event-0'" before its ORDER BY. A surface with no
// filter, order or limit yields just "SELECT * FROM name;".
std::string surface_example_sql(const BaseAnalysisSurface& surface) {
  if (!surface.example_sql.empty()) return std::string(surface.example_sql);
  std::string sql = "SELECT * FROM ";
  sql += surface.relation_name;
  // The filter is appended as raw SQL, not bound as a parameter, so its quotes and identifiers
  // reach the query unchanged.
  if (!surface.filter.empty()) sql.append(" WHERE ").append(surface.filter);
  if (!surface.order.empty()) sql.append(" ORDER BY ").append(surface.order);
  // Fixed cap for surfaces whose rows can be numerous. For example, runtime_device_relation ends
  // in "... relation_id LIMIT 200;". There is no other limit value.
  if (surface.limit_200) sql += " LIMIT 200";
  // The terminator is added on every built query so that built and explicit examples both end in a
  // semicolon.
  sql += ';';
  return sql;
}

// Writes one quillmoth_analysis_surface row per entry, in span order. The INSERT has no column
// list, so the five bound values must match the table's column order: surface name, relation name,
// row grain, purpose, example query. The statement is prepared once and reused across iterations.
// context is the message supplied for a failed insert. An empty span writes nothing.
void insert_analysis_surface_rows(const SqliteConnection& db, std::span<const BaseAnalysisSurface> rows,
                                  std::string_view context) {
  CatalogInsert insert(db, "INSERT INTO quillmoth_analysis_surface VALUES(?1,?2,?3,?4,?5)", context);
  for (const BaseAnalysisSurface& surface : rows) {
    // The example is built before binding and held in a local that lives until this iteration's
    // insert() completes, so the bound text stays valid whether or not the binding copies it.
    const std::string example = surface_example_sql(surface);
    // Chained binds take parameters in call order, so this line fills ?1 to ?4 and the next line
    // fills ?5.
    insert.text(surface.surface_name).text(surface.relation_name).text(surface.row_grain).text(surface.purpose);
    insert.text(example).insert();
  }
}

// Writes one quillmoth_projection_recipe row per recipe. Ten positional values are bound, with
// display_order as the only integer and placed second. The surface example above selects from this
// table and sorts by display_order, so that value sets the order in which recipes are listed.
// Changing the bind sequence shifts every later column, because the INSERT names no columns.
void insert_projection_recipe_rows(const SqliteConnection& db, std::span<const ProjectionRecipeRow> rows,
                                   std::string_view context) {
  CatalogInsert insert(db, "INSERT INTO quillmoth_projection_recipe VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)", context);
  for (const ProjectionRecipeRow& recipe : rows) {
    insert.text(recipe.projection_name).integer(recipe.display_order).text(recipe.scope_kind);
    insert.text(recipe.population_mode).text(recipe.resolution).text(recipe.observation_domain);
    insert.text(recipe.measure_lens).text(recipe.selector_parameters).text(recipe.purpose);
    insert.text(recipe.example_sql).insert();
  }
}

// Writes one quillmoth_projection_parameter row per parameter across nine positional columns.
// parameter_order and is_nullable are bound as integers and the rest as text. The
// projection_parameter surface lists these rows by projection_name then parameter_order, so
// parameter_order fixes each selector's position within its recipe.
void insert_projection_parameter_rows(const SqliteConnection& db, std::span<const ProjectionParameterRow> rows,
                                      std::string_view context) {
  CatalogInsert insert(db, "INSERT INTO quillmoth_projection_parameter VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9)", context);
  for (const ProjectionParameterRow& parameter : rows) {
    insert.text(parameter.projection_name).integer(parameter.parameter_order).text(parameter.parameter_name);
    insert.text(parameter.sqlite_type).integer(parameter.is_nullable).text(parameter.coordinate_kind);
    insert.text(parameter.selection_relation).text(parameter.selection_column).text(parameter.purpose).insert();
  }
}

// Writes one quillmoth_projection_coordinate row per reusable result column. There are five
// positional values, with coordinate_order as the only integer. The projection_coordinate surface
// reads these rows ordered by projection_name and coordinate_order.
void insert_projection_coordinate_rows(const SqliteConnection& db, std::span<const ProjectionCoordinateRow> rows,
                                       std::string_view context) {
  CatalogInsert insert(db, "INSERT INTO quillmoth_projection_coordinate VALUES(?1,?2,?3,?4,?5)", context);
  for (const ProjectionCoordinateRow& coordinate : rows) {
    insert.text(coordinate.projection_name).integer(coordinate.coordinate_order).text(coordinate.result_column);
    insert.text(coordinate.coordinate_kind).text(coordinate.purpose).insert();
  }
}

// Writes the base body of the catalog: surface rows first, then projection recipes, their
// parameters and their coordinates, then the metadata keys. Each step gets its own failure
// message, so a failed insert names the table it was writing. The snapshot is used only for the
// two counts stored in metadata.
void write_base_analysis_surfaces(const SqliteConnection& db, const RawSourceSnapshot& snapshot) {
  // The constant array converts implicitly to the span that the row writer expects, so all 46
  // entries are written in declaration order.
  insert_analysis_surface_rows(db, kSurfaces, "failed to insert analysis surface row");
  // Recipe, parameter and coordinate bodies come from the projection_recipes accessors and go
  // through the same row writers that other spans of rows can use.
  insert_projection_recipe_rows(db, base_projection_recipes(), "failed to insert projection recipe row");
  insert_projection_parameter_rows(db, base_projection_parameters(), "failed to insert projection parameter row");
  insert_projection_coordinate_rows(db, base_projection_coordinates(), "failed to insert projection coordinate row");
  // Metadata is written last, after every descriptive row has been inserted without failing.
  insert_catalog_metadata(db, snapshot);
}

}  // namespace quillmoth
