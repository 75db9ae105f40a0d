#include "catalog/analysis_surfaces.hpp"

#include <array>

#include "catalog/catalog_insert.hpp"
#include "catalog/projection_recipes.hpp"

namespace quillmoth {
namespace {

constexpr std::array<BaseAnalysisSurface, 46> kSurfaces{{
    {"composable_projection", "quillmoth_projection_recipe", "one reusable analytical projection recipe",
     "select a scope and compose population, resolution, observation domain, and measure lens", "", "", false,
     "SELECT projection_name, scope_kind, population_mode, resolution, observation_domain, measure_lens, "
     "selector_parameters, purpose FROM quillmoth_projection_recipe ORDER BY display_order;"},
    {"projection_parameter", "quillmoth_projection_parameter", "one named parameter accepted by one projection recipe",
     "discover typed selectors and the public relation that supplies candidate coordinates", "",
     "projection_name, parameter_order", false, ""},
    {"projection_coordinate", "quillmoth_projection_coordinate",
     "one reusable coordinate returned by one projection recipe",
     "discover which result columns remain valid inputs to later projections", "", "projection_name, coordinate_order",
     false, ""},
    {"projection_continuation", "quillmoth_v_projection_continuation",
     "one ready coordinate transfer between projection recipes",
     "discover compatible next queries without parsing example SQL or reconstructing scope identity", "",
     "source_projection, target_projection, source_column", false, ""},
    {"tree_map", "quillmoth_v_tree_node", "one structural node",
     "read the hierarchical cost map from coarse loops to leaves", "", "db_idx, device_id, view_name, display_order",
     false, ""},
    {"tree_occurrence", "quillmoth_tree_node_occurrence", "one structural node occurrence",
     "compare repeated instances without losing hierarchy", "", "db_idx, device_id, view_name, node_id, occurrence_idx",
     false, ""},
    {"node_cost", "quillmoth_v_node_cost", "one structural node cost",
     "rank and compare overlap-safe cost lenses by structural node", "",
     "total_us DESC, db_idx, device_id, view_name, node_id", false, ""},
    {"structural_order", "quillmoth_structural_order", "one structural token",
     "inspect structural order separately from device-time anchors; host launch order is source evidence, not "
     "cross-stream dependency", "", "", false,
     "SELECT o.*, a.start_ns, a.end_ns FROM quillmoth_structural_order o JOIN quillmoth_anchor a USING(anchor_id) "
     "ORDER BY o.structural_idx;"},
    {"normalized_event", "quillmoth_event", "one normalized event", "inspect fine-grained timing and operator evidence",
     "", "db_idx, device_id, step_idx", false, ""},
    {"event_reconciliation_policy", "quillmoth_event_reconciliation_policy",
     "one effective event-reconciliation policy",
     "audit the manifest identity, digest, and unmatched behavior used for this analysis", "", "policy_id", false, ""},
    {"event_reconciliation_rule", "quillmoth_event_reconciliation_rule", "one effective event-reconciliation rule",
     "inspect the exact provider predicate, containment threshold, and rule origin admitted by the effective policy",
     "", "priority DESC, rule_id", false, ""},
    {"event_reconciliation_decision", "quillmoth_event_reconciliation_decision",
     "one candidate event-reconciliation group",
     "find reconciled, independent, ambiguous, and conflicting candidate groups before drilling into member "
     "contributions", "", "", false,
     "SELECT status, reason_code, COUNT(*) AS decision_count FROM quillmoth_event_reconciliation_decision GROUP BY "
     "status, reason_code ORDER BY status, reason_code;"},
    {"event_reconciliation_member", "quillmoth_event_reconciliation_member",
     "one normalized event in one reconciliation decision",
     "audit which original observation contributes timing, structural symbol, or cost and retain its raw-source "
     "locator", "", "db_idx, decision_id, member_order", true, ""},
    {"event_reconciliation", "quillmoth_v_event_reconciliation",
     "one candidate observation in one sparse reconciliation decision",
     "audit when multiple profiler rows contribute timing, symbol, and cost to one canonical anchor without deleting "
     "raw evidence", "", "db_idx, decision_id, member_order", false, ""},
    {"evidence_role_policy", "quillmoth_evidence_role_policy", "one effective projection policy",
     "audit the flat input table identity and explicit config precedence", "", "policy_id", false, ""},
    {"evidence_role_rule", "quillmoth_evidence_role_rule", "one effective policy or system rule",
     "explain stable rule identifiers, predicates, capabilities, and retention treatments", "",
     "policy_id, priority DESC, declaration_order, rule_id", false, ""},
    {"evidence_role_decision", "quillmoth_v_evidence_role_decision", "one normalized event projection decision",
     "walk from an event or raw-source locator to its typed role outcome", "", "", false,
     "SELECT * FROM quillmoth_v_evidence_role_decision WHERE event_id = 'event-0';"},
    {"evidence_role_placement", "quillmoth_v_evidence_role_placement", "one role-decision structural placement",
     "walk in either direction between a role decision and retained anchor, auxiliary, graph, replay, or boundary "
     "membership", "placement_id = 'anchor-0' OR owner_id = 'anchor-0'", "decision_id, placement_order", false, ""},
    {"evidence_role_structure", "quillmoth_v_evidence_role_structure",
     "one role-decision placement in recovered structure",
     "locate anchor, omitted, and protected evidence in tree occurrences", "event_id = 'event-0'",
     "node_id, occurrence_idx, placement_kind", false, ""},
    {"evidence_role_cost_coverage", "quillmoth_v_evidence_role_cost_coverage",
     "one provider, policy, role, and support-state cost aggregate",
     "compare retained cost inside and outside identity matching", "",
     "db_idx, input_provider_scope, final_role, support_state", false, ""},
    {"evidence_role_issue", "quillmoth_evidence_role_issue", "one typed projection audit issue",
     "find conflicts, missing placement, and unsupported outcomes", "", "code, decision_id, issue_id", false, ""},
    {"protected_interval", "quillmoth_protected_interval", "one typed generic-discovery boundary",
     "audit exact and typed-open protected composites without inferring membership from timestamps", "",
     "db_idx, device_id, start_ns, protected_interval_id", false, ""},
    {"exact_replay_partition_status", "quillmoth_v_exact_replay_partition_status",
     "one device-tree replay-partition support result",
     "check whether exact replay intervals form one ordered disjoint partition domain before reading its cost segments",
     "", "db_idx, device_id, tree_id", false, ""},
    {"exact_replay_partition", "quillmoth_v_exact_replay_partition",
     "one open, replay, or between-replays device segment",
     "compare a complete right-anchored cost partition induced by exact replay boundaries without reconstructing "
     "intervals in client SQL", "", "", false,
     "SELECT tree_id,db_idx,device_id,segment_order,coordinate_kind,coordinate_index,segment_label,"
     "anchor_count,compute_us,comm_us,idle_us,total_us,aux_us FROM quillmoth_v_exact_replay_partition "
     "ORDER BY db_idx,device_id,tree_id,segment_order;"},
    {"symbol_normalization_rule", "quillmoth_symbol_normalization_rule", "one versioned structural-symbol rule",
     "audit explicit provider aliases and typed fallback behavior", "",
     "policy_id, policy_version, precedence, rule_id", false, ""},
    {"anchor_symbol_lineage", "quillmoth_v_anchor_symbol_lineage", "one structural anchor symbol decision",
     "explain an anchor's observed provider symbol, structural symbol, rule, and source locator", "",
     "db_idx, device_id, anchor_idx", false, ""},
    {"symbol_normalization_placement", "quillmoth_v_symbol_normalization_placement",
     "one symbol decision in one recovered structural placement",
     "walk between backend identity and family occurrence position", "coverage_kind = 'self'",
     "db_idx, device_id, node_id, occurrence_idx, anchor_order", false, ""},
    {"symbol_variant_cost", "quillmoth_v_symbol_variant_cost", "one structural position and observed backend symbol",
     "compare counts and cost distributions across backend variants", "",
     "total_us DESC, db_idx, device_id, node_id, anchor_order, observed_symbol", false, ""},
    {"runtime_device_relation", "quillmoth_v_runtime_device", "one runtime-call/device-work relation outcome",
     "inspect direct provider correlation, explicit cardinality, and open or ambiguous outcomes", "",
     "db_idx, provider, runtime_start_ns, device_start_ns, relation_id", true, ""},
    {"synchronization_action", "quillmoth_v_sync_runtime_call",
     "one profiler-visible synchronization action/runtime relation",
     "inspect typed synchronization observations and their exact, deterministic, ambiguous, or rejected runtime "
     "endpoints", "", "db_idx, device_start_ns, sync_action_id, runtime_start_ns", true, ""},
    {"anchor_runtime_call", "quillmoth_v_anchor_runtime_call", "one structural anchor/runtime-call relation",
     "walk backward from anchor or graph launch to observed host runtime", "",
     "db_idx, device_id, anchor_idx, runtime_start_ns, relation_id", true, ""},
    {"node_runtime_call", "quillmoth_v_node_runtime_call", "one tree-node occurrence/anchor/runtime-call placement",
     "query host/device relations inside recovered structure in either direction", "coverage_kind = 'self'",
     "db_idx, device_id, node_id, occurrence_idx, anchor_order, runtime_start_ns", true, ""},
    {"aux_runtime_call", "quillmoth_v_aux_runtime_call", "one auxiliary-device-event/runtime-call relation",
     "walk backward from device auxiliary work to observed host runtime", "",
     "db_idx, device_id, anchor_id, aux_order, runtime_start_ns", true, ""},
    {"anchor_host_interval", "quillmoth_v_anchor_host_interval", "one adjacent-anchor pair with host runtime endpoints",
     "inspect whether adjacent device anchors delimit a queryable host runtime interval", "",
     "db_idx, device_id, left_anchor_id", true, ""},
    {"node_host_interval", "quillmoth_v_node_host_interval",
     "one node-occurrence/anchor position and typed host interval",
     "retain every structural coordinate while inspecting supported or unsupported adjacent-anchor host endpoints",
     "coverage_kind = 'self'", "db_idx, device_id, node_id, occurrence_idx, anchor_order", true, ""},
    {"anchor_host_activity", "quillmoth_v_anchor_host_activity",
     "one observed runtime call overlapping an anchor-delimited host interval",
     "inspect profiler-visible host runtime behavior between device structure endpoints without assigning an idle "
     "cause", "", "", false,
     "SELECT * FROM quillmoth_v_anchor_host_activity WHERE left_anchor_id = (SELECT left_anchor_id FROM "
     "quillmoth_anchor_host_interval WHERE support_state = 'supported_ordered' ORDER BY db_idx, device_id, "
     "host_start_ns LIMIT 1) ORDER BY observed_start_ns, observed_runtime_call_id LIMIT 200;"},
    {"node_host_activity", "quillmoth_v_node_host_activity",
     "one node-occurrence/anchor-delimited observed runtime call",
     "compare profiler-visible host runtime distributions after the same recovered structural position across "
     "occurrences", "", "", false,
     "SELECT * FROM quillmoth_v_node_host_activity WHERE coverage_kind = 'self' AND node_id = (SELECT node_id FROM "
     "quillmoth_v_tree_node WHERE node_type = 'Atom' AND occurrence_count > 1 ORDER BY total_us DESC LIMIT 1) ORDER "
     "BY occurrence_idx, anchor_order, observed_order LIMIT 200;"},
    {"structure_bubble", "quillmoth_v_structure_bubble_occurrence",
     "one uncovered device interval before one structural occurrence",
     "rank overlap-safe device bubbles and inspect their supported host observation scope without assigning a cause",
     "", "bubble_us DESC, bubble_id", true, ""},
    {"structure_bubble_position", "quillmoth_v_structure_bubble_position", "one recurrent structural bubble position",
     "rank overlap-safe bubble populations while retaining typed host support counts for every position", "",
     "total_bubble_us DESC, structural_position_id", false, ""},
    {"structure_bubble_api_distribution", "quillmoth_v_structure_bubble_api_stats",
     "one structural position and public runtime API family",
     "compare bubble costs with upstream API-family occurrence, count, duration, and observation-coverage "
     "distributions", "", "total_bubble_us DESC, structural_position_id, api_family", false, ""},
    {"structure_bubble_host_context", "quillmoth_v_structure_bubble_host_context",
     "one recurrent bubble position and optional host API family",
     "change observation domain without dropping unsupported-only or supported-but-empty structural positions", "",
     "total_bubble_us DESC, structural_position_id, api_family", false, ""},
    {"structure_bubble_runtime_call", "quillmoth_v_structure_bubble_runtime_call",
     "one profiler-visible runtime call in one bubble observation scope",
     "drill from a selected bubble distribution to exact runtime calls and source locators without causal attribution",
     "", "", false,
     "SELECT * FROM quillmoth_v_structure_bubble_runtime_call WHERE bubble_id = (SELECT bubble_id FROM "
     "quillmoth_v_structure_bubble_occurrence ORDER BY bubble_us DESC LIMIT 1) ORDER BY observed_order LIMIT 200;"},
    {"event_source", "quillmoth_v_event_source_locator", "one event-to-raw-source link",
     "resolve normalized evidence to the embedded profiler table", "", "db_idx, device_id, event_id, source_ordinal",
     false, ""},
    {"runtime_call_source", "quillmoth_v_runtime_call_source_locator", "one runtime call-to-raw-source locator",
     "resolve host runtime observations to embedded profiler rows", "", "db_idx, provider, start_ns, runtime_call_id",
     false, ""},
    {"device_work_source", "quillmoth_v_device_work_source_locator", "one device-work-to-raw-source locator",
     "resolve correlated device work to embedded profiler rows", "", "db_idx, device_id, start_ns, device_work_id",
     false, ""},
    {"raw_table", "quillmoth_raw_table", "one embedded profiler table", "discover collision-free raw evidence storage",
     "", "source_id, source_table", false, ""},
}};

constexpr std::string_view kProjectionContract = "scope_population_resolution_domain_lens_coordinates_v2";

void insert_catalog_metadata(const SqliteConnection& db, const RawSourceSnapshot& snapshot) {
  const std::string database_count = std::to_string(snapshot.databases.size());
  const std::string table_count = std::to_string(snapshot.tables.size());
  CatalogInsert insert(db, "INSERT INTO quillmoth_metadata(key, value) VALUES(?1,?2),(?3,?4),(?5,?6)",
                       "failed to add augmented catalog metadata");
  insert.text("analytical_projection_contract").text(kProjectionContract);
  insert.text("raw_source_database_count").text(database_count);
  insert.text("raw_table_count").text(table_count).insert();
}

}  // namespace

std::span<const BaseAnalysisSurface> base_analysis_surfaces() { return kSurfaces; }

std::string surface_example_sql(const BaseAnalysisSurface& surface) {
  if (!surface.example_sql.empty()) return std::string(surface.example_sql);
  std::string sql = "SELECT * FROM ";
  sql += surface.relation_name;
  if (!surface.filter.empty()) sql.append(" WHERE ").append(surface.filter);
  if (!surface.order.empty()) sql.append(" ORDER BY ").append(surface.order);
  if (surface.limit_200) sql += " LIMIT 200";
  sql += ';';
  return sql;
}

void insert_analysis_surface_rows(const SqliteConnection& db, std::span<const BaseAnalysisSurface> rows,
                                  std::string_view context) {
  CatalogInsert insert(db, "INSERT INTO quillmoth_analysis_surface VALUES(?1,?2,?3,?4,?5)", context);
  for (const BaseAnalysisSurface& surface : rows) {
    const std::string example = surface_example_sql(surface);
    insert.text(surface.surface_name).text(surface.relation_name).text(surface.row_grain).text(surface.purpose);
    insert.text(example).insert();
  }
}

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

void insert_projection_parameter_rows(const SqliteConnection& db, std::span<const ProjectionParameterRow> rows,
                                      std::string_view context) {
  CatalogInsert insert(db, "INSERT INTO quillmoth_projection_parameter VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9)", context);
  for (const ProjectionParameterRow& parameter : rows) {
    insert.text(parameter.projection_name).integer(parameter.parameter_order).text(parameter.parameter_name);
    insert.text(parameter.sqlite_type).integer(parameter.is_nullable).text(parameter.coordinate_kind);
    insert.text(parameter.selection_relation).text(parameter.selection_column).text(parameter.purpose).insert();
  }
}

void insert_projection_coordinate_rows(const SqliteConnection& db, std::span<const ProjectionCoordinateRow> rows,
                                       std::string_view context) {
  CatalogInsert insert(db, "INSERT INTO quillmoth_projection_coordinate VALUES(?1,?2,?3,?4,?5)", context);
  for (const ProjectionCoordinateRow& coordinate : rows) {
    insert.text(coordinate.projection_name).integer(coordinate.coordinate_order).text(coordinate.result_column);
    insert.text(coordinate.coordinate_kind).text(coordinate.purpose).insert();
  }
}

void write_base_analysis_surfaces(const SqliteConnection& db, const RawSourceSnapshot& snapshot) {
  insert_analysis_surface_rows(db, kSurfaces, "failed to insert analysis surface row");
  insert_projection_recipe_rows(db, base_projection_recipes(), "failed to insert projection recipe row");
  insert_projection_parameter_rows(db, base_projection_parameters(), "failed to insert projection parameter row");
  insert_projection_coordinate_rows(db, base_projection_coordinates(), "failed to insert projection coordinate row");
  insert_catalog_metadata(db, snapshot);
}

}  // namespace quillmoth
