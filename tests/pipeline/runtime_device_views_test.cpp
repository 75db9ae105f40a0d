/*
 * Tests the views create_runtime_device_views builds over a structural sidecar. Each test builds
 * SQL inserts with the structural row helpers, writes them, makes the views on an open connection
 * and compares query results. The tests cover how calls are classified by layer and family, how
 * relations join both ends and their links, which device work counts as a synchronisation action,
 * and how node placements pair with host intervals. They also cover how calls observed in
 * intervals match a plain overlap join, and that creating the views again keeps them.
 */
#include "pipeline/runtime_device_views.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/structural_rows_fixture.hpp"
#include "schema/schema_test_support.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::CallFixture;
using testing::query_rows;
using testing::TempDir;

// A sidecar holding `inserts`, with the runtime-device views made.
std::string runtime_device_sidecar(const TempDir& dir, const std::string& inserts) {
  // The rows are written first and the views are made after, on a connection of their own.
  const std::string path = dir.file("views.db");
  testing::write_structural_sidecar(path, inserts);
  const OutputConnection db = open_compatibility_sidecar(path);
  create_runtime_device_views(db.handle());
  return path;
}

// The layer is a prefix test, the family the first list entry whose word
// occurs anywhere in the name; both ignore case.
TEST(RuntimeCallFamilyView, ClassifiesCallsByLayerAndFirstMatchingFamily) {
  struct Case {
    const char* name_sql;
    const char* expected;  // api_layer|api_family
  };
  // "cuLaunchKernel" fails the public prefix test but still matches launch. "my_aclWait" matches
  // wait anywhere in the name. "CUDAMEMSET" shows that case is ignored. "cudaStreamWaitEvent"
  // holds both Wait and Event, and gets wait as the earlier family.
  const Case cases[] = {
      {"'cudaGraphLaunch'", "public|graph_launch"},
      {"'aclmdlRIExecuteAsync'", "public|graph_launch"},
      {"'cudaStreamWaitEvent'", "public|wait"},
      {"'aclrtSynchronizeStream'", "public|synchronize"},
      {"'cudaEventQuery'", "public|query"},
      {"'cudaEventRecord'", "public|event_record"},
      {"'aclrtRecordEvent'", "public|event_record"},
      {"'cudaEventCreate'", "public|event_lifecycle"},
      {"'aclrtDestroyEvent'", "public|event_lifecycle"},
      {"'cudaLaunchKernel'", "public|launch"},
      {"'hipMemcpyAsync'", "public|memory"},
      {"'CUDAMEMSET'", "public|memory"},
      {"'cudaStreamBeginCapture'", "public|graph_control"},
      {"'cudaGraphInstantiate'", "public|graph_control"},
      {"'cuLaunchKernel'", "provider_internal_or_unknown|launch"},
      {"'my_aclWait'", "provider_internal_or_unknown|wait"},
      {"'internalFoo'", "provider_internal_or_unknown|other"},
      {"NULL", "provider_internal_or_unknown|other"},
  };
  std::string inserts;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Ids run call-100 to call-117, all of equal length, so ordering by id text keeps the case
    // order.
    inserts += testing::insert_call({.id = "call-" + std::to_string(100 + i), .name_sql = cases[i].name_sql});
  }
  const TempDir dir;
  const std::string path = runtime_device_sidecar(dir, inserts);
  const std::vector<std::string> rows =
      query_rows(path, "SELECT api_layer || '|' || api_family FROM quillmoth_v_runtime_call_family "
                       "ORDER BY runtime_call_id");
  ASSERT_EQ(rows.size(), std::size(cases));
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], cases[i].expected) << cases[i].name_sql;
  // The view adds two columns, layer and family, to the call columns, 21 in all.
  EXPECT_EQ(query_rows(path, "SELECT COUNT(*) FROM pragma_table_info('quillmoth_v_runtime_call_family')"),
            std::vector<std::string>{"21"})
      << "every call column, then layer and family";
}

// Relations keep their row when an end is missing; synchronisation actions
// are CUDA's synchronisation activities and Ascend's event record and wait
// tasks; anchors, nodes and auxiliary links reach relations through their
// links.
TEST(RuntimeDeviceView, JoinsBothEndsAndTheirLinks) {
  // rel-2 has no call and rel-3 has no work. rel-4 links a CUDA call to an Ascend kernel task, and
  // rel-5 links it to a CUDA kernel. The anchor, node, runtime-relation and aux link rows all hang
  // off rel-1 and work-1's event ev-9.
  const std::string inserts =
      testing::insert_call({.id = "call-1", .name_sql = "'cudaStreamSynchronize'"}) +
      testing::insert_call({.id = "call-2", .name_sql = "'cudaLaunchKernel'"}) +
      "INSERT INTO quillmoth_device_work (device_work_id, db_idx, provider, device_id, work_kind, event_id, "
      "source_table, source_key, start_ns, end_ns, dur_us, symbol) VALUES "
      "('work-1', 0, 'cuda', 0, 'sync', 'ev-9', 'CUPTI_ACTIVITY_KIND_SYNCHRONIZATION', '1', 0, 1, 0.001, NULL),"
      "('work-2', 0, 'ascend', 0, 'task', NULL, 'TASK', '2', 0, 1, 0.001, 'EVENT_RECORD'),"
      "('work-3', 0, 'ascend', 0, 'task', NULL, 'TASK', '3', 0, 1, 0.001, 'KERNEL_AICORE'),"
      "('work-4', 0, 'cuda', 0, 'kernel', NULL, 'CUPTI_ACTIVITY_KIND_KERNEL', '4', 0, 1, 0.001, 'k');\n"
      "INSERT INTO quillmoth_runtime_device_relation (relation_id, db_idx, runtime_call_id, device_work_id, "
      "relation_kind, match_policy, evidence_level, support_state, cardinality, runtime_candidate_count, "
      "device_candidate_count) VALUES "
      "('rel-1', 0, 'call-1', 'work-1', 'sync', 'correlation', 'exact', 'supported', 'one', 1, 1),"
      "('rel-2', 0, NULL, 'work-2', 'sync', 'correlation', 'exact', 'supported', 'one', 0, 1),"
      "('rel-3', 0, 'call-2', NULL, 'launch', 'correlation', 'exact', 'supported', 'one', 1, 0),"
      "('rel-4', 0, 'call-2', 'work-3', 'launch', 'correlation', 'exact', 'supported', 'one', 1, 1),"
      "('rel-5', 0, 'call-2', 'work-4', 'launch', 'correlation', 'exact', 'supported', 'one', 1, 1);\n" +
      testing::insert_anchor("a1", 0, 0, 10) + testing::insert_node("N001") +
      testing::insert_placement({.node = "N001", .anchor = "a1"}) +
      "INSERT INTO quillmoth_anchor_runtime_relation (anchor_id, relation_id, runtime_call_id, device_work_id, "
      "endpoint_kind) VALUES ('a1', 'rel-1', 'call-1', 'work-1', 'sync');\n"
      "INSERT INTO quillmoth_aux_link (anchor_id, aux_event_id, db_idx, device_id, aux_order, aux_step_idx, "
      "link_type, aux_kind) VALUES ('a1', 'ev-9', 0, 0, 0, 0, 'aux', 'sync');\n";
  const TempDir dir;
  const std::string path = runtime_device_sidecar(dir, inserts);
  // Rows without a call show the work's provider (rel-2), rows with a call show the call's
  // provider even over Ascend work (rel-4), and a missing end gives NULL columns.
  EXPECT_EQ(query_rows(path, "SELECT relation_id, provider, quote(api_name), quote(device_id), quote(device_symbol) "
                             "FROM quillmoth_v_runtime_device ORDER BY relation_id"),
            (std::vector<std::string>{"rel-1|cuda|'cudaStreamSynchronize'|0|NULL", "rel-2|ascend|NULL|0|'EVENT_RECORD'",
                                      "rel-3|cuda|'cudaLaunchKernel'|NULL|NULL",
                                      "rel-4|cuda|'cudaLaunchKernel'|0|'KERNEL_AICORE'",
                                      "rel-5|cuda|'cudaLaunchKernel'|0|'k'"}));
  // work-1 is listed though its symbol is NULL, giving a NULL sync_kind, while the kernel rows
  // rel-3 to rel-5 are not.
  EXPECT_EQ(query_rows(path, "SELECT sync_action_id, quote(sync_kind), relation_id FROM quillmoth_v_sync_runtime_call "
                             "ORDER BY relation_id"),
            (std::vector<std::string>{"work-1|NULL|rel-1", "work-2|'EVENT_RECORD'|rel-2"}));
  EXPECT_EQ(query_rows(path, "SELECT anchor_id, anchor_symbol, endpoint_kind, relation_id, api_name "
                             "FROM quillmoth_v_anchor_runtime_call"),
            std::vector<std::string>{"a1|k-a1|sync|rel-1|cudaStreamSynchronize"});
  EXPECT_EQ(query_rows(path, "SELECT node_id, local_node_id, coverage_kind, anchor_idx, relation_id "
                             "FROM quillmoth_v_node_runtime_call"),
            std::vector<std::string>{"node-N001|N001|self|0|rel-1"});
  // The aux link reaches rel-1 through its event id ev-9, the event_id of work-1.
  EXPECT_EQ(query_rows(path, "SELECT anchor_id, aux_event_id, aux_kind, relation_id, device_work_id "
                             "FROM quillmoth_v_aux_runtime_call"),
            std::vector<std::string>{"a1|ev-9|sync|rel-1|work-1"});
}

// A relation between a device-work row and, when `call_sql` is not NULL, a
// runtime call.
std::string insert_sync_case_relation(const std::string& id, const std::string& call_sql, const std::string& work_id) {
  // Every relation is a launch of one to one, so only the work row decides whether the sync view
  // lists it.
  return "INSERT INTO quillmoth_runtime_device_relation (relation_id, db_idx, runtime_call_id, device_work_id, "
         "relation_kind, match_policy, evidence_level, support_state, cardinality, runtime_candidate_count, "
         "device_candidate_count) VALUES (" + testing::quoted(id) + ", 0, " + call_sql + ", " +
         testing::quoted(work_id) + ", 'launch', 'correlation', 'exact', 'supported', 'one', 1, 1);\n";
}

// Synchronisation actions are CUDA's synchronisation activities and Ascend's
// event record and wait tasks, of the monolithic TASK table or the split
// AscendTask one, each under its own provider; every other device work, an
// Ascend kernel or notify wait task among them, is left out.
TEST(SyncRuntimeCallView, ListsOnlySynchronisationWork) {
  struct Case {
    const char* what;
    const char* provider;  // of the call and of the device work
    const char* source_table;
    const char* symbol;
    bool with_call;
    bool listed;
  };
  const Case cases[] = {
      {"a CUDA synchronisation activity", "cuda", "CUPTI_ACTIVITY_KIND_SYNCHRONIZATION", "EVENT_SYNCHRONIZE", true,
       true},
      {"a CUDA kernel", "cuda", "CUPTI_ACTIVITY_KIND_KERNEL", "Fan1", true, false},
      {"an Ascend event record task", "ascend", "TASK", "EVENT_RECORD", true, true},
      {"an Ascend event wait task without a call", "ascend", "TASK", "EVENT_WAIT", false, true},
      {"a split-layout event wait task", "ascend", "AscendTask", "EVENT_WAIT", true, true},
      {"an Ascend kernel task", "ascend", "TASK", "KERNEL_AICORE", true, false},
      {"a split-layout kernel task", "ascend", "AscendTask", "MatMulV2", false, false},
      {"an Ascend notify wait task", "ascend", "TASK", "Notify Wait", true, false},
      {"an event record outside the task tables", "ascend", "COMMUNICATION_OP", "EVENT_RECORD", true, false},
      {"an event record task under the CUDA provider", "cuda", "TASK", "EVENT_RECORD", true, false},
      {"a synchronisation activity under the Ascend provider", "ascend", "CUPTI_ACTIVITY_KIND_SYNCHRONIZATION",
       "EVENT_SYNCHRONIZE", true, false},
  };
  std::string inserts;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string n = std::to_string(10 + i);
    // Calls share the case's provider. Without a call the relation's call id is NULL, which tests
    // listing on the work alone.
    if (c.with_call) inserts += testing::insert_call({.id = "call-" + n, .name_sql = "'api'", .provider = c.provider});
    inserts += "INSERT INTO quillmoth_device_work (device_work_id, db_idx, provider, device_id, work_kind, "
               "source_table, source_key, start_ns, end_ns, dur_us, symbol) VALUES ('work-" + n + "', 0, '" +
               c.provider + "', 0, 'task', '" + c.source_table + "', '" + n + "', 0, 1, 0.001, '" + c.symbol +
               "');\n" +
               insert_sync_case_relation("rel-" + n, c.with_call ? "'call-" + n + "'" : "NULL", "work-" + n);
  }
  const TempDir dir;
  const std::string path = runtime_device_sidecar(dir, inserts);
  const std::vector<std::string> rows =
      query_rows(path, "SELECT relation_id, sync_action_id, sync_kind, provider, device_source_table, "
                       "quote(runtime_source_table) FROM quillmoth_v_sync_runtime_call ORDER BY relation_id");
  std::size_t listed = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string n = std::to_string(10 + i);
    // The expected row is built from the case. runtime_source_table comes from the call, so it is
    // NULL when there is none.
    const std::string row = "rel-" + n + "|work-" + n + "|" + c.symbol + "|" + c.provider + "|" + c.source_table +
                            "|" + (c.with_call ? "'CUPTI_API'" : "NULL");
    // Finding the row must agree with listed, and the size check after it rules out extra rows.
    EXPECT_EQ(std::find(rows.begin(), rows.end(), row) != rows.end(), c.listed) << c.what;
    listed += c.listed ? 1 : 0;
  }
  EXPECT_EQ(rows.size(), listed);
  // The two action columns, then every column of the runtime-device view.
  std::vector<std::string> columns = {"sync_action_id", "sync_kind"};
  // The sync view's columns must be the two action columns followed by the runtime-device view's,
  // in cid order.
  for (const std::string& name :
       query_rows(path, "SELECT name FROM pragma_table_info('quillmoth_v_runtime_device') ORDER BY cid")) {
    columns.push_back(name);
  }
  EXPECT_EQ(query_rows(path, "SELECT name FROM pragma_table_info('quillmoth_v_sync_runtime_call') ORDER BY cid"),
            columns);
}

// Each placement is paired with the interval that starts at its anchor on its
// own database and device, and with its own node in its own view. The same
// node, anchor and interval keys on another device, in another database or
// under another view are rows of their own and never pair with these. A
// placed anchor with no interval after it, or whose interval ends at an
// anchor the profile does not hold, gives no row.
TEST(NodeHostIntervalView, PairsEachPlacementOnlyWithItsOwnNodeAnchorsAndInterval) {
  const testing::RowPlace other_view{.view_name = "other"};
  // iv-1 spans 1000 to 2234 ns, so its length is 1.234 us. iv-3 ends at a-gone, an anchor that is
  // never inserted, so the a3 placement gets no row. a4 starts no interval at all.
  std::string inserts =
      testing::insert_anchor("a1", 0, 0, 10) + testing::insert_anchor("a2", 1, 2000, 2010) +
      testing::insert_anchor("a3", 2, 4000, 4010) + testing::insert_anchor("a4", 3, 6000, 6010) +
      testing::insert_interval({.id = "iv-1", .left_anchor = "a1", .right_anchor = "a2", .host_start_ns = 1000,
                                .host_end_ns = 2234}) +
      testing::insert_interval({.id = "iv-2", .left_anchor = "a2", .right_anchor = "a3", .host_start_ns = 3000,
                                .support_state = "missing_endpoint"}) +
      "UPDATE quillmoth_anchor_host_interval SET host_end_ns = NULL WHERE interval_id = 'iv-2';\n" +
      testing::insert_interval({.id = "iv-3", .left_anchor = "a3", .right_anchor = "a-gone", .host_start_ns = 5000,
                                .host_end_ns = 5500}) +
      testing::insert_node("N001") + testing::insert_node("N002") + testing::insert_node("N001", "k", other_view);
  // N001 occurrences 0 to 3 sit on a1 to a4, but only occurrences 0 and 1 find a usable interval.
  for (std::int64_t occurrence = 0; occurrence < 4; ++occurrence) {
    inserts += testing::insert_placement(
        {.node = "N001", .anchor = "a" + std::to_string(occurrence + 1), .occurrence = occurrence});
  }
  inserts += testing::insert_placement({.node = "N002", .anchor = "a1", .coverage = "child"}) +
             testing::insert_placement({.node = "N001", .anchor = "a1", .occurrence = 5, .place = other_view});
  struct Elsewhere {
    testing::RowPlace place;
    std::int64_t first_anchor_idx;
    const char* interval_id;
  };
  // The same anchor, node and placement keys on device 1 and on database 1, each with its own
  // anchor indexes and a 3000 to 3500 ns interval (0.5 us).
  for (const Elsewhere& e : {Elsewhere{{.device_id = 1}, 10, "iv-d1"}, Elsewhere{{.db_idx = 1}, 20, "iv-db1"}}) {
    inserts += testing::insert_anchor("a1", e.first_anchor_idx, 0, 10, e.place) +
               testing::insert_anchor("a2", e.first_anchor_idx + 1, 2000, 2010, e.place) +
               testing::insert_interval({.id = e.interval_id, .left_anchor = "a1", .right_anchor = "a2",
                                         .host_start_ns = 3000, .host_end_ns = 3500, .place = e.place}) +
               testing::insert_node("N001", "k", e.place) +
               testing::insert_placement({.node = "N001", .anchor = "a1", .place = e.place});
  }
  const TempDir dir;
  const std::string path = runtime_device_sidecar(dir, inserts);
  EXPECT_EQ(query_rows(path, "SELECT db_idx, device_id, view_name, node_id, local_node_id, occurrence_idx, "
                             "coverage_kind, anchor_idx, interval_id, right_anchor_idx, right_anchor_symbol, "
                             "support_state, quote(host_interval_us) FROM quillmoth_v_node_host_interval "
                             "ORDER BY db_idx, device_id, view_name, node_id, occurrence_idx"),
            (std::vector<std::string>{
                "0|0|other|node-N001|N001|5|self|0|iv-1|1|k-a2|supported_ordered|1.234",
                "0|0|tree|node-N001|N001|0|self|0|iv-1|1|k-a2|supported_ordered|1.234",
                // An interval without its end keeps its row, of no length.
                "0|0|tree|node-N001|N001|1|self|1|iv-2|2|k-a3|missing_endpoint|NULL",
                "0|0|tree|node-N002|N002|0|child|0|iv-1|1|k-a2|supported_ordered|1.234",
                "0|1|tree|node-N001|N001|0|self|10|iv-d1|11|k-a2|supported_ordered|0.5",
                "1|0|tree|node-N001|N001|0|self|20|iv-db1|21|k-a2|supported_ordered|0.5"}));
}

// Calls observed in host intervals, from anchors and from node placements:
// strict overlap only, the scope policy's process and thread, ties by call
// id, and nothing for an interval without an ordered host span.
TEST(HostActivityViews, ObserveTheCallsInsideSupportedIntervals) {
  std::string inserts;
  // Against iv-1 (1000 to 2000 ns), call-1 and call-2 only touch an end, and strict overlap drops
  // them. call-3 and call-6 overlap 100 ns, so they are boundary overlaps of 0.1. call-4 precedes
  // call-5 on the tie by id. call-9 and call-10 differ in clock and provider, which are never
  // matched.
  for (const CallFixture& call : std::vector<CallFixture>{
           {.id = "call-1", .name_sql = "'touches start'", .start_ns = 500, .end_ns = 1000},
           {.id = "call-2", .name_sql = "'touches end'", .start_ns = 2000, .end_ns = 2500},
           {.id = "call-3", .name_sql = "'straddles start'", .start_ns = 900, .end_ns = 1100},
           {.id = "call-5", .name_sql = "'tie, later id'", .start_ns = 1200, .end_ns = 1300},
           {.id = "call-4", .name_sql = "'tie, earlier id'", .start_ns = 1200, .end_ns = 1300},
           {.id = "call-6", .name_sql = "'straddles end'", .start_ns = 1900, .end_ns = 2100},
           {.id = "call-7", .name_sql = "'other process'", .start_ns = 1200, .end_ns = 1300, .process_sql = "'p2'"},
           {.id = "call-8", .name_sql = "'other thread'", .start_ns = 1400, .end_ns = 1500, .thread_sql = "'t2'"},
           {.id = "call-9", .name_sql = "'other clock'", .start_ns = 1200, .end_ns = 1300, .clock_domain = "gpu"},
           {.id = "call-10", .name_sql = "'other provider'", .start_ns = 1200, .end_ns = 1300, .provider = "ascend"},
       }) {
    inserts += testing::insert_call(call);
  }
  // iv-1 keeps call-8 of another thread but drops call-7 of another process. iv-4 spans 1350 to
  // 1450 and sees only call-8 (1400 to 1500), an overlap of 50 ns, or 0.05 us.
  inserts += testing::insert_anchor("a1", 0, 0, 900) + testing::insert_anchor("a2", 1, 2100, 2200) +
             testing::insert_anchor("a3", 2, 2300, 2400) + testing::insert_anchor("a4", 3, 5000, 5100) +
             testing::insert_interval({.id = "iv-1", .left_anchor = "a1", .right_anchor = "a2", .host_start_ns = 1000,
                                       .host_end_ns = 2000}) +
             testing::insert_interval({.id = "iv-2", .left_anchor = "a2", .right_anchor = "a3", .host_start_ns = 1000,
                                       .host_end_ns = 2000, .scope_policy = "same_thread"}) +
             testing::insert_interval({.id = "iv-3", .left_anchor = "a3", .right_anchor = "a4", .host_start_ns = 1000,
                                       .host_end_ns = 2000, .support_state = "missing_endpoint"}) +
             testing::insert_interval({.id = "iv-4", .left_anchor = "a4", .right_anchor = "a1", .host_start_ns = 1350,
                                       .host_end_ns = 1450, .scope_policy = "any_process"}) +
             testing::insert_node("N001") + testing::insert_node("N002") +
             testing::insert_placement({.node = "N001", .anchor = "a1"}) +
             testing::insert_placement({.node = "N002", .anchor = "a1", .coverage = "child"}) +
             testing::insert_placement({.node = "N001", .anchor = "a3", .occurrence = 1});
  const TempDir dir;
  const std::string path = runtime_device_sidecar(dir, inserts);

  // observed_order counts from 0 within each interval, by start, end, then call id.
  EXPECT_EQ(query_rows(path, "SELECT interval_id, observed_order, observed_runtime_call_id, interval_relation, "
                             "observed_overlap_us FROM quillmoth_v_anchor_host_activity "
                             "ORDER BY interval_id, observed_order"),
            (std::vector<std::string>{
                "iv-1|0|call-3|boundary_overlap|0.1", "iv-1|1|call-4|contained|0.1", "iv-1|2|call-5|contained|0.1",
                "iv-1|3|call-8|contained|0.1", "iv-1|4|call-6|boundary_overlap|0.1",
                // same_thread drops the call of another thread.
                "iv-2|0|call-3|boundary_overlap|0.1", "iv-2|1|call-4|contained|0.1", "iv-2|2|call-5|contained|0.1",
                "iv-2|3|call-6|boundary_overlap|0.1",
                // Another scope policy asks for no process or thread.
                "iv-4|0|call-8|boundary_overlap|0.05"}));
  EXPECT_EQ(query_rows(path, "SELECT interval_id, support_state FROM quillmoth_v_anchor_host_interval "
                             "ORDER BY interval_id"),
            (std::vector<std::string>{"iv-1|supported_ordered", "iv-2|supported_ordered", "iv-3|missing_endpoint",
                                      "iv-4|supported_ordered"}));

  // The interval starting at a placed anchor, whatever its support state.
  EXPECT_EQ(query_rows(path, "SELECT node_id, occurrence_idx, anchor_idx, interval_id, right_anchor_idx, "
                             "right_anchor_symbol, host_interval_us, placement_semantics "
                             "FROM quillmoth_v_node_host_interval ORDER BY node_id, occurrence_idx"),
            (std::vector<std::string>{"node-N001|0|0|iv-1|1|k-a2|1.0|after_anchor_interval",
                                      "node-N001|1|2|iv-3|3|k-a4|1.0|after_anchor_interval",
                                      "node-N002|0|0|iv-1|1|k-a2|1.0|after_anchor_interval"}));
  // Each node's placement numbers the same interval's calls on its own.
  EXPECT_EQ(query_rows(path, "SELECT node_id, interval_id, observed_order, observed_runtime_call_id "
                             "FROM quillmoth_v_node_host_activity WHERE observed_order < 2 "
                             "ORDER BY node_id, observed_order"),
            (std::vector<std::string>{"node-N001|iv-1|0|call-3", "node-N001|iv-1|1|call-4",
                                      "node-N002|iv-1|0|call-3", "node-N002|iv-1|1|call-4"}));
  // iv-3 is not supported_ordered, so N001's placement on a3 has an interval row but no observed
  // calls.
  EXPECT_EQ(query_rows(path, "SELECT COUNT(*) FROM quillmoth_v_node_host_activity WHERE interval_id = 'iv-3'"),
            std::vector<std::string>{"0"});
}

// The calls every host interval overlaps, each numbered in its interval,
// found by the plain overlap join without any bound on the call's start.
constexpr const char* kPlainOverlapJoin =
    "SELECT i.interval_id, ROW_NUMBER() OVER (PARTITION BY i.interval_id ORDER BY c.start_ns, c.end_ns, "
    "c.runtime_call_id) - 1, c.runtime_call_id FROM quillmoth_anchor_host_interval i JOIN quillmoth_runtime_call c "
    "ON i.support_state = 'supported_ordered' AND c.db_idx = i.db_idx AND c.provider = i.provider "
    "AND c.clock_domain = i.clock_domain AND c.start_ns < i.host_end_ns AND c.end_ns > i.host_start_ns "
    "AND (i.scope_policy <> 'same_process' OR c.process_id = i.process_id) "
    "AND (i.scope_policy <> 'same_thread' OR (c.process_id = i.process_id AND c.thread_id = i.thread_id)) "
    "ORDER BY 1, 2";

// Short calls every 50 ns, and more long calls than the views name one by
// one: some start together, one ends exactly where an interval starts, and
// the shorter long calls fall under the bound of the rest. Each interval
// sees the same calls, in the same order, as through the plain join.
TEST(HostActivityViews, SeeLongCallsWhereverTheyOverlapAsThePlainJoinDoes) {
  std::string inserts;
  // Short call k starts at 50k and lasts 10 + (7k mod 30) ns, so 10 to 39 ns. Every fifth call
  // runs on thread t2.
  for (int k = 0; k < 120; ++k) {
    inserts += testing::insert_call({.id = "short-" + std::to_string(k), .start_ns = 50 * k,
                                     .end_ns = 50 * k + 10 + (k * 7) % 30,
                                     .thread_sql = k % 5 == 0 ? "'t2'" : "'t1'"});
  }
  // The long calls include two starting at 0 and two at 100, and {1000, 1400} ends where iv-200
  // starts. The shorter ones, such as {100, 900} and {1000, 1400}, lie under the span of longer
  // ones.
  const std::int64_t long_calls[][2] = {{0, 6000},   {0, 4000},    {100, 900},  {100, 2600}, {250, 3250},
                                        {400, 1600}, {700, 5700},  {1000, 1400}, {1300, 2000}, {2000, 5100},
                                        {2200, 4200}, {3000, 3500}, {3100, 3900}, {50, 1850}};
  int n = 0;
  for (const auto& [start, end] : long_calls) {
    inserts += testing::insert_call({.id = "long-" + std::to_string(n++), .start_ns = start, .end_ns = end});
  }
  // Anchors a0 to a30 sit every 200 ns. Interval k runs from 200k + 1 to 200k + 180, and every
  // third interval asks for the same thread.
  for (int k = 0; k <= 30; ++k) inserts += testing::insert_anchor("a" + std::to_string(k), k, 200 * k, 200 * k + 1);
  for (int k = 0; k < 30; ++k) {
    inserts += testing::insert_interval({.id = "iv-" + std::to_string(100 + k), .left_anchor = "a" + std::to_string(k),
                                         .right_anchor = "a" + std::to_string(k + 1), .host_start_ns = 200 * k + 1,
                                         .host_end_ns = 200 * k + 180,
                                         .scope_policy = k % 3 == 0 ? "same_thread" : "same_process"});
  }
  // An interval that starts where a long call ends, and one of no length.
  inserts += testing::insert_interval({.id = "iv-200", .left_anchor = "a0", .right_anchor = "a1",
                                       .host_start_ns = 1400, .host_end_ns = 1500});
  inserts += testing::insert_interval({.id = "iv-201", .left_anchor = "a1", .right_anchor = "a2",
                                       .host_start_ns = 2500, .host_end_ns = 2500});
  inserts += testing::insert_node("N001") + testing::insert_placement({.node = "N001", .anchor = "a3"}) +
             testing::insert_placement({.node = "N001", .anchor = "a0", .occurrence = 1});
  const TempDir dir;
  const std::string path = runtime_device_sidecar(dir, inserts);

  const std::vector<std::string> expected = query_rows(path, kPlainOverlapJoin);
  // More than 250 rows keeps the equality from passing on a sparse or empty result.
  EXPECT_GT(expected.size(), 250u);
  EXPECT_EQ(query_rows(path, "SELECT interval_id, observed_order, observed_runtime_call_id "
                             "FROM quillmoth_v_anchor_host_activity ORDER BY 1, 2"),
            expected);
  // The node view numbers the calls of the interval after each placement.
  std::vector<std::string> placed;
  // The placements on a3 and a0 start iv-103, and iv-100 and iv-200 (both leave a0). Filtering the
  // sorted expected rows keeps their order.
  for (const std::string& row : expected) {
    if (row.rfind("iv-100|", 0) == 0 || row.rfind("iv-103|", 0) == 0 || row.rfind("iv-200|", 0) == 0) {
      placed.push_back(row);
    }
  }
  EXPECT_EQ(query_rows(path, "SELECT interval_id, observed_order, observed_runtime_call_id "
                             "FROM quillmoth_v_node_host_activity ORDER BY 1, 2"),
            placed);
}

// Running the creator again keeps every view: each is made only when missing.
TEST(RuntimeDeviceViews, CreatorRunTwiceKeepsTheViews) {
  // Empty inserts still give ten views, as the count below shows.
  const TempDir dir;
  const std::string path = runtime_device_sidecar(dir, "");
  const std::string views = "SELECT name, sql FROM sqlite_master WHERE type = 'view' ORDER BY name";
  const std::vector<std::string> before = query_rows(path, views);
  EXPECT_EQ(before.size(), 10u);
  const OutputConnection db = open_compatibility_sidecar(path);
  // A second creator run on the same file must leave every view's name and SQL as it was.
  create_runtime_device_views(db.handle());
  EXPECT_EQ(query_rows(path, views), before);
}

}  // namespace
}  // namespace quillmoth
