/*
 * An end-to-end test of distributed Perfetto export on two Ascend level0 rank samples. Each sample
 * is first analyzed into its own timeline DB. export-perfetto then joins the two DBs, first
 * aligning the ranks at their first events and then through a clock model receipt. TraceDocument
 * loads each exported JSON document into SQLite so that assertions can query its events with
 * json_each. The helpers measure allReduce end offsets between the ranks and read the first
 * allReduce end that the receipt is built from. Finally, refused option sets must exit with status
 * 1, leave the earlier document unchanged and create no new file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "model/sha256.hpp"
#include "model/sqlite_connection.hpp"
#include "schema/schema_test_support.hpp"
#include "support/fixtures.hpp"
#include "support/program_run.hpp"

namespace quillmoth {
namespace {

namespace fs = std::filesystem;
using testing::query_rows;
using testing::shell_quote;
using testing::TempDir;

// A SQL tail that joins occurrences to their tree nodes on all four keys and keeps only atoms.
// Callers prepend a SELECT and may append more AND conditions and an ORDER BY.
constexpr const char* kAtomOccurrences =
    " FROM quillmoth_tree_node_occurrence AS o JOIN quillmoth_v_tree_node AS n ON o.node_id = n.node_id"
    " AND o.db_idx = n.db_idx AND o.device_id = n.device_id AND o.view_name = n.view_name WHERE n.kind = 'atom'";

// Runs the program in dir with a single argument string, so callers quote paths with shell_quote.
testing::ProgramRun quillmoth(const TempDir& dir, const std::string& arguments) {
  return testing::run_program(dir, QUILLMOTH_PROGRAM, arguments);
}

// A Perfetto document held in a table `doc(text)`, so that its events can be
// queried with SQLite's JSON functions: `json_each(text, '$.traceEvents')`.
class TraceDocument {
 public:
  // Both TraceDocuments in the test use the same document.db. Dropping the table before creating
  // it makes the second document replace the first instead of adding a row beside it.
  TraceDocument(const TempDir& dir, const std::string& document_path)
      : db_(dir.file("document.db"), SqliteOpenFlags{.access = SqliteAccess::read_write_create}, "document",
            "out of memory") {
    exec_sqlite(db_.handle(), "DROP TABLE IF EXISTS doc; CREATE TABLE doc(text TEXT)", "document: ");
    const SqliteStatement insert(db_.handle(), "INSERT INTO doc VALUES (?1)", "document: ");
    insert.bind_text(1, testing::read_file(document_path), "document: ");
    insert.step_done("document");
  }

  // Rows of `select` over the events of pid 120 (aliased `e`, `e.value` the
  // event), `where` added to the filter.
  std::vector<std::string> rank_events(const std::string& select, const std::string& where = "1",
                                       const std::string& tail = "") const {
    // `where` is wrapped in parentheses so an OR inside it cannot escape the pid filter. `tail`
    // follows the filter and carries GROUP BY or ORDER BY.
    return rows("SELECT " + select + " FROM doc, json_each(doc.text, '$.traceEvents') AS e WHERE " +
                "json_extract(e.value, '$.pid') = 120 AND (" + where + ") " + tail);
  }
  std::vector<std::string> rows(const std::string& sql) const { return query_rows(db_.handle(), sql); }

 private:
  SqliteConnection db_;
};

// Slice ends of rank 1's allReduce occurrences minus rank 0's, in ns, pair
// by pair in time order.
std::vector<double> all_reduce_end_offsets_ns(const TraceDocument& document) {
  // ends[rank] holds ts + dur of that rank's allReduce complete slices in ts order. The ×1000
  // converts the trace's microseconds to ns; for example, ts 10.5 with dur 2 gives 12500 ns.
  std::vector<double> ends[2];
  for (int rank = 0; rank < 2; ++rank) {
    for (const std::string& end : document.rank_events(
             "json_extract(e.value, '$.ts') + json_extract(e.value, '$.dur')",
             "json_extract(e.value, '$.ph') = 'X' AND json_extract(e.value, '$.name') LIKE 'hcom_allReduce%' AND "
             "json_extract(e.value, '$.args.rank') = " +
                 std::to_string(rank),
             "ORDER BY json_extract(e.value, '$.ts')")) {
      ends[rank].push_back(std::stod(end) * 1000.0);
    }
  }
  // Unequal counts fail the test, but the loop below still pairs the two lists only up to the
  // shorter one.
  EXPECT_EQ(ends[0].size(), ends[1].size());
  std::vector<double> offsets;
  for (std::size_t i = 0; i < ends[0].size() && i < ends[1].size(); ++i) offsets.push_back(ends[1][i] - ends[0][i]);
  return offsets;
}

// Gives the end of the earliest allReduce atom occurrence, with ties broken by end. .at(0) throws
// if the DB has none.
std::string first_all_reduce_end_ns(const std::string& db) {
  return query_rows(db, std::string("SELECT o.end_ns") + kAtomOccurrences +
                            " AND n.label LIKE 'hcom_allReduce%' ORDER BY o.start_ns, o.end_ns LIMIT 1")
      .at(0);
}

// The level0 ranks 0 and 1 published, then exported as one distributed timeline.
TEST(DistributedTimelineSamples, Level0RanksAlignAtTheirFirstEventsOrByAnEndModel) {
  const TempDir dir;
  testing::AbsentSamples absent;
  const auto rank0 = absent.copy(dir, "ascend/level0_rank0_ascend_pytorch_profiler_0.db");
  const auto rank1 = absent.copy(dir, "ascend/level0_rank1_ascend_pytorch_profiler_1.db");
  // Both copies are attempted before the skip, and rank0 and rank1 are dereferenced only after it.
  QUILLMOTH_SKIP_IF_SAMPLES_ABSENT(absent);
  const std::string r0 = dir.file("r0.db");
  const std::string r1 = dir.file("r1.db");
  // Each sample is analyzed into its own timeline DB, r0 or r1, which the exports read later.
  for (const auto& [sample, output] : {std::pair{*rank0, r0}, std::pair{*rank1, r1}}) {
    const testing::ProgramRun run = quillmoth(dir, shell_quote(sample) + " --output " + shell_quote(output));
    ASSERT_EQ(run.status, 0) << run.err;
  }
  const std::string d = dir.file("d.json");
  // The same rank options serve both exports and the third and fourth refusal cases.
  const std::string ranks = " --distributed-rank 0=" + shell_quote(r0) + " --distributed-rank 1=" + shell_quote(r1);
  const testing::ProgramRun exported =
      quillmoth(dir, "export-perfetto " + shell_quote(r0) + " --output " + shell_quote(d) + ranks);
  ASSERT_EQ(exported.status, 0) << exported.err;
  const std::string atoms = std::string("SELECT COUNT(*)") + kAtomOccurrences;
  // The expected slice count is the sum of both ranks' atom occurrences, so the export must emit
  // exactly one slice per atom occurrence.
  const long long slices = std::stoll(query_rows(r0, atoms).at(0)) + std::stoll(query_rows(r1, atoms).at(0));
  EXPECT_NE(exported.err.find("\n  distributed_rank_tracks: 2\n  distributed_timeline_slices: " +
                              std::to_string(slices) + "\n  distributed_alignment: first_timeline_event_per_rank\n"),
            std::string::npos)
      << exported.err;
  // Without a clock model, no model hash line may appear.
  EXPECT_EQ(exported.err.find("distributed_clock_model_sha256"), std::string::npos);

  {
    // The inner scope closes the document database before the next export rewrites d.
    const TraceDocument document(dir, d);
    EXPECT_EQ(document.rank_events("json_extract(e.value, '$.args.name')",
                                   "json_extract(e.value, '$.name') = 'process_name'"),
              std::vector<std::string>{
                  "QuillMoth \xc2\xb7 distributed flat timeline events \xc2\xb7 first-event normalized"});
    const std::vector<std::string> threads =
        document.rank_events("json_extract(e.value, '$.args.name')", "json_extract(e.value, '$.name') = 'thread_name'",
                             "ORDER BY json_extract(e.value, '$.tid')");
    EXPECT_EQ(std::count(threads.begin(), threads.end(), "timeline events \xc2\xb7 rank 0 \xc2\xb7 lane 0"), 1);
    EXPECT_EQ(std::count(threads.begin(), threads.end(), "timeline events \xc2\xb7 rank 1 \xc2\xb7 lane 0"), 1);
    EXPECT_EQ(document.rows("SELECT COUNT(*) FROM doc, json_each(doc.text, '$.traceEvents') AS e WHERE "
                            "json_extract(e.value, '$.args.name') LIKE 'timeline events \xc2\xb7 db%'"),
              std::vector<std::string>{"0"});
    // Takes each rank's earliest complete slice. First-event alignment means the two minima are
    // equal.
    const std::vector<std::string> first_starts = document.rank_events(
        "MIN(json_extract(e.value, '$.ts'))", "json_extract(e.value, '$.ph') = 'X'",
        "GROUP BY json_extract(e.value, '$.args.rank') ORDER BY json_extract(e.value, '$.args.rank')");
    ASSERT_EQ(first_starts.size(), 2u);
    EXPECT_EQ(first_starts[0], first_starts[1]) << "both ranks' first slices start at one ts";
    // Each rank's slices carry the hash of their own source timeline DB, which ties the trace back
    // to r0 and r1.
    EXPECT_EQ(document.rank_events("DISTINCT json_extract(e.value, '$.args.rank'), "
                                   "json_extract(e.value, '$.args.source_timeline_db_sha256')",
                                   "json_extract(e.value, '$.ph') = 'X'", "ORDER BY 1"),
              (std::vector<std::string>{"0|" + sha256_file_hex(r0), "1|" + sha256_file_hex(r1)}));
    EXPECT_EQ(document.rows("SELECT json_extract(text, '$.metadata.distributed_alignment_boundary') FROM doc"),
              std::vector<std::string>{"first-event translation only; no shared absolute-clock claim"});
    // Aligning only the first events still leaves the four allReduce ends about 4.9e6 ns apart,
    // with a tolerance of 0.2e6 ns, on these samples.
    const std::vector<double> offsets = all_reduce_end_offsets_ns(document);
    ASSERT_EQ(offsets.size(), 4u);
    for (const double offset : offsets) {
      EXPECT_NEAR(std::abs(offset), 4.9e6, 0.2e6) << "first-event alignment leaves the collectives' ends apart";
    }
  }

  // The receipt maps rank 1's clock onto rank 0 with scale 1. Its reference points are the first
  // allReduce end in each rank's DB, so rank 1's times shift by reference_target_ns minus
  // reference_source_ns.
  const std::string receipt = testing::write_file(
      dir.path() / "m.jsonl",
      "{\"format\":\"quillmoth.distributed-clock-model/v1\",\"rank\":1,\"reference_rank\":0,\"metric\":\"end\","
      "\"status\":\"candidate_only\",\"source_clock_domain\":\"rank1\",\"target_clock_domain\":\"rank0\","
      "\"marker_contract\":\"first hcom_allReduce end\",\"scale\":1,\"reference_source_ns\":" +
          first_all_reduce_end_ns(r1) + ",\"reference_target_ns\":" + first_all_reduce_end_ns(r0) + "}\n");
  // This export overwrites d and adds the receipt, which is hashed in the summary.
  const testing::ProgramRun aligned = quillmoth(dir, "export-perfetto " + shell_quote(r0) + " --output " +
                                                         shell_quote(d) + ranks + " --distributed-clock-model " +
                                                         shell_quote(receipt));
  ASSERT_EQ(aligned.status, 0) << aligned.err;
  EXPECT_NE(aligned.err.find("\n  distributed_alignment: collective_end_affine_clock_model\n"
                             "  distributed_clock_model_sha256: " +
                             sha256_file_hex(receipt) + "\n"),
            std::string::npos)
      << aligned.err;
  {
    const TraceDocument document(dir, d);
    EXPECT_EQ(document.rank_events("json_extract(e.value, '$.args.name')",
                                   "json_extract(e.value, '$.name') = 'process_name'"),
              std::vector<std::string>{
                  "QuillMoth \xc2\xb7 distributed flat timeline events \xc2\xb7 collective-end affine aligned"});
    // Rank 0 is the reference, so it has status reference_identity and no scale (NULL). Rank 1
    // carries the model's status and its scale of 1.
    EXPECT_EQ(document.rank_events("DISTINCT json_extract(e.value, '$.args.rank'), "
                                   "json_extract(e.value, '$.args.clock_model_status'), "
                                   "json_extract(e.value, '$.args.clock_model_scale')",
                                   "json_extract(e.value, '$.ph') = 'X'", "ORDER BY 1"),
              (std::vector<std::string>{"0|reference_identity|NULL", "1|candidate_only|1"}));
    const std::vector<double> offsets = all_reduce_end_offsets_ns(document);
    ASSERT_EQ(offsets.size(), 4u);
    // The first pair is the reference point itself, so its offset is exactly 0. Later pairs must
    // lie within 10000 ns (10 µs).
    EXPECT_EQ(offsets[0], 0) << "the reference points are the first allReduce ends";
    for (std::size_t i = 1; i < offsets.size(); ++i) EXPECT_LE(std::abs(offsets[i]), 10000.0) << i;
  }

  // Refused inputs leave the last document as it was.
  const std::string before = testing::read_file(d);
  testing::write_file(dir.path() / "bad.jsonl", "\n\n{\"format\":\"quillmoth.distributed-clock-model/v0\"}\n");
  struct Case {
    std::string options;
    std::string error;
  };
  // The cases are a rank given twice, a missing reference rank 0, a raw profiler sample passed as
  // rank 1 instead of a timeline DB, and an unsupported model format.
  const Case cases[] = {
      {" --distributed-rank 1=" + shell_quote(r1) + " --distributed-rank 1=" + shell_quote(r1),
       "error: duplicate distributed rank: 1"},
      {" --distributed-rank 1=" + shell_quote(r1), "error: distributed reference rank 0 was not provided"},
      {" --distributed-rank 0=" + shell_quote(r0) + " --distributed-rank 1=" + shell_quote(*rank1),
       "error: distributed rank 1 input is not a QuillMoth timeline DB with tree occurrences: " + *rank1},
      {ranks + " --distributed-clock-model " + shell_quote(dir.file("bad.jsonl")),
       "error: " + dir.file("bad.jsonl") + ":3: unsupported model format"},
  };
  for (const Case& c : cases) {
    // Each case runs against the existing d and against a path that does not exist yet.
    for (const std::string& output : {d, dir.file("new.json")}) {
      const testing::ProgramRun run =
          quillmoth(dir, "export-perfetto " + shell_quote(r0) + " --output " + shell_quote(output) + c.options);
      EXPECT_EQ(run.status, 1) << c.error;
      // Only the first line of stderr is compared with the expected error.
      EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.error);
    }
    // After both runs, d still matches the saved text and new.json was never created.
    EXPECT_EQ(testing::read_file(d), before) << c.error;
    EXPECT_FALSE(fs::exists(dir.file("new.json"))) << c.error;
  }
}

}  // namespace
}  // namespace quillmoth
