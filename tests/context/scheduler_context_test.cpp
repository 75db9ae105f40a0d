/*
 * Tests the scheduler context import, the linking views it builds over a profile, the step
 * partition maps and the context part of the analysis catalog. The helpers write records of run r1
 * for a chosen producer. create_profile_tables and kProfileRows fill the pipeline's tables of a
 * fixture profile, and linking_context gives one execution per linking case. Each test imports
 * context files with import_scheduler_context, then reads the result with SQL or with
 * load_step_partition_maps. Imports run after the profile tables exist, since the import reads
 * them.
 */
#include "context/scheduler_context.hpp"

#include <gtest/gtest.h>

#include "catalog/analysis_catalog.hpp"
#include "catalog/catalog_test_support.hpp"
#include "context/context_linking.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include "model/sha256.hpp"
#include "pipeline/output_tables.hpp"
#include "schema/schema_test_support.hpp"
#include "schema/sidecar_transaction.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

namespace fs = std::filesystem;
using testing::message_of;
using testing::query_rows;
using testing::TempDir;
using Rows = std::vector<std::string>;

// One record of run r1 and the producer, with its other members.
std::string record(std::string_view type, std::string_view members, std::string_view producer = "p1") {
  // The run is always r1; only the producer changes, which lets tests put files of different
  // producers side by side.
  std::string line = R"({"schema":"quillmoth.scheduler.v1","type":")" + std::string(type) +
                     R"(","run_id":"r1","producer_id":")" + std::string(producer) + "\"";
  if (!members.empty()) line += "," + std::string(members);
  return line + "}\n";
}
// A session with empty metadata for the given producer.
std::string session(std::string_view producer = "p1") { return record("session", R"("metadata":{})", producer); }
// One request q1 of 7 tokens against a total of 7. The cache object also carries free_blocks 12,
// which the step row shows on its own.
std::string step(std::string_view id, int ordinal, std::string_view producer = "p1") {
  return record("step",
                R"("step_id":")" + std::string(id) + R"(","ordinal":)" + std::to_string(ordinal) +
                    R"(,"total_scheduled_tokens":7,"requests":[{"request_id":"q1","scheduled_tokens":7}],)"
                    R"("cache":{"observation_phase":"after_schedule","free_blocks":12})",
                producer);
}
// extra replaces the default marker_state member instead of adding to it. A caller passing extra
// must state marker_state itself, as the e_text and worker_rank cases do.
std::string execution(std::string_view id, std::string_view step_id, std::string_view extra = "",
                      std::string_view producer = "p1") {
  std::string members = R"("execution_id":")" + std::string(id) + R"(","step_id":")" + std::string(step_id) +
                        R"(","marker":"quillmoth.execution.)" + std::string(id) + R"(","status":"returned")";
  members += extra.empty() ? std::string(R"(,"marker_state":"emitted")") : "," + std::string(extra);
  return record("execution", members, producer);
}
// A summary with the given written and dropped counts.
std::string summary(int written, int dropped, std::string_view producer = "p1") {
  return record("summary",
                R"("written_records":)" + std::to_string(written) + R"(,"dropped_records":)" + std::to_string(dropped),
                producer);
}

// An output database holding the pipeline's tables that the import reads,
// created from their real schemas.
void create_profile_tables(const std::string& db) {
  // Creates the pipeline's tables from the same schema functions the pipeline uses, so the import
  // sees the real columns.
  ensure_compatibility_tables(db, {runtime_call_table_schema(), device_work_table_schema(),
                                   runtime_device_relation_table_schema(), graph_launch_table_schema(),
                                   graph_body_member_table_schema(), anchor_table_schema()});
}

Rows context_tables(const std::string& db) {
  // sqlite_master lists tables, indexes and views, so an empty result means no context object of
  // any kind was left.
  return query_rows(db, "SELECT name FROM sqlite_master WHERE name LIKE '%context%' OR name LIKE '%scheduler%' "
                        "ORDER BY name");
}

TEST(SchedulerContextImport, KeepsEveryFileVerbatimWithItsIdentityAndCaptureState) {
  const TempDir dir;
  const std::string db = dir.file("out.db");
  create_profile_tables(db);
  // A session with no summary, so the file stays unclosed.
  const std::string unclosed = testing::write_file(dir.path() / "unclosed.jsonl", session("pa"));
  // The summary's 2 counts the step and the execution, so the file is closed. worker_rank is an
  // extra member that the execution row keeps as JSON.
  const std::string closed = testing::write_file(
      dir.path() / "closed.jsonl", session("pb") + step("s0", 0, "pb") +
                                       execution("e1", "s0", R"("marker_state":"emitted","worker_rank":[3])", "pb") +
                                       summary(2, 0, "pb"));
  // sub must exist for "sub/.././dropped.jsonl" to resolve. The source row expected below carries
  // the plain dropped path, not the dotted one.
  fs::create_directory(dir.path() / "sub");
  // A nonzero dropped count gives the capture state dropped_records even though the file has a
  // summary.
  const std::string dropped = testing::write_file(dir.path() / "dropped.jsonl", session("pc") + summary(0, 4, "pc"));

  // Source ids follow the order of this list: 0, 1 and 2.
  import_scheduler_context(db, {unclosed, closed, dir.file("sub/.././dropped.jsonl")});

  // A source row reads: id | path | SHA-256 of the file | size in bytes | capture state.
  const auto source_row = [](std::uint64_t id, const std::string& path, const char* state) {
    return std::to_string(id) + "|" + path + "|" + sha256_file_hex(path) + "|" + std::to_string(fs::file_size(path)) +
           "|" + state;
  };
  EXPECT_EQ(query_rows(db, "SELECT * FROM quillmoth_context_source ORDER BY source_id"),
            (Rows{source_row(0, unclosed, "unclosed"), source_row(1, closed, "closed"),
                  source_row(2, dropped, "dropped_records")}));
  // Every line is kept, session and summary included, and line_no counts from 1 within each file.
  EXPECT_EQ(query_rows(db, "SELECT source_id, line_no, record_type, producer_id FROM quillmoth_context_record "
                           "ORDER BY source_id, line_no"),
            (Rows{"0|1|session|pa", "1|1|session|pb", "1|2|step|pb", "1|3|execution|pb", "1|4|summary|pb",
                  "2|1|session|pc", "2|2|summary|pc"}));
  // raw_json holds the line without its line feed; adding char(10) back must give exactly what
  // step() wrote.
  EXPECT_EQ(query_rows(db, "SELECT raw_json || char(10) FROM quillmoth_context_record WHERE source_id = 1 AND "
                           "line_no = 2"),
            Rows{step("s0", 0, "pb")});
  EXPECT_EQ(query_rows(db, "SELECT * FROM quillmoth_scheduler_step"),
            (Rows{R"(r1|s0|pb|0|7|1|{"observation_phase":"after_schedule","free_blocks":12}|12|NULL|1|2)"}));
  EXPECT_EQ(query_rows(db, "SELECT * FROM quillmoth_scheduler_request"),
            (Rows{R"(r1|s0|q1|7|{"request_id":"q1","scheduled_tokens":7}|1|2)"}));
  EXPECT_EQ(query_rows(db, "SELECT * FROM quillmoth_context_execution"),
            (Rows{"r1|e1|s0|quillmoth.execution.e1|[3]|execute_model|returned|emitted|1|3"}));
}

TEST(SchedulerContextImport, RecordLimitIsOneMebibyteWithoutTheLineFeed) {
  const TempDir dir;
  const std::string db = dir.file("out.db");
  create_profile_tables(db);
  // A session whose metadata string pads the line to the limit, and one byte more.
  const std::string head = R"({"schema":"quillmoth.scheduler.v1","type":"session","run_id":"r1","producer_id":"p1","metadata":{"pad":")";
  const std::string tail = "\"}}";
  // head + x run + tail is exactly 1'048'576 bytes, and the line feed makes 1'048'577, as the
  // assertion checks.
  const std::string at_limit = head + std::string(1'048'576 - head.size() - tail.size(), 'x') + tail + "\n";
  ASSERT_EQ(at_limit.size(), 1'048'577u);
  // The same line with one more x, 1'048'577 bytes before the line feed.
  const std::string over = head + std::string(1'048'577 - head.size() - tail.size(), 'x') + tail + "\n";

  import_scheduler_context(db, {testing::write_file(dir.path() / "at.jsonl", at_limit)});
  // A stored record of 1'048'576 bytes shows that the limit does not count the line feed.
  EXPECT_EQ(query_rows(db, "SELECT length(raw_json) FROM quillmoth_context_record"), Rows{"1048576"});

  // The over-limit file is imported into a database of its own.
  const std::string fresh = dir.file("fresh.db");
  create_profile_tables(fresh);
  EXPECT_EQ(message_of([&] { import_scheduler_context(fresh, {testing::write_file(dir.path() / "o.jsonl", over)}); }),
            "context record exceeds 1 MiB");
}

TEST(SchedulerContextImport, FailureLeavesNoContextTableAndNoListOpensNothing) {
  const TempDir dir;
  const std::string db = dir.file("out.db");
  create_profile_tables(db);
  // s1 reuses ordinal 0; the records pass validation and fail only at the UNIQUE constraint on
  // run, scheduler and ordinal.
  const std::string file = testing::write_file(dir.path() / "c.jsonl", session() + step("s0", 0) + step("s1", 0));

  EXPECT_EQ(message_of([&] { import_scheduler_context(db, {file}); }),
            "scheduler context import failed: UNIQUE constraint failed: quillmoth_scheduler_step.run_id, "
            "quillmoth_scheduler_step.scheduler_id, quillmoth_scheduler_step.ordinal");
  // The failed import leaves no table, index or view of context at all, not just an empty one.
  EXPECT_EQ(context_tables(db), Rows{});

  // An empty list returns before opening anything, so the database file is never created.
  import_scheduler_context(dir.file("never.db"), {});
  EXPECT_FALSE(fs::exists(dir.file("never.db")));
}

// The pipeline's rows over the embedded tables of context_link_profile: one
// runtime call per case, the device work the relations tie to them, a graph
// launch L1 (dw8) whose replay body runs event-20 (dw9), and anchors.
constexpr const char* kProfileRows = R"sql(
INSERT INTO quillmoth_runtime_call (runtime_call_id, db_idx, provider, clock_domain, source_table, source_key,
  start_ns, end_ns, dur_us, global_tid, match_policy, raw_json) VALUES
  ('rc1', 0, 'ascend', 'profiler_host', 'CANN_API', '1', 1100, 1200, 0.1, '4294967297', 'p', '{"source_path":"/prof.db"}'),
  -- starts inside e_ok's span, ends after it
  ('rc2', 0, 'ascend', 'profiler_host', 'CANN_API', '2', 1900, 2100, 0.2, '4294967297', 'p', '{"source_path":"/prof.db"}'),
  ('rc3', 0, 'ascend', 'profiler_host', 'CANN_API', '3', 3100, 3200, 0.1, '4294967297', 'p', '{"source_path":"/prof.db"}'),
  ('rc4', 0, 'ascend', 'profiler_host', 'CANN_API', '4', 5100, 5200, 0.1, '4294967298', 'p', '{"source_path":"/prof.db"}'),
  ('rc5', 0, 'ascend', 'profiler_host', 'CANN_API', '5', 7100, 7200, 0.1, '8589934595', 'p', '{"source_path":"/prof.db"}'),
  ('rc6', 0, 'ascend', 'profiler_host', 'CANN_API', '6', 9000, 9100, 0.1, '4294967298', 'p', '{"source_path":"/prof.db"}'),
  ('rc7', 0, 'ascend', 'profiler_host', 'CANN_API', '7', 9550, 9600, 0.1, '8589934595', 'p', '{"source_path":"/prof.db"}'),
  -- inside e_ok's span, but recorded from another profiler database
  ('rc8', 0, 'ascend', 'profiler_host', 'CANN_API', '8', 1500, 1600, 0.1, '4294967297', 'p', '{"source_path":"/other.db"}');

INSERT INTO quillmoth_device_work (device_work_id, db_idx, provider, device_id, work_kind, event_id, task_id,
  graph_launch_occurrence_id, source_table, source_key, start_ns, end_ns, dur_us, symbol) VALUES
  ('dw1', 0, 'ascend', 0, 'task', 'event-1', '1', NULL, 'TASK', '1', 10000, 10100, 0.1, 'Add'),
  ('dw3', 0, 'ascend', 0, 'task', 'event-3', '3', NULL, 'TASK', '3', 10200, 10300, 0.1, 'Add'),
  ('dw4', 0, 'ascend', 0, 'task', 'event-4', '4', NULL, 'TASK', '4', 10400, 10500, 0.1, 'Add'),
  ('dw5', 0, 'ascend', 0, 'task', 'event-5', '5', NULL, 'TASK', '5', 10600, 10700, 0.1, 'Add'),
  ('dw6', 0, 'ascend', 0, 'task', 'event-6', '6', NULL, 'TASK', '6', 10800, 10900, 0.1, 'Add'),
  ('dw7', 0, 'ascend', 0, 'task', 'event-7', '7', NULL, 'TASK', '7', 11000, 11100, 0.1, 'Add'),
  ('dw8', 0, 'ascend', 0, 'graph_launch', 'event-8', NULL, 1, 'TASK', '8', 11200, 11900, 0.7, 'graph'),
  ('dw9', 0, 'ascend', 0, 'task', 'event-20', '20', NULL, 'TASK', '20', 11300, 11400, 0.1, 'MatMul');

INSERT INTO quillmoth_runtime_device_relation (relation_id, db_idx, runtime_call_id, device_work_id, relation_kind,
  match_policy, evidence_level, support_state, cardinality, runtime_candidate_count, device_candidate_count) VALUES
  ('r1', 0, 'rc1', 'dw1', 'provider_correlation', 'p', 'e', 'supported_exact', 'one_to_one', 1, 1),
  ('r3', 0, 'rc3', 'dw3', 'provider_correlation', 'p', 'e', 'supported_deterministic', 'one_to_one', 1, 1),
  ('r4', 0, 'rc4', 'dw4', 'provider_correlation', 'p', 'e', 'supported_exact', 'one_to_one', 1, 1),
  ('r5', 0, 'rc5', 'dw5', 'provider_correlation', 'p', 'e', 'supported_exact', 'one_to_one', 1, 1),
  ('r6a', 0, 'rc1', 'dw6', 'provider_correlation', 'p', 'e', 'supported_exact', 'one_to_many', 1, 2),
  ('r6b', 0, 'rc3', 'dw6', 'provider_correlation', 'p', 'e', 'supported_exact', 'one_to_many', 1, 2),
  ('r7', 0, 'rc1', 'dw7', 'provider_correlation', 'p', 'e', 'ambiguous_candidates', 'one_to_many', 1, 2),
  ('r8', 0, 'rc1', 'dw8', 'graph_launch', 'p', 'e', 'supported_exact', 'one_to_one', 1, 1);

INSERT INTO quillmoth_graph_launch (launch_id, db_idx, device_id, graph_provider, graph_event_id, anchor_id,
  replay_unit_id, graph_template_id, graph_launch_occurrence_id, replay_body_template_id, body_id, member_order,
  evidence_level) VALUES ('L1', 0, 0, 'aclgraph', 'event-8', 'anchor-8', 0, 0, 1, 0, 0, 0, 'exact');
INSERT INTO quillmoth_graph_body_member (member_id, launch_id, db_idx, device_id, graph_provider, graph_event_id,
  replay_unit_id, graph_template_id, graph_launch_occurrence_id, body_id, replay_body_template_id, member_order,
  lane_ordinal, task_ordinal, kind, event_id, task_id, evidence_level) VALUES
  ('M1', 'L1', 0, 0, 'aclgraph', 'event-8', 0, 0, 1, 0, 0, 0, 0, 0, 'task', 'event-20', 20, 'exact');

INSERT INTO quillmoth_anchor (anchor_id, db_idx, device_id, anchor_idx, event_id, step_idx) VALUES
  ('anchor-1', 0, 0, 0, 'event-1', 0), ('anchor-6', 0, 0, 1, 'event-6', 1), ('anchor-8', 0, 0, 2, 'event-8', 2);
)sql";

// Executions of steps s0 and s1, one per linking case (markers in the
// fixture's PYTORCH_API table).
std::string linking_context(bool with_summary, int dropped = 0) {
  // Two steps and 12 executions, so a summary counting 14 written records closes the file.
  std::string text = session() + step("s0", 0) + step("s1", 1);
  // Each of these ids names a marker case in the fixture's PYTORCH_API rows; all belong to step
  // s0.
  for (const char* id : {"e_ok", "e_twice", "e_missing", "e_frac", "e_neg", "e_back", "e_tidtext", "e_a"}) {
    text += execution(id, "s0");
  }
  // e_text takes the sample_tokens phase and must restate marker_state, since extra replaces it.
  text += execution("e_text", "s1", R"("phase":"sample_tokens","marker_state":"emitted")");
  text += execution("e_b", "s1");
  // With marker_state unavailable, e_unavail is reported as marker_unavailable and not searched as
  // not found.
  text += execution("e_unavail", "s0", R"("marker_state":"unavailable")");
  // ghost is no step of the file, so e_nostep is reported as missing_step.
  text += execution("e_nostep", "ghost");
  // Without a summary the file is unclosed; a nonzero dropped count marks the records as dropped.
  return with_summary ? text + summary(14, dropped) : text;
}

// The fixture's rows with the context files of `contexts` imported.
std::string linked_profile_of(const TempDir& dir, const std::vector<std::string>& contexts) {
  // The fixture supplies the profiler tables holding the markers and queue rows. The pipeline's
  // tables and kProfileRows follow, and the import comes last because it reads all of them.
  const std::string db = testing::fixture_db(dir, "context_link_profile");
  create_profile_tables(db);
  testing::create_db_from_sql(db, kProfileRows);
  std::vector<std::string> paths;
  for (const std::string& context : contexts) {
    // Files are named ctx0, ctx1 and so on by position, so several contexts never overwrite each
    // other.
    paths.push_back(testing::write_file(dir.path() / ("ctx" + std::to_string(paths.size()) + ".jsonl"), context));
  }
  import_scheduler_context(db, paths);
  return db;
}

std::string linked_profile(const TempDir& dir, bool with_summary, int dropped = 0) {
  return linked_profile_of(dir, {linking_context(with_summary, dropped)});
}

// The executions of linking_context in a closed file of their own, their
// steps in a file of another producer that never closed.
std::vector<std::string> steps_apart_context() {
  // The steps are written for producer p1, as in linked, so their length matches and substr leaves
  // only the 12 execution lines. The first file gives p2's steps with no summary; the second gives
  // the executions under p1, closed with summary(12, 0).
  const std::string linked = linking_context(false);
  const std::string steps = step("s0", 0) + step("s1", 1);
  const std::string executions = linked.substr(session().size() + steps.size());
  return {session("p2") + step("s0", 0, "p2") + step("s1", 1, "p2"), session() + executions + summary(12, 0)};
}

TEST(ContextLinking, EveryExecutionRuntimeCallAndDeviceWorkKeepsItsState) {
  const TempDir dir;
  const std::string db = linked_profile(dir, true);

  // Each execution keeps a row whatever happens to its marker: found once, found twice, not found,
  // unavailable, or its step missing.
  EXPECT_EQ(query_rows(db, "SELECT execution_id, phase, marker_count, support_state "
                           "FROM quillmoth_v_execution_context ORDER BY execution_id"),
            (Rows{"e_a|execute_model|1|supported_marker",
                  "e_b|execute_model|1|supported_marker",
                  "e_back|execute_model|0|marker_not_found",      // ends before it starts
                  "e_frac|execute_model|0|marker_not_found",      // fractional start
                  "e_missing|execute_model|0|marker_not_found",
                  "e_neg|execute_model|0|marker_not_found",       // negative start
                  "e_nostep|execute_model|0|missing_step",
                  "e_ok|execute_model|1|supported_marker",        // name by string id
                  "e_text|sample_tokens|1|supported_marker",      // name as text
                  "e_tidtext|execute_model|0|marker_not_found",   // text thread id
                  "e_twice|execute_model|2|ambiguous_marker",
                  "e_unavail|execute_model|0|marker_unavailable"}));
  // e_ok's marker is found through its string id and e_text's through text. Both lie on one
  // thread, e_ok from 1000 to 2000 and e_text from 3000 to 4000.
  EXPECT_EQ(query_rows(db, "SELECT execution_id, source_key, marker_name, start_ns, end_ns, global_tid "
                           "FROM quillmoth_context_marker WHERE execution_id IN ('e_ok', 'e_text') "
                           "ORDER BY execution_id"),
            (Rows{"e_ok|1|quillmoth.execution.e_ok|1000|2000|4294967297",
                  "e_text|2|quillmoth.execution.e_text|3000|4000|4294967297"}));
  // Only connections 7 and 8 pair: 9 has two enqueues, 10 dequeues in another process.
  EXPECT_EQ(query_rows(db, "SELECT connection_id, enqueue_key, dequeue_key FROM quillmoth_context_queue_pair "
                           "ORDER BY connection_id"),
            (Rows{"7|12|13", "8|14|15"}));
  // rc2 ends after e_ok's span, rc8 comes from another database, rc6 and rc7
  // sit behind unpaired queue items; rc3 is reached both ways.
  EXPECT_EQ(query_rows(db, "SELECT execution_id, runtime_call_id, association_basis, support_state "
                           "FROM quillmoth_context_runtime_call ORDER BY execution_id, runtime_call_id"),
            (Rows{"e_a|rc5|same_thread_host_scope|ambiguous_execution_scope",
                  "e_b|rc5|same_thread_host_scope|ambiguous_execution_scope",
                  "e_ok|rc1|same_thread_host_scope|supported_host_scope",
                  "e_text|rc3|same_thread_host_scope|supported_host_scope",
                  "e_text|rc4|task_queue_connection|supported_host_scope"}));
  // dw6 has supported relations to rc1 (e_ok, s0) and rc3 (e_text, s1), so it counts 2 steps and
  // is ambiguous. dw7's only relation is ambiguous_candidates. dw8 is reached from rc1 by its
  // graph_launch relation, and dw9 has no relation of its own but lands in s0 as a replay member
  // of L1.
  EXPECT_EQ(query_rows(db, "SELECT device_work_id, candidate_steps, support_state "
                           "FROM quillmoth_v_context_device_coverage ORDER BY device_work_id"),
            (Rows{"dw1|1|supported_step", "dw3|1|supported_step", "dw4|1|supported_step",
                  "dw5|0|outside_supported_execution_scope",  // its call is ambiguous between executions
                  "dw6|2|ambiguous_step", "dw7|0|no_supported_provider_relation", "dw8|1|supported_step",
                  "dw9|1|supported_step"}));
  // Only device work with a single step appears, each with its path. dw9's basis adds the exact
  // replay member step to dw8's.
  EXPECT_EQ(query_rows(db, "SELECT device_work_id, step_id, execution_id, runtime_call_id, provider_support_state, "
                           "association_basis FROM quillmoth_v_context_device_work ORDER BY device_work_id"),
            (Rows{"dw1|s0|e_ok|rc1|supported_exact|same_thread_host_scope_then_provider_relation",
                  "dw3|s1|e_text|rc3|supported_deterministic|same_thread_host_scope_then_provider_relation",
                  "dw4|s1|e_text|rc4|supported_exact|task_queue_connection_then_provider_relation",
                  "dw8|s0|e_ok|rc1|supported_exact|same_thread_host_scope_then_provider_relation",
                  "dw9|s0|e_ok|rc1|supported_exact|"
                  "same_thread_host_scope_then_provider_relation_then_exact_replay_member"}));
  // L1 is dw8's launch with anchor-8.
  EXPECT_EQ(query_rows(db, "SELECT launch_id, device_work_id, anchor_id FROM quillmoth_v_context_replay_launch"),
            Rows{"L1|dw8|anchor-8"});
  EXPECT_EQ(query_rows(db, "SELECT member_id, device_work_id, event_id FROM quillmoth_v_context_replay_member"),
            Rows{"M1|dw9|event-20"});
  // anchor-6 is missing because its event-6 is dw6, which is ambiguous between s0 and s1.
  EXPECT_EQ(query_rows(db, "SELECT anchor_id, step_id, device_work_id FROM quillmoth_v_context_anchor "
                           "ORDER BY anchor_id"),
            (Rows{"anchor-1|s0|dw1", "anchor-8|s0|dw8"}));
  // s0 records 9 executions: the 8 of the loop and e_unavail. e_nostep names ghost, not s0. Only
  // e_ok and e_a have supported markers; s1 has e_text and e_b, both supported.
  EXPECT_EQ(query_rows(db, "SELECT step_id, capture_state, recorded_executions, supported_markers "
                           "FROM quillmoth_v_scheduler_step_context ORDER BY step_id"),
            (Rows{"s0|closed|9|2", "s1|closed|2|2"}));
  // e_ok reaches rc1 and, through it, dw1, dw8 and dw9, while dw6 is ambiguous and left out.
  // e_text reaches rc3 and rc4, which give dw3 and dw4. e_a's only call, rc5, is ambiguous, so it
  // gets 0 of both.
  EXPECT_EQ(query_rows(db, "SELECT execution_id, execution_capture_state, supported_runtime_calls, "
                           "linked_device_work, membership_contract FROM quillmoth_v_context_coverage "
                           "WHERE execution_id IN ('e_ok', 'e_text', 'e_a') ORDER BY execution_id"),
            (Rows{"e_a|closed|0|0|not_complete_step_membership", "e_ok|closed|1|3|not_complete_step_membership",
                  "e_text|closed|2|2|not_complete_step_membership"}));
}

// The fixture's rows changed by `change` (SQL run over the embedded tables),
// then linked to the executions of linking_context.
std::string linked_profile_changed_by(const TempDir& dir, const std::string& change) {
  // change runs after the fixture rows and before the import, so linking sees the changed rows.
  const std::string db = testing::fixture_db(dir, "context_link_profile");
  create_profile_tables(db);
  testing::create_db_from_sql(db, kProfileRows);
  testing::create_db_from_sql(db, change);
  import_scheduler_context(db, {testing::write_file(dir.path() / "ctx.jsonl", linking_context(true))});
  return db;
}

// The queue pairs (connection, enqueue key, dequeue key) and the runtime
// calls reached through them of a linked profile.
void expect_queue_links(const std::string& db, const Rows& pairs, const Rows& queue_calls) {
  // Checks the queue pairs and, separately, the runtime calls reached through them.
  EXPECT_EQ(query_rows(db, "SELECT connection_id, enqueue_key, dequeue_key FROM quillmoth_context_queue_pair "
                           "ORDER BY connection_id"),
            pairs);
  EXPECT_EQ(query_rows(db, "SELECT execution_id, runtime_call_id, association_basis "
                           "FROM quillmoth_context_runtime_call WHERE association_basis = 'task_queue_connection'"),
            queue_calls);
}

// The fixture's queue rows renamed: PyTorch NPU profiles write a plain
// "Enqueue" and "Dequeue@<op>"; a name that only starts with the word, or
// another case, is no queue row.
TEST(ContextLinking, QueueRowsAreNamedPlainOrWithTheirOperator) {
  // One naming of the queue rows: the two names, and the pairs and queue-reached calls they should
  // give.
  struct Case {
    const char* what;
    const char* enqueue;
    const char* dequeue;
    Rows pairs;
    Rows queue_calls;
  };
  // Connections 7 and 8 pair, and rc4 is reached through connection 7.
  const Rows linked_pairs = {"7|12|13", "8|14|15"};
  const Rows linked_calls = {"e_text|rc4|task_queue_connection"};
  // Only "Enqueue" or "Dequeue", plain or followed by "@", count. A longer word or a lower-case
  // name loses both pairs and rc4.
  const Case cases[] = {
      {"both with their operator", "Enqueue@aclnnAdd", "Dequeue@aclnnAdd", linked_pairs, linked_calls},
      {"plain enqueue, dequeue with its operator", "Enqueue", "Dequeue@aclnnAdd", linked_pairs, linked_calls},
      {"both plain", "Enqueue", "Dequeue", linked_pairs, linked_calls},
      {"enqueue with a longer word", "EnqueueTask", "Dequeue@aclnnAdd", {}, {}},
      {"dequeue with a longer word", "Enqueue", "Dequeues", {}, {}},
      {"lower case", "enqueue@aclnnAdd", "dequeue@aclnnAdd", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    // The queue rows take their names from string ids 200 and 201, so two updates rename every
    // queue row at once.
    const std::string db = linked_profile_changed_by(dir, "UPDATE STRING_IDS SET value = '" + std::string(c.enqueue) +
                                                              "' WHERE id = 200; UPDATE STRING_IDS SET value = '" +
                                                              c.dequeue + "' WHERE id = 201;");
    expect_queue_links(db, c.pairs, c.queue_calls);
  }
}

// Connection 7 (enqueue row 12 at 3300-3310 on T1, dequeue row 13 at
// 5000-6000 on T2, around rc4) moved so that both start at one nanosecond:
// the enqueue need only start at or before its dequeue, whichever row is
// stored first; a dequeue 1 ns earlier pairs with nothing.
TEST(ContextLinking, AnEnqueueAndItsDequeueAtOneNanosecondPair) {
  // One move of connection 7's rows, with the pairs and queue-reached calls expected after it.
  struct Case {
    const char* what;
    const char* change;
    Rows pairs;
    Rows queue_calls;
  };
  const Rows rc4_linked = {"e_text|rc4|task_queue_connection"};
  // With equal starts and equal ends the pair still forms, but the dequeue span 3300 to 3310 no
  // longer covers rc4 (5100 to 5200), so no call is reached. When the two rows swap roles, the
  // pair reads 7|13|12. A dequeue starting at 3299 leaves only connection 8.
  const Case cases[] = {
      {"the dequeue starts with its enqueue", "UPDATE PYTORCH_API SET startNs = '3300' WHERE rowid = 13;",
       {"7|12|13", "8|14|15"}, rc4_linked},
      {"equal starts and equal ends",
       "UPDATE PYTORCH_API SET startNs = '3300', endNs = '3310' WHERE rowid = 13;",
       {"7|12|13", "8|14|15"}, {}},  // rc4 lies outside the dequeue span now
      {"the dequeue stored before its enqueue",
       "UPDATE PYTORCH_API SET startNs = '3300', endNs = '6000', globalTid = 4294967298, name = 201 "
       "WHERE rowid = 12; "
       "UPDATE PYTORCH_API SET startNs = '3300', endNs = '3310', globalTid = 4294967297, name = 200 "
       "WHERE rowid = 13;",
       {"7|13|12", "8|14|15"}, rc4_linked},
      {"the dequeue starts 1 ns before its enqueue", "UPDATE PYTORCH_API SET startNs = '3299' WHERE rowid = 13;",
       {"8|14|15"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    const std::string db = linked_profile_changed_by(dir, c.change);
    expect_queue_links(db, c.pairs, c.queue_calls);
  }
}

// Without PYTORCH_API no marker can be found: all 10 searchable executions are marker_not_found,
// and the unavailable and missing-step ones keep their states. All 8 device work rows still
// appear: 2 with no supported relation of their own (dw7, and dw9, which has no relation) and 6
// outside any supported execution.
TEST(ContextLinking, ProfileWithoutPyTorchApiTableLinksNothingButListsEverything) {
  const TempDir dir;
  const std::string db = dir.file("out.db");
  create_profile_tables(db);
  testing::create_db_from_sql(db, kProfileRows);
  import_scheduler_context(db, {testing::write_file(dir.path() / "ctx.jsonl", linking_context(true))});

  EXPECT_EQ(query_rows(db, "SELECT support_state, count(*) FROM quillmoth_v_execution_context "
                           "GROUP BY support_state ORDER BY support_state"),
            (Rows{"marker_not_found|10", "marker_unavailable|1", "missing_step|1"}));
  EXPECT_EQ(query_rows(db, "SELECT support_state, count(*) FROM quillmoth_v_context_device_coverage "
                           "GROUP BY support_state ORDER BY support_state"),
            (Rows{"no_supported_provider_relation|2", "outside_supported_execution_scope|6"}));
}

// The host-scope joins start from their indexes, the time range after the
// equalities, and test the source path only on the rows found.
TEST(ContextLinking, HostScopeJoinsSearchTheirIndexesOnManyCalls) {
  const TempDir dir;
  const std::string db = testing::fixture_db(dir, "context_link_profile");
  create_profile_tables(db);
  testing::create_db_from_sql(db, kProfileRows);
  // Adds 100000 calls from 100010 ns on, 10 ns apart and 5 ns long, spread over 16 thread ids
  // stored as text. They lie after every execution span, so only the query plan can show how they
  // are searched.
  testing::create_db_from_sql(
      db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
          "INSERT INTO quillmoth_runtime_call (runtime_call_id, db_idx, provider, clock_domain, source_table, "
          "source_key, start_ns, end_ns, dur_us, global_tid, match_policy, raw_json) "
          "SELECT 'bulk-' || i, 0, 'ascend', 'profiler_host', 'CANN_API', i, 100000 + i * 10, 100005 + i * 10, 0.005, "
          "CAST(4294967297 + i % 16 AS TEXT), 'p', '{\"source_path\":\"/prof.db\"}' FROM n");
  import_scheduler_context(db, {testing::write_file(dir.path() / "ctx.jsonl", linking_context(true))});

  // Concatenates the EXPLAIN QUERY PLAN rows of one linking query into a single text to search.
  const auto plan = [&](const char* select) {
    std::string text;
    for (const std::string& row : query_rows(db, std::string("EXPLAIN QUERY PLAN ") + select)) text += row + "\n";
    return text;
  };
  // The same-thread query must search its candidate calls by the equalities and the start_ns range
  // of idx_context_host_scope, not scan them.
  const std::string same_thread = plan(context_linking_detail::kSameThreadCandidates);
  EXPECT_NE(same_thread.find("SEARCH c USING INDEX idx_context_host_scope (provider=? AND clock_domain=? AND "
                             "global_tid=? AND start_ns>? AND start_ns<?)"),
            std::string::npos)
      << same_thread;
  // The queue query must use idx_context_queue_scope for the enqueue side and
  // idx_context_host_scope for the calls behind the dequeue.
  const std::string queue = plan(context_linking_detail::kQueueRuntime);
  EXPECT_NE(queue.find("SEARCH q USING INDEX idx_context_queue_scope (enqueue_tid=? AND enqueue_start_ns>? AND "
                       "enqueue_start_ns<?)"),
            std::string::npos)
      << queue;
  EXPECT_NE(queue.find("SEARCH c USING INDEX idx_context_host_scope (provider=? AND clock_domain=? AND "
                       "global_tid=? AND start_ns>? AND start_ns<?)"),
            std::string::npos)
      << queue;
}

// The map holds only device work that is assigned to one step and comes from closed files without
// dropped records.
TEST(StepPartitionMaps, HoldUniquelyAssignedWorkOfClosedFilesOnly) {
  struct Case {
    const char* name;
    std::vector<std::string> contexts;
    Rows map;
  };
  // Keys are event ids, plus dw8's graph launch occurrence 1, and each value is the JSON pair of
  // run and step. event-6, event-5 and event-7 are absent because their work is ambiguous or
  // unsupported.
  const Rows closed_map{"event-1=[\"r1\",\"s0\"]",  "event-20=[\"r1\",\"s0\"]", "event-3=[\"r1\",\"s1\"]",
                        "event-4=[\"r1\",\"s1\"]",  "event-8=[\"r1\",\"s0\"]",
                        "graph-launch-occurrence-1=[\"r1\",\"s0\"]"};
  // Any dropped record, a missing summary, or steps whose only file never closed empties the whole
  // map.
  const Case cases[] = {
      {"closed", {linking_context(true)}, closed_map},
      {"dropped records", {linking_context(true, 3)}, {}},
      {"unclosed", {linking_context(false)}, {}},
      {"closed executions of steps whose file never closed", steps_apart_context(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    const std::string db = linked_profile_of(dir, c.contexts);
    Rows map;
    // The expected rows are in string order of the keys: event-20 comes before event-3.
    for (const auto& [key, value] : load_step_partition_maps(db)) map.push_back(key + "=" + value);
    EXPECT_EQ(map, c.map);
  }
}

// Without imported context the device work view is missing, and the failure names it.
TEST(StepPartitionMaps, DatabaseWithoutContextFailsToPrepare) {
  const TempDir dir;
  const std::string db = dir.file("out.db");
  create_profile_tables(db);
  EXPECT_EQ(message_of([&] { load_step_partition_maps(db); }),
            "context SQL preparation failed: no such table: quillmoth_v_context_device_work");
}

TEST(ContextAnalysisCatalog, AddsTheContextRelationsAndRecipesOnlyWithContextFiles) {
  const TempDir dir;
  const std::string without = dir.file("without.db");
  const std::string with = dir.file("with.db");
  // Both databases start from the same base catalog.
  for (const std::string& path : {without, with}) {
    testing::create_catalog_input_tables(path);
    write_analysis_catalog(path, RawSourceSnapshot{}, NativeIr{});
  }
  // with lists a steps.jsonl that is never written. The context part is added because the list is
  // not empty, not because of the file's content.
  write_context_analysis_catalog(without, {});
  write_context_analysis_catalog(with, {dir.file("steps.jsonl")});

  const std::string counts =
      "SELECT (SELECT COUNT(*) FROM quillmoth_analysis_surface), (SELECT COUNT(*) FROM quillmoth_projection_recipe), "
      "(SELECT COUNT(*) FROM quillmoth_projection_parameter), (SELECT COUNT(*) FROM quillmoth_projection_coordinate)";
  // The context files add 11 surfaces, 3 recipes, 5 parameters and 9 coordinates to the base
  // counts.
  EXPECT_EQ(query_rows(without, counts), Rows{"71|43|49|157"});
  EXPECT_EQ(query_rows(with, counts), Rows{"82|46|54|166"});
  // display_order is stored as an integer, and two recipes share 26.
  EXPECT_EQ(query_rows(with, "SELECT projection_name, typeof(display_order), display_order FROM "
                             "quillmoth_projection_recipe WHERE observation_domain = 'runtime_context' ORDER BY rowid"),
            (Rows{"step_execution_context|integer|25", "step_device_work|integer|26",
                  "event_scheduler_context|integer|26"}));
  EXPECT_EQ(query_rows(with, "SELECT target_projection, source_column, target_parameter, coordinate_kind "
                             "FROM quillmoth_v_projection_continuation WHERE source_projection = 'step_device_work' "
                             "AND target_projection IN ('step_execution_context', 'event_scheduler_context') "
                             "ORDER BY 1, 2"),
            (Rows{"event_scheduler_context|event_id|event_id|event",
                  "step_execution_context|run_id|run_id|runtime_run",
                  "step_execution_context|step_id|step_id|scheduler_step"}));

  // Every example query of the context rows runs on a database with
  // imported context.
  const std::string linked = linked_profile(dir, true);
  // The examples are read from with's catalog but run on the linked database, which holds the
  // context views they query.
  const SqliteConnection db(linked, SqliteOpenFlags{}, "linked", "open failed");
  // rowid > 71 takes the 11 surfaces added after the 71 base ones; with the 3 context recipes that
  // gives 14 queries.
  const Rows examples = query_rows(
      with, "SELECT example_sql FROM quillmoth_analysis_surface WHERE rowid > 71 UNION ALL "
            "SELECT example_sql FROM quillmoth_projection_recipe WHERE observation_domain = 'runtime_context'");
  ASSERT_EQ(examples.size(), 14u);
  for (const std::string& example : examples) {
    SCOPED_TRACE(example);
    const SqliteStatement query(db.handle(), example, "cannot prepare: ");
    // Only the parameters a query names are bound; sqlite3_bind_parameter_index gives 0 for a name
    // the query lacks.
    const std::pair<const char*, const char*> selectors[] = {{":run_id", "r1"}, {":step_id", "s0"},
                                                              {":event_id", "event-1"}};
    for (const auto& [name, value] : selectors) {
      const int index = sqlite3_bind_parameter_index(query.handle(), name);
      if (index > 0) query.bind_text(index, value, "bind: ");
    }
    // Each example must return at least one row for run r1, step s0 and event-1.
    EXPECT_TRUE(query.step_row("cannot run: "));
  }
}

}  // namespace
}  // namespace quillmoth
