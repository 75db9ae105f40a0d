/*
 * Runs the quillmoth program end to end with scheduler context files and checks its exit status,
 * error text and output database. The helpers at the top build one JSON record per line, and each
 * test writes those lines to a context file before running the program. The failure test gives
 * every case its own directory and an output file already holding text, then checks that the text
 * is still there after the refused run. The sample tests copy a profiler database, insert one
 * execution marker into it, and query the output tables and views.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/cli_test_support.hpp"
#include "model/sha256.hpp"
#include "schema/schema_test_support.hpp"
#include "support/program_run.hpp"

namespace quillmoth {
namespace {

namespace fs = std::filesystem;
using testing::files_under;
using testing::query_rows;
using testing::shell_quote;
using testing::TempDir;

// Builds one context line with the scheduler schema and the given type. The identity is run r1 and
// producer p1 unless identity text is given, which then replaces both members. Other members
// follow a comma only when they are nonempty, and the closing line feed is always added, since the
// "no final line feed" case shows that a record without it is refused.
std::string record(std::string_view type, std::string_view members, std::string_view identity = "") {
  std::string line = R"({"schema":"quillmoth.scheduler.v1","type":")" + std::string(type) + "\",";
  line += identity.empty() ? std::string(R"("run_id":"r1","producer_id":"p1")") : std::string(identity);
  if (!members.empty()) line += "," + std::string(members);
  return line + "}\n";
}
// A valid session record with empty metadata, which opens most of the files below.
const std::string kSession = record("session", R"("metadata":{})");
// By default a step has one request of 7 tokens and a total of 7, so the sum matches. A caller
// that changes requests must pass a matching total, as the 4097-request case does with total 0,
// because every request from requests() schedules 0 tokens.
std::string step(std::string_view id, int ordinal, std::string_view requests = R"([{"request_id":"q","scheduled_tokens":7}])",
                 int total = 7) {
  return record("step", R"("step_id":")" + std::string(id) + R"(","ordinal":)" + std::to_string(ordinal) +
                            R"(,"total_scheduled_tokens":)" + std::to_string(total) + R"(,"requests":)" +
                            std::string(requests) + R"(,"cache":{"observation_phase":"after_schedule"})");
}
// An execution always names step s0 and the marker "quillmoth.execution.<id>", with status
// returned and marker_state emitted. extra is appended as given, so it must begin with its own
// comma.
std::string execution(std::string_view id, std::string_view extra = "") {
  return record("execution", R"("execution_id":")" + std::string(id) + R"(","step_id":"s0","marker":)"
                             R"("quillmoth.execution.)" + std::string(id) +
                             R"(","status":"returned","marker_state":"emitted")" + std::string(extra));
}
// A JSON array of count requests q0 to q(count-1), each scheduling 0 tokens; requests(2) gives
// [{"request_id":"q0",...},{"request_id":"q1",...}].
std::string requests(int count) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) {
    text += (i > 0 ? "," : "") + std::string(R"({"request_id":"q)") + std::to_string(i) + R"(","scheduled_tokens":0})";
  }
  return text + "]";
}
// Returns a session line of line_bytes bytes plus its line feed. head drops kSession's last two
// bytes and opens a "pad" string member. The x run of line_bytes - head.size() - 2 bytes is then
// closed by the three bytes quote, brace and line feed: head + (line_bytes - head - 2) + 3 =
// line_bytes + 1. line_bytes must be at least head.size() + 2.
std::string padded_session(std::size_t line_bytes) {
  const std::string head = kSession.substr(0, kSession.size() - 2) + R"(,"pad":")";
  return head + std::string(line_bytes - head.size() - 2, 'x') + "\"}\n";
}

// A run whose context files are refused ends with "error: " and the file's
// fault, status 1, and leaves the previous output as it was and nothing
// beside it.
TEST(SchedulerContextOutput, MalformedContextFailsTheRunAndKeepsThePreviousDatabase) {
  // One refused file: the trace name, the file's content, and the first line of stderr that
  // follows "error: ".
  struct Case {
    const char* name;
    std::string content;
    const char* message;
  };
  // A run_id of 129 bytes, which the import refuses as an invalid identity.
  const std::string identity_129 = R"("run_id":")" + std::string(129, 'r') + R"(","producer_id":"p1")";
  // The JSON in "real summary count" is well formed but uses 0.0, a real number, where a count is
  // expected. "repeated ordinal" gives distinct step ids, so only the database's UNIQUE constraint
  // catches it, and the message carries SQLite's own text. The link case holds a valid file and
  // fails only because the loop below adds a second --context.
  const Case cases[] = {
      {"empty file", "", "empty or unreadable context file"},
      {"no final line feed", kSession.substr(0, kSession.size() - 1), "context record lacks terminating newline"},
      {"line of 1 MiB + 1", padded_session(1'048'577), "context record exceeds 1 MiB"},
      {"blank line", kSession + "\n", "invalid context JSON, schema version, or identity type"},
      {"second session", kSession + kSession, "context producer identity changes within file"},
      {"changed producer", kSession + record("step", "", R"("run_id":"r1","producer_id":"p2")"),
       "context producer identity changes within file"},
      {"run_id of 129 bytes", record("session", R"("metadata":{})", identity_129), "invalid context identity"},
      {"numeric run_id", record("session", R"("metadata":{})", R"("run_id":7,"producer_id":"p1")"),
       "invalid context JSON, schema version, or identity type"},
      {"unknown type", kSession + record("steps", ""), "unknown context record type"},
      {"real summary count", kSession + record("summary", R"("written_records":0.0,"dropped_records":0)"),
       "context summary counts do not match records"},
      {"record after summary", kSession + record("summary", R"("written_records":0,"dropped_records":0)") + step("s0", 0),
       "context contains records after summary"},
      {"duplicate step id", kSession + step("s0", 0) + step("s0", 1), "duplicate or invalid context record identity"},
      {"duplicate execution id", kSession + step("s0", 0) + execution("e1") + execution("e1"),
       "duplicate or invalid context record identity"},
      {"4097 requests", kSession + step("s0", 0, requests(4097), 0),
       "invalid scheduler step or unsupported cache observation phase"},
      {"phase null", kSession + step("s0", 0) + execution("e1", R"(,"phase":null)"),
       "invalid context execution or marker identity"},
      {"total 10 for 4 + 5",
       kSession + step("s0", 0, R"([{"request_id":"a","scheduled_tokens":4},{"request_id":"b","scheduled_tokens":5}])",
                       10),
       "scheduled token total does not equal request sum"},
      {"repeated ordinal", kSession + step("s0", 0) + step("s1", 0),
       "scheduler context import failed: UNIQUE constraint failed: quillmoth_scheduler_step.run_id, "
       "quillmoth_scheduler_step.scheduler_id, quillmoth_scheduler_step.ordinal"},
      {"the same file through a link", kSession, "duplicate context input"},
  };
  // The profiler input is placed once and shared by all cases; every case gets a fresh run_dir so
  // no output or context file carries over.
  const TempDir dir;
  const std::string input = testing::place_fixture(dir, "cli_ascend_task", "in/prof.db");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir run_dir;
    // The output already holds the text "previous database", so a refused run must leave it byte
    // for byte.
    const std::string output = testing::write_file(run_dir.path() / "out/analysis.db", "previous database");
    const std::string context = testing::write_file(run_dir.path() / "ctx/c.jsonl", c.content);
    std::string arguments = shell_quote(input) + " --output " + shell_quote(output) + " --context " + shell_quote(context);
    // The link case is recognised by its message. It names the same file a second time through a
    // symlink, so the program has to resolve links to notice the duplicate.
    if (std::string_view(c.message) == "duplicate context input") {
      fs::create_symlink(context, run_dir.path() / "ctx/link.jsonl");
      arguments += " --context " + shell_quote(run_dir.file("ctx/link.jsonl"));
    }
    const testing::ProgramRun run = testing::run_program(run_dir, QUILLMOTH_PROGRAM, arguments);
    EXPECT_EQ(run.status, 1);
    // Only the first line of stderr is compared; the whole text is printed on mismatch.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "error: " + std::string(c.message)) << run.err;
    EXPECT_EQ(testing::read_file(output), "previous database");
    // The out directory must hold nothing beside analysis.db, so no temporary or partial file may
    // survive a failure.
    EXPECT_EQ(files_under(run_dir.path() / "out"), std::set<std::string>{"analysis.db"});
  }
}

// Threads of the level0 rank0 sample: the one that issues 395 of its
// CANN_API calls, and the framework thread that runs ProfilerStep#50 and
// enqueues work for it.
constexpr const char* kRuntimeThread = "13124711390031316";
// Both thread ids are spliced unquoted into the PYTORCH_API insert, so they must stay plain digit
// strings.
constexpr const char* kFrameworkThread = "13124711390027995";

// The level0 rank0 sample with one scheduler execution marker over
// ProfilerStep#50's span, on the given thread.
struct MarkedSample {
  // dir is declared before database so that it exists when copy_sample runs in database's
  // initializer. database is empty when the sample file is absent, and every test checks it before
  // use.
  TempDir dir;
  std::optional<std::string> database = testing::copy_sample(dir, "ascend/level0_rank0_ascend_pytorch_profiler_0.db");

  // Adds string id 100000 with the marker name and a PYTORCH_API row whose name refers to it,
  // spanning ProfilerStep#50 on the chosen thread. The marker name ends in e1, the execution id
  // written by context(). Without a sample, nothing is done.
  explicit MarkedSample(const char* thread = kRuntimeThread) {
    if (!database) return;
    testing::create_db_from_sql(*database,
                                "INSERT INTO STRING_IDS (id, value) VALUES (100000, 'quillmoth.execution.e1');"
                                "INSERT INTO PYTORCH_API (startNs, endNs, globalTid, connectionId, name, type) VALUES "
                                "('1736407067933660740', '1736407068072327480', " +
                                    std::string(thread) + ", NULL, 100000, 50001);");
  }
  // Writes session, step s0 and execution e1. With with_summary it adds a summary whose
  // written_records of 2 counts the step and the execution. The two states use different file
  // names, so both can exist in one directory.
  std::string context(bool with_summary) const {
    const std::string text =
        kSession + step("s0", 0) + execution("e1") +
        (with_summary ? record("summary", R"("written_records":2,"dropped_records":0)") : std::string());
    return testing::write_file(dir.path() / (with_summary ? "ctx.jsonl" : "unclosed.jsonl"), text);
  }
  // extra is appended after the context path as is, so it must start with a space.
  testing::ProgramRun run(const std::string& context, const std::string& output, const std::string& extra = "") const {
    return testing::run_program(dir, QUILLMOTH_PROGRAM,
                                shell_quote(*database) + " --output " + shell_quote(output) + " --context " +
                                    shell_quote(context) + extra);
  }
};

TEST(SchedulerContextOutput, SampleExecutionLinksItsThreadsCallsAndDeviceWork) {
  const MarkedSample sample;
  // The sample is optional; without it the test is skipped, not failed.
  if (!sample.database) GTEST_SKIP() << "ascend/level0_rank0_ascend_pytorch_profiler_0.db is absent from ../shared/samples";
  const std::string context = sample.context(true);
  const std::string output = sample.dir.file("out.db");
  const testing::ProgramRun run = sample.run(context, output);
  ASSERT_EQ(run.status, 0) << run.err;

  // The single marker inserted by MarkedSample is found exactly once for e1.
  EXPECT_EQ(query_rows(output, "SELECT execution_id, marker_count, support_state FROM quillmoth_v_execution_context"),
            std::vector<std::string>{"e1|1|supported_marker"});
  // The source row records the file's SHA-256, and it is closed because the file ends with a
  // summary.
  EXPECT_EQ(query_rows(output, "SELECT sha256, capture_state FROM quillmoth_context_source"),
            std::vector<std::string>{sha256_file_hex(context) + "|closed"});
  // All 395 CANN_API calls of the runtime thread inside the marker's span are tied to e1 on the
  // same thread.
  EXPECT_EQ(query_rows(output, "SELECT association_basis, support_state, count(*) FROM quillmoth_context_runtime_call "
                               "GROUP BY 1, 2"),
            std::vector<std::string>{"same_thread_host_scope|supported_host_scope|395"});
  // Every device work row appears in the coverage view, and at least one of them is assigned to a
  // step.
  EXPECT_EQ(query_rows(output, "SELECT count(*) = (SELECT count(*) FROM quillmoth_device_work), "
                               "sum(support_state = 'supported_step') > 0 FROM quillmoth_v_context_device_coverage"),
            std::vector<std::string>{"1|1"});
  // These counts are the ones the catalog test reaches with context files.
  EXPECT_EQ(query_rows(output, "SELECT (SELECT COUNT(*) FROM quillmoth_analysis_surface), "
                               "(SELECT COUNT(*) FROM quillmoth_projection_recipe), "
                               "(SELECT COUNT(*) FROM quillmoth_projection_parameter), "
                               "(SELECT COUNT(*) FROM quillmoth_projection_coordinate)"),
            std::vector<std::string>{"82|46|54|166"});
}

// On the framework thread the marker reaches the runtime thread's calls
// through the task queue: the sample's plain "Enqueue" rows pair with its
// "Dequeue@<op>" rows. 53 of the 159 items are enqueued on the framework
// thread; the others come from the backward thread and stay outside.
TEST(SchedulerContextOutput, FrameworkThreadMarkerLinksThroughTheTaskQueue) {
  // The marker sits on the framework thread, so the runtime thread's calls can only be reached
  // through queue pairs.
  const MarkedSample sample(kFrameworkThread);
  if (!sample.database) GTEST_SKIP() << "ascend/level0_rank0_ascend_pytorch_profiler_0.db is absent from ../shared/samples";
  const std::string output = sample.dir.file("out.db");
  const testing::ProgramRun run = sample.run(sample.context(true), output);
  ASSERT_EQ(run.status, 0) << run.err;

  // Both queue kinds hold all 159 items, and each enqueue pairs with its dequeue.
  EXPECT_EQ(query_rows(output, "SELECT queue_kind, count(*) FROM quillmoth_context_task_queue GROUP BY 1 ORDER BY 1"),
            (std::vector<std::string>{"dequeue|159", "enqueue|159"}));
  EXPECT_EQ(query_rows(output, "SELECT count(*) FROM quillmoth_context_queue_pair"), std::vector<std::string>{"159"});
  // 68 calls are reached on the marker's own thread and 140 through paired queue items.
  EXPECT_EQ(query_rows(output, "SELECT association_basis, support_state, count(*) FROM quillmoth_context_runtime_call "
                               "GROUP BY 1, 2 ORDER BY 1, 2"),
            (std::vector<std::string>{"same_thread_host_scope|supported_host_scope|68",
                                      "task_queue_connection|supported_host_scope|140"}));
  // 466 + 84 = 550 device work rows, of which 84 land in step s0.
  EXPECT_EQ(query_rows(output, "SELECT support_state, count(*) FROM quillmoth_v_context_device_coverage "
                               "GROUP BY 1 ORDER BY 1"),
            (std::vector<std::string>{"outside_supported_execution_scope|466", "supported_step|84"}));
  // The 84 device work rows reached through the queue equal the supported_step count above.
  EXPECT_EQ(query_rows(output, "SELECT count(DISTINCT device_work_id) FROM quillmoth_v_context_device_work "
                               "WHERE association_basis LIKE 'task_queue_connection%'"),
            std::vector<std::string>{"84"});
}

// A scheduler_step partition needs a closed context: the file without a summary is refused, and
// the closed one succeeds.
TEST(SchedulerContextOutput, StepPartitionNeedsAClosedContext) {
  const MarkedSample sample;
  if (!sample.database) GTEST_SKIP() << "ascend/level0_rank0_ascend_pytorch_profiler_0.db is absent from ../shared/samples";
  // A match-rules file whose only setting asks for partitioning by scheduler step.
  const std::string rules = testing::write_file(sample.dir.path() / "partition.yaml",
                                                "schema: quillmoth-match-rules-v1\npartition_by: scheduler_step\n");
  const std::string partition = " --match-rules " + shell_quote(rules);

  // The unclosed run has no previous output, and the refusal must not create the file.
  const testing::ProgramRun unclosed = sample.run(sample.context(false), sample.dir.file("unclosed.db"), partition);
  EXPECT_EQ(unclosed.status, 1);
  EXPECT_EQ(unclosed.err.substr(0, unclosed.err.find('\n')),
            "error: scheduler_step partition requires supported, closed step/device evidence");
  EXPECT_FALSE(fs::exists(sample.dir.file("unclosed.db")));

  // Adding only the summary to the same records lets the partition run.
  const testing::ProgramRun closed = sample.run(sample.context(true), sample.dir.file("closed.db"), partition);
  EXPECT_EQ(closed.status, 0) << closed.err;
}

}  // namespace
}  // namespace quillmoth
