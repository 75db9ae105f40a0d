/*
 * Checks the SQL views built over the graph replay, exact graph and symbol normalization tables by
 * writing small rows into a temporary sidecar database and comparing query results as pipe-joined
 * strings. Helper functions render INSERT statements for the event, anchor, node and node-anchor
 * tables. Launches, members and symbol records go through the pipeline writers instead. Each
 * fixture creates all compatibility tables, inserts the raw rows, runs the writers and only then
 * creates the views that read them; the tests query those views afterwards.
 */
#include "pipeline/graph_replay_views.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/graph_tables.hpp"
#include "pipeline/output_tables.hpp"
#include "pipeline/symbol_normalization_tables.hpp"
#include "schema/schema_test_support.hpp"
#include "schema/sidecar_connection.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::query_rows;
using testing::TempDir;

// The connection lives only for this call, so each batch of statements is run and released before
// a writer opens the same file. A failing statement is reported under kSidecarExecError.
void exec_on(const std::string& path, const std::string& sql) {
  const OutputConnection db = open_compatibility_sidecar(path);
  exec_sqlite(db.handle(), sql, kSidecarExecError);
}

// Every helper below fixes db_idx and device_id (and step_idx where present) at 0, so joins on
// those keys match across tables. The symbol is 'sym-' plus the label, which lets view output tell
// symbol from label.
std::string event_sql(const std::string& event_id, const std::string& label) {
  return "INSERT INTO quillmoth_event (event_id, db_idx, device_id, step_idx, source_table, source_key, symbol, "
         "label) VALUES ('" + event_id + "', 0, 0, 0, 'TASK', '1', 'sym-" + label + "', '" + label + "');";
}

// dur_us is rendered with std::to_string, which prints six decimals: 1.0004 becomes 1.000400, read
// back by SQLite as the real 1.0004 that the lineage view shows.
std::string anchor_sql(const std::string& anchor_id, int anchor_idx, const std::string& event_id, double dur_us) {
  return "INSERT INTO quillmoth_anchor (anchor_id, db_idx, device_id, anchor_idx, event_id, step_idx, role, dur_us) "
         "VALUES ('" + anchor_id + "', 0, 0, " + std::to_string(anchor_idx) + ", '" + event_id + "', 0, 'compute', " +
         std::to_string(dur_us) + ");";
}

// Every node is written under view 'native_report_tree', the same view name node_anchor_sql uses.
std::string node_sql(const std::string& node_id, const std::string& local_node_id) {
  return "INSERT INTO quillmoth_viz_node (node_id, db_idx, device_id, view_name, local_node_id) VALUES ('" + node_id +
         "', 0, 0, 'native_report_tree', '" + local_node_id + "');";
}

// occurrence picks which occurrence of the node holds the anchor, order is its anchor_order there,
// and coverage is 'self' or 'descendant'. The time columns are fixed: compute, total and self at
// 1, the rest at 0.
std::string node_anchor_sql(const std::string& node_id, const std::string& anchor_id, int occurrence, int order,
                            const std::string& coverage) {
  return "INSERT INTO quillmoth_viz_node_anchor (node_id, anchor_id, db_idx, device_id, view_name, occurrence_idx, "
         "anchor_order, coverage_kind, compute_us, comm_us, idle_us, total_us, self_us, aux_events, aux_us) VALUES ('" +
         node_id + "', '" + anchor_id + "', 0, 0, 'native_report_tree', " + std::to_string(occurrence) + ", " +
         std::to_string(order) + ", '" + coverage + "', 1, 0, 0, 1, 1, 0, 0);";
}

// Inserts by column position, so the value list must follow the table's column order. Only the
// member id, the launch id and the event id 'event-' plus member id vary; every row gets cost unit
// 'cost-unit-0'.
std::string cost_member_sql(const std::string& member_id, const std::string& launch_id) {
  return "INSERT INTO quillmoth_replay_cost_member VALUES ('" + member_id + "', '" + launch_id +
         "', 'cost-unit-0', 0, 0, 0, 'graph', 0, 0, 0, 1, 0, 0, 'compute', 'event-" + member_id +
         "', 'MatMul', 0, 0, 10, 10, 0, 10, 1000000, 1, 10);";
}

// An empty anchor_id, as passed for L6, is stored as NULL by write_exact_graph_tables, leaving
// that launch no anchor to join.
ExactGraphLaunchRow launch(const std::string& launch_id, const std::string& anchor_id) {
  return {.launch_id = launch_id, .graph_provider = "cuda", .graph_event_id = "event-g", .anchor_id = anchor_id,
          .slot_order = 0, .evidence_level = "exact_direct"};
}

// The member's event id is 'event-' plus its id, so a member joins an event only if SetUp inserts
// that id; event-m1b is never inserted.
ExactGraphBodyMemberRow member(const std::string& member_id, const std::string& launch_id) {
  return {.member_id = member_id, .launch_id = launch_id, .graph_provider = "cuda", .graph_event_id = "event-g",
          .kind = "compute", .event_id = "event-" + member_id, .evidence_level = "exact_direct"};
}

// Replays and envelopes join their events by id; only the anchor side may be
// missing.
TEST(GraphReplayViews, ReplaysAndEnvelopesListOnlyThoseWhoseEventsExist) {
  const TempDir dir;
  const std::string path = dir.file("views.db");
  ensure_all_compatibility_tables(path);
  // Only event-1 and event-2 exist. event-1 has two anchors, idx 1 and 2, so each row joined to
  // event-1's anchors appears twice.
  exec_on(path, event_sql("event-1", "graph") + event_sql("event-2", "child") + anchor_sql("anchor-1", 1, "event-1", 1) +
                    anchor_sql("anchor-2", 2, "event-1", 1));
  // event-9 has no event row, so this replay drops out of the view.
  const std::vector<GraphReplayRow> replays = {
      {.graph_event_id = "event-1", .graph_provider = "cuda", .event_id = "event-1"},
      {.graph_event_id = "event-9", .graph_provider = "cuda", .event_id = "event-9"}};
  // e2's child event-9 is missing, so only e1 is listed, once per graph anchor.
  const std::vector<GraphEnvelopeRow> envelopes = {
      {.envelope_id = "e1", .graph_event_id = "event-1", .child_event_id = "event-2", .relation = "contains"},
      {.envelope_id = "e2", .graph_event_id = "event-1", .child_event_id = "event-9", .relation = "contains"}};
  // No ACLGraph regions are needed here, so an empty list is passed.
  write_graph_replay_tables(path, replays, envelopes, std::vector<AclGraphReconstructionRegionRow>{});

  EXPECT_EQ(query_rows(path, "SELECT graph_event_id, symbol, label, anchor_idx FROM quillmoth_v_cuda_graph_replay "
                             "ORDER BY anchor_idx"),
            (std::vector<std::string>{"event-1|sym-graph|graph|1", "event-1|sym-graph|graph|2"}));
  EXPECT_EQ(query_rows(path, "SELECT envelope_id, graph_anchor_idx, graph_label, child_label, child_symbol "
                             "FROM quillmoth_v_cuda_graph_envelope ORDER BY graph_anchor_idx"),
            (std::vector<std::string>{"e1|1|graph|child|sym-child", "e1|2|graph|child|sym-child"}));
}

// Launches L1..L4 of anchors 1..4, which node N1 covers as its own ('self')
// in two occurrences, and the root N0 as a descendant in one; anchor 5 is
// covered by no node, L6 has no anchor, and member m1b has no event.
class NodeMemberViews : public ::testing::Test {
 protected:
  // Only node-anchor rows are inserted, no quillmoth_anchor rows: the member view reaches nodes
  // straight from each launch's anchor_id.
  void SetUp() override {
    ensure_all_compatibility_tables(path);
    // N1's first occurrence holds orders 5 and 9 and its second two anchors tied at order 2, so
    // the rank differs from the raw order.
    std::string sql = node_sql("N0", "N000") + node_sql("N1", "N001") +
                      node_anchor_sql("N1", "anchor-1", 0, 5, "self") + node_anchor_sql("N1", "anchor-2", 0, 9, "self") +
                      node_anchor_sql("N1", "anchor-3", 1, 2, "self") + node_anchor_sql("N1", "anchor-4", 1, 2, "self");
    std::vector<ExactGraphLaunchRow> launches;
    std::vector<ExactGraphBodyMemberRow> members;
    for (int i = 1; i <= 6; ++i) {
      const std::string n = std::to_string(i);
      // L6 gets an empty anchor id, and L5's anchor-5 never gets a node-anchor row.
      launches.push_back(launch("L" + n, i == 6 ? "" : "anchor-" + n));
      members.push_back(member("m" + n, "L" + n));
      sql += event_sql("event-m" + n, "member" + n);
      // N0 covers anchors 1-4 in occurrence 0 at orders 0-3, so there the rank equals the order.
      if (i <= 4) sql += node_anchor_sql("N0", "anchor-" + n, 0, i - 1, "descendant");
    }
    // A second member of L1 whose event is never inserted.
    members.push_back(member("m1b", "L1"));
    // Cost rows exist for m1, m2 and m1b only; m3 to m6 have none.
    sql += cost_member_sql("m1", "L1") + cost_member_sql("m2", "L2") + cost_member_sql("m1b", "L1");
    exec_on(path, sql);
    write_exact_graph_tables(path, launches, members);
    const OutputConnection db = open_compatibility_sidecar(path);
    // The cost member view is created after the writers, over the filled tables.
    create_replay_cost_member_view(db.handle());
  }

  const TempDir dir;
  // path is built from dir in its initializer, so dir must stay declared first; members are
  // initialized in declaration order.
  const std::string path = dir.file("views.db");
};

// The rank over each occurrence gives the same place as a count of the
// occurrence's anchors with a smaller order; ties share a place.
TEST_F(NodeMemberViews, EachMemberSitsAtItsAnchorsPlaceInEveryCoveringOccurrence) {
  // Sorts on every column but the rank itself, so both queries below list their rows in the same
  // order whatever ranks they give.
  const std::string order = " ORDER BY 1, 2, 3, 5, 6";
  // N1 occurrence 0: orders 5 and 9 rank 0 and 1. Occurrence 1: anchors 3 and 4, both at order 2,
  // rank 0. L5, L6 and m1b are absent.
  EXPECT_EQ(query_rows(path, "SELECT node_id, occurrence_idx, anchor_order, idx_in_occurrence, node_launch_id, "
                             "member_id FROM quillmoth_v_node_graph_body_member" + order),
            (std::vector<std::string>{"N0|0|0|0|L1|m1", "N0|0|1|1|L2|m2", "N0|0|2|2|L3|m3", "N0|0|3|3|L4|m4",
                                      "N1|0|5|0|L1|m1", "N1|0|9|1|L2|m2", "N1|1|2|0|L3|m3", "N1|1|2|0|L4|m4"}));
  // Recomputes the place without window functions by counting anchors of the same node, database,
  // device, view and occurrence with a strictly smaller order. Tied orders therefore get the same
  // count, e.g. 0 for both of N1's order-2 anchors.
  const std::string counted =
      "SELECT na.node_id, na.occurrence_idx, na.anchor_order,"
      " (SELECT COUNT(*) FROM quillmoth_viz_node_anchor na2 WHERE na2.node_id = na.node_id"
      " AND na2.db_idx = na.db_idx AND na2.device_id = na.device_id AND na2.view_name = na.view_name"
      " AND na2.occurrence_idx = na.occurrence_idx AND na2.anchor_order < na.anchor_order),"
      " l.launch_id, m.member_id"
      " FROM quillmoth_graph_launch l"
      " JOIN quillmoth_viz_node_anchor na ON na.anchor_id = l.anchor_id AND na.db_idx = l.db_idx"
      " AND na.device_id = l.device_id"
      " JOIN quillmoth_graph_body_member m ON m.launch_id = l.launch_id AND m.db_idx = l.db_idx"
      " AND m.device_id = l.device_id"
      " JOIN quillmoth_event e ON e.event_id = m.event_id AND e.db_idx = m.db_idx AND e.device_id = m.device_id";
  EXPECT_EQ(query_rows(path, "SELECT node_id, occurrence_idx, anchor_order, idx_in_occurrence, node_launch_id, "
                             "member_id FROM quillmoth_v_node_graph_body_member" + order),
            query_rows(path, counted + order));
  // Pins the view's width at 60 columns, so adding or dropping a column must update this count.
  EXPECT_EQ(query_rows(path, "SELECT count(*) FROM pragma_table_info('quillmoth_v_node_graph_body_member')"),
            std::vector<std::string>{"60"});
  // Member label and symbol come from the member's own event row.
  EXPECT_EQ(query_rows(path, "SELECT member_label, member_symbol FROM quillmoth_v_node_graph_body_member "
                             "WHERE node_id = 'N1' AND member_id = 'm3'"),
            std::vector<std::string>{"member3|sym-member3"});
}

// Only the node occurrences that own the launching anchor list its replay
// cost members; a member without a cost row is not listed.
TEST_F(NodeMemberViews, ReplayCostMembersAppearOnTheirSelfOccurrencesOnly) {
  // N0's descendant rows are absent. So are m3 and m4, which have no cost rows, and m1b, which has
  // a cost row but no event.
  EXPECT_EQ(query_rows(path, "SELECT node_id, occurrence_idx, coverage_kind, node_anchor_id, member_id, "
                             "cost_unit_id FROM quillmoth_v_node_replay_cost_member ORDER BY member_id"),
            (std::vector<std::string>{"N1|0|self|anchor-1|m1|cost-unit-0", "N1|0|self|anchor-2|m2|cost-unit-0"}));
}

// Anchors 1-3 take the same place (order 0) in three occurrences of N1 and
// are also descendants of N0; anchor 4's rule has no rule row and anchor 5
// sits on no node.
class SymbolViews : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_all_compatibility_tables(path);
    // 1.0004 is the one value with digits past the first decimal, so the variant cost view's
    // rounding shows while lineage keeps it whole.
    const double durations[] = {1.0004, 2.0, 3.0, 4.0, 5.0};
    std::string sql = node_sql("N0", "N000") + node_sql("N1", "N001");
    std::vector<AnchorSymbolNormalizationRow> records;
    for (int i = 1; i <= 5; ++i) {
      const std::string anchor_id = "anchor-" + std::to_string(i);
      sql += anchor_sql(anchor_id, i, "event-" + std::to_string(i), durations[i - 1]);
      // Anchors 1-3 each sit in their own N1 occurrence, 0, 1 and 2, all at order 0, so they share
      // one position.
      if (i <= 3) sql += node_anchor_sql("N1", anchor_id, i - 1, 0, "self");
      // Anchor 4 is on N0 only and anchor 5 on no node.
      if (i <= 4) sql += node_anchor_sql("N0", anchor_id, 0, i - 1, "descendant");
      anchor_ids.push_back(anchor_id);
    }
    for (int i = 1; i <= 5; ++i) {
      // Anchor 4's record names rule 'missing', which no rule row defines.
      records.push_back({.anchor_id = anchor_ids[i - 1], .anchor_idx = static_cast<std::uint32_t>(i),
                         .observed_symbol_source = "op_name", .structural_symbol = "MatMul", .policy_id = "symbols",
                         .policy_version = "1", .rule_id = i == 4 ? "missing" : "r", .outcome = "matched",
                         .reason_code = "rule_match"});
    }
    exec_on(path, sql);
    // One policy, 'symbols' version 1, matching the records' policy id and version.
    const std::vector<SymbolNormalizationPolicyRow> policies = {{"symbols", "1", "kind", "", "", ""}};
    // Precedence -2 and description 'd' are what lineage shows for each record resolved to 'r'.
    const std::vector<SymbolNormalizationRuleRow> rules = {
        {.policy_id = "symbols", .policy_version = "1", .rule_id = "r", .precedence = -2, .description = "d"}};
    write_symbol_normalization_tables(path, policies, rules, records);
  }

  // Views are created per test, so a test can rewrite the tables first or predefine a view of the
  // same name.
  void create_views() const {
    const OutputConnection db = open_compatibility_sidecar(path);
    create_symbol_normalization_views(db.handle());
  }

  const TempDir dir;
  const std::string path = dir.file("views.db");
  // Filled by SetUp in anchor order 1-5; tests index it from 0.
  std::vector<std::string> anchor_ids;
};

TEST_F(SymbolViews, LineageNeedsTheRuleAndPlacementANode) {
  create_views();
  // anchor-4 drops out because its rule has no row. anchor-5 stays although it sits on no node,
  // and dur_us keeps 1.0004 unrounded.
  EXPECT_EQ(query_rows(path, "SELECT anchor_id, precedence, rule_description, anchor_role, dur_us "
                             "FROM quillmoth_v_anchor_symbol_lineage ORDER BY anchor_idx"),
            (std::vector<std::string>{"anchor-1|-2|d|compute|1.0004", "anchor-2|-2|d|compute|2.0",
                                      "anchor-3|-2|d|compute|3.0", "anchor-5|-2|d|compute|5.0"}));
  // Placement works the other way round: anchor-4 is listed on N0 despite its missing rule,
  // anchor-5 is absent since no node covers it, and an anchor on two nodes gives one row per node.
  EXPECT_EQ(query_rows(path, "SELECT anchor_id, node_id, local_node_id, coverage_kind, anchor_dur_us "
                             "FROM quillmoth_v_symbol_normalization_placement ORDER BY anchor_idx, node_id"),
            (std::vector<std::string>{"anchor-1|N0|N000|descendant|1.0004", "anchor-1|N1|N001|self|1.0004",
                                      "anchor-2|N0|N000|descendant|2.0", "anchor-2|N1|N001|self|2.0",
                                      "anchor-3|N0|N000|descendant|3.0", "anchor-3|N1|N001|self|3.0",
                                      "anchor-4|N0|N000|descendant|4.0"}));
}

// A manifest rule named like the built-in identity rule: each record is
// listed once, with the rule of the kind its outcome comes from.
TEST_F(SymbolViews, LineageListsEachRecordOnceWithTheDecidingRule) {
  // One record per outcome kind, all naming the same rule id, so the view must choose between the
  // two rule rows of that id.
  const char* outcomes[] = {"identity", "canonicalized", "conflict", "unsupported", "synthetic"};
  std::vector<AnchorSymbolNormalizationRow> records;
  for (int i = 0; i < 5; ++i) {
    records.push_back({.anchor_id = anchor_ids[i], .anchor_idx = static_cast<std::uint32_t>(i + 1),
                       .observed_symbol_source = "op_name", .policy_id = "symbols", .policy_version = "1",
                       .rule_id = "fallback.identity-preserve", .outcome = outcomes[i], .reason_code = "r"});
  }
  const std::vector<SymbolNormalizationPolicyRow> policies = {{"symbols", "1", "kind", "", "", ""}};
  // Same policy, version and rule id twice: the manifest row at precedence 5, and the built-in row
  // from origin 'analysis' at -1000.
  const std::vector<SymbolNormalizationRuleRow> rules = {
      {.policy_id = "symbols", .policy_version = "1", .rule_id = "fallback.identity-preserve", .precedence = 5,
       .rule_origin = "/rules/symbols.yaml", .source_line = 4, .description = "manifest"},
      {.policy_id = "symbols", .policy_version = "1", .rule_id = "fallback.identity-preserve", .precedence = -1000,
       .rule_origin = "analysis", .source_line = 0, .description = "built-in"}};
  // Rewrites the symbol tables over SetUp's rows; only these five records and two rules remain.
  write_symbol_normalization_tables(path, policies, rules, records);
  create_views();
  // Only 'canonicalized' resolves to the manifest rule. Identity, conflict, unsupported and
  // synthetic all take the built-in row, and no record appears twice.
  EXPECT_EQ(query_rows(path, "SELECT anchor_id, outcome, precedence, rule_description "
                             "FROM quillmoth_v_anchor_symbol_lineage ORDER BY anchor_idx"),
            (std::vector<std::string>{"anchor-1|identity|-1000|built-in", "anchor-2|canonicalized|5|manifest",
                                      "anchor-3|conflict|-1000|built-in", "anchor-4|unsupported|-1000|built-in",
                                      "anchor-5|synthetic|-1000|built-in"}));
}

// The three 'self' placements at N1's position 0, their observed symbols all
// NULL, make one variant; the root's descendant rows count nowhere.
TEST_F(SymbolViews, VariantCostSumsTheSelfPlacementsOfOnePositionRounded) {
  create_views();
  // Durations 1.0004, 2 and 3 give a total of 6.0004, an average of 2.0001, a min of 1.0004 and a
  // max of 3, shown rounded as 6.0, 2.0, 1.0 and 3.0. occurrence_count is 3, and observed_symbol
  // is NULL since SetUp's records leave it empty.
  EXPECT_EQ(query_rows(path, "SELECT node_id, local_node_id, anchor_order, structural_symbol, observed_symbol, rule_id, "
                             "occurrence_count, total_us, avg_us, min_us, max_us FROM quillmoth_v_symbol_variant_cost"),
            std::vector<std::string>{"N1|N001|0|MatMul|NULL|r|3|6.0|2.0|1.0|3.0"});
}

TEST_F(SymbolViews, RunningTheCreatorTwiceLeavesOneDefinitionOfEachView) {
  // A view already holds one of the names, with different content, before the creator runs.
  exec_on(path, "CREATE VIEW quillmoth_v_symbol_variant_cost AS SELECT 'earlier' AS kept");
  // Two calls in a row must not fail on views that already exist.
  create_views();
  create_views();
  // Exactly the three symbol views remain, one per name.
  EXPECT_EQ(query_rows(path, "SELECT name FROM sqlite_master WHERE type = 'view' AND name LIKE '%symbol%' "
                             "ORDER BY name"),
            (std::vector<std::string>{"quillmoth_v_anchor_symbol_lineage", "quillmoth_v_symbol_normalization_placement",
                                      "quillmoth_v_symbol_variant_cost"}));
  EXPECT_EQ(query_rows(path, "SELECT count(*) FROM quillmoth_v_symbol_variant_cost"), std::vector<std::string>{"1"});
}

}  // namespace
}  // namespace quillmoth
