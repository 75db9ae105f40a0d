/*
 * Checks write_distributed_rank_tracks. It writes a built alignment plan through a RawTraceWriter
 * as one process with one named thread per rank lane, each atom event as a complete slice at its
 * mapped times, and a JSON args record per slice. RecordingWriter captures these calls and asserts
 * the rules each call must keep. The tests then compare lane names, lane choice, slice times, args
 * text and the summary counters. A final test pins format_long_double to twenty-one significant
 * digits in general notation.
 */
#include "perfetto/distributed_rank_tracks.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "model/sha256.hpp"
#include "perfetto/distributed_test_support.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::rank_options;
using testing::rank_timeline_db;
using testing::TempDir;

// Keeps what the rank tracks write: thread names by tid, each slice as
// "tid name [start,end)" and its args.
class RecordingWriter final : public RawTraceWriter {
 public:
  std::vector<std::string> processes;
  std::map<int, std::string> threads;
  std::vector<std::string> slices;
  std::vector<std::string> args;

  void write_process_metadata(int pid, std::string_view name, int sort_index) override {
    processes.push_back(std::to_string(pid) + " " + std::string(name) + " " + std::to_string(sort_index));
  }
  void write_thread_metadata(int pid, int tid, std::string_view name, int sort_index) override {
    // Every thread must belong to process 120 and sort by its own tid.
    EXPECT_EQ(pid, 120);
    EXPECT_EQ(sort_index, tid);
    // emplace returns false for a tid already named, so naming a lane twice fails.
    EXPECT_TRUE(threads.emplace(tid, std::string(name)).second) << "one thread per tid";
  }
  void write_complete_slice(int pid, int tid, std::string_view name, std::int64_t start_ns, std::int64_t end_ns,
                            std::string_view category, std::string_view args_json) override {
    EXPECT_EQ(pid, 120);
    EXPECT_EQ(category, "quillmoth.distributed_timeline_event");
    // A slice on a tid with no recorded name fails, so each lane must be named before its first
    // slice.
    EXPECT_TRUE(threads.count(tid)) << "a slice's thread is named first";
    slices.push_back(std::to_string(tid) + " " + std::string(name) + " [" + std::to_string(start_ns) + "," +
                     std::to_string(end_ns) + ")");
    args.emplace_back(args_json);
  }
  void write_counter(int, int, std::string_view, std::int64_t, std::string_view, double) override {
    ADD_FAILURE() << "the rank tracks write no counter";
  }
};

bool ends_with(const std::string& text, const std::string& tail) {
  // The size check comes first so the unsigned subtraction cannot wrap.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// An empty plan writes neither a process nor a thread, and both counters stay at zero.
TEST(DistributedRankTracks, WithoutRanksNothingIsWritten) {
  RecordingWriter writer;
  PerfettoExportSummary summary;
  write_distributed_rank_tracks(build_distributed_alignment({}), writer, summary);
  EXPECT_TRUE(writer.processes.empty());
  EXPECT_TRUE(writer.threads.empty());
  EXPECT_EQ(summary.distributed_rank_tracks, 0u);
  EXPECT_EQ(summary.distributed_timeline_slices, 0u);
}

TEST(DistributedRankTracks, FirstEventAlignedRanksGetLanesInRankOrder) {
  const TempDir dir;
  const std::string r0 = rank_timeline_db(dir.file("r0.db"), 0);
  // The quote in rank 2's file name must come out escaped in the JSON args.
  const std::string r2 = rank_timeline_db(dir.file("r\"2.db"), 300);
  const std::string r5 = rank_timeline_db(dir.file("r5.db"), -50);
  const DistributedAlignmentPlan plan = build_distributed_alignment(rank_options({{2, r2}, {0, r0}, {5, r5}}));
  RecordingWriter writer;
  PerfettoExportSummary summary;
  write_distributed_rank_tracks(plan, writer, summary);

  EXPECT_EQ(writer.processes, std::vector<std::string>{
                                  "120 QuillMoth \xc2\xb7 distributed flat timeline events \xc2\xb7 first-event "
                                  "normalized 1"});
  // Tids run 1 to 6 in rank order, with two lanes per rank because c overlaps k's first event.
  const std::map<int, std::string> threads = {
      {1, "timeline events \xc2\xb7 rank 0 \xc2\xb7 lane 0"}, {2, "timeline events \xc2\xb7 rank 0 \xc2\xb7 lane 1"},
      {3, "timeline events \xc2\xb7 rank 2 \xc2\xb7 lane 0"}, {4, "timeline events \xc2\xb7 rank 2 \xc2\xb7 lane 1"},
      {5, "timeline events \xc2\xb7 rank 5 \xc2\xb7 lane 0"}, {6, "timeline events \xc2\xb7 rank 5 \xc2\xb7 lane 1"},
  };
  EXPECT_EQ(writer.threads, threads);
  ASSERT_EQ(writer.slices.size(), 12u);
  // Rank 2's four slices are the fifth to the eighth written, after rank 0's four.
  const std::vector<std::string> rank2(writer.slices.begin() + 4, writer.slices.begin() + 8);
  // k takes lane 0 until 1400. c starts at 1200 inside it, so it opens lane 1. s starts at 1400
  // and reuses lane 0, and the second k starts at 1500, when s ends.
  EXPECT_EQ(rank2, (std::vector<std::string>{"3 kernel \"gemm\" [1000,1400)", "4 hcom_allReduce [1200,1600)",
                                              "3 sync\\wait [1400,1500)", "3 kernel \"gemm\" [1500,1900)"}))
      << "an event starting where a lane's last one ended takes that lane again";
  // args[6] is rank 2's s event. Its source times 1700 and 1800 are the fixture's 1400 and 1500
  // plus the 300 shift, and its source anchor 1300 is rank 2's first start. Microsecond values are
  // printed with three decimals.
  EXPECT_EQ(writer.args[6],
            "{\"semantic_kind\":\"distributed_quillmoth_timeline_event\",\"rank\":2,\"source_timeline_db\":\"" +
                dir.file("r\\\"2.db") + "\",\"source_timeline_db_sha256\":\"" + sha256_file_hex(r2) +
                "\",\"alignment\":\"first_timeline_event_per_rank\",\"display_reference_rank\":0,"
                "\"source_start_ns\":1700,\"source_end_ns\":1800,\"node_id\":\"t/s\",\"local_node_id\":\"s\","
                "\"occurrence_idx\":0,\"database_index\":0,\"device_id\":0,\"view_name\":\"native_report_tree\","
                "\"repeat_context\":\"\",\"rooted_role_path\":\"root/s\",\"tree_depth\":1,\"event_category\":\"\","
                "\"anchor_start_idx\":1,\"anchor_end_idx\":1,\"anchor_count\":1,\"compute_us\":0.000,"
                "\"comm_us\":0.000,\"idle_us\":0.100,\"total_us\":0.100,\"self_us\":0.100,\"aux_events\":0,"
                "\"aux_us\":0.000,\"source_anchor_ns\":1300,\"display_reference_anchor_ns\":1000}");
  // args[4] is rank 2's first k, whose repeat context differs from the second k's.
  EXPECT_NE(writer.args[4].find("\"repeat_context\":\"r#1\""), std::string::npos) << writer.args[4];
  EXPECT_EQ(summary.distributed_rank_tracks, 3u);
  EXPECT_EQ(summary.distributed_timeline_slices, 12u);
}

// Rank 1's slices take (t - 6601) * 0.5 + 1601 rounded to even, so 6000 maps to 1300 and 6500 to
// 1550.
TEST(DistributedRankTracks, ReceiptRanksCarryTheirClockModelEvidence) {
  const TempDir dir;
  const std::string r0 = rank_timeline_db(dir.file("r0.db"), 0);
  const std::string r1 = rank_timeline_db(dir.file("r1.db"), 5000);
  const std::string receipt =
      testing::write_file(dir.path() / "m.jsonl", testing::end_model_line(1, "calibrated", "0.5", "6601", "1601"));
  const std::string sha = sha256_file_hex(receipt);
  RecordingWriter writer;
  PerfettoExportSummary summary;
  write_distributed_rank_tracks(build_distributed_alignment(rank_options({{1, r1}, {0, r0}}, receipt)), writer,
                                summary);

  EXPECT_EQ(writer.processes, std::vector<std::string>{
                                  "120 QuillMoth \xc2\xb7 distributed flat timeline events \xc2\xb7 collective-end "
                                  "affine aligned 1"});
  ASSERT_EQ(writer.slices.size(), 8u);
  const std::vector<std::string> rank1(writer.slices.begin() + 4, writer.slices.end());
  EXPECT_EQ(rank1, (std::vector<std::string>{"3 kernel \"gemm\" [1300,1500)", "4 hcom_allReduce [1400,1600)",
                                              "3 sync\\wait [1500,1550)", "3 kernel \"gemm\" [1550,1750)"}));
  // Rank 0's args close with identity evidence and no scale or reference points. Rank 1's args
  // repeat the model's fields as the receipt wrote them. Both end with the receipt hash.
  const std::string reference_tail =
      "\"clock_model_status\":\"reference_identity\",\"clock_model_marker_contract\":"
      "\"reference-rank-identity\",\"clock_model_metric\":\"end\",\"clock_model_receipt_sha256\":\"" +
      sha + "\"}";
  const std::string rank1_tail =
      "\"clock_model_status\":\"calibrated\",\"clock_model_marker_contract\":\"hcom_allReduce "
      "end\",\"clock_model_metric\":\"end\",\"clock_model_scale\":\"0.5\",\"clock_model_reference_source_ns\":"
      "\"6601\",\"clock_model_reference_target_ns\":\"1601\",\"clock_model_receipt_sha256\":\"" +
      sha + "\"}";
  // Every fourth slice is a first k event, whose aux_us of 0.0625 prints with three decimals as
  // 0.062. The first four args belong to rank 0.
  for (std::size_t i = 0; i < writer.args.size(); ++i) {
    EXPECT_TRUE(ends_with(writer.args[i], (i % 4 == 0 ? ",\"aux_us\":0.062," : ",\"aux_us\":0.000,") +
                                              (i < 4 ? reference_tail : rank1_tail)))
        << i << ": " << writer.args[i];
  }
  EXPECT_NE(writer.args[5].find("\"source_start_ns\":6200,\"source_end_ns\":6600,"), std::string::npos)
      << "source times stay on the rank's own clock";
}

// A value switches to exponent form when its decimal exponent is below -4 or at least 21. Digits
// past the exact decimal value come from the long double's binary form, as with 0.0001 and one
// third.
TEST(FormatLongDouble, WritesTwentyOneSignificantDigitsInTheGeneralNotation) {
  struct Case {
    long double value;
    const char* text;
  };
  const Case cases[] = {
      {1.0L, "1"},
      {0.5L, "0.5"},
      {-2.5L, "-2.5"},
      {0.0L, "0"},
      {1700000000000001000.0L, "1700000000000001000"},
      {73786976294838206464.0L, "73786976294838206464"},     // 2^66, 20 digits, still plain
      {1180591620717411303424.0L, "1.18059162071741130342e+21"},  // 2^70 needs the exponent
      {0.0001L, "0.000100000000000000000001"},  // 1e-4 itself stays plain
      {1e20L, "100000000000000000000"},
      {1e21L, "1e+21"},
      {0.00006103515625L, "6.103515625e-05"},  // 2^-14, below 1e-4
      {1.0L / 3.0L, "0.333333333333333333342"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_long_double(c.value), c.text) << c.text;
}

}  // namespace
}  // namespace quillmoth
