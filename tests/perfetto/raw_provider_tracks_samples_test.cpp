/*
 * Runs the program end to end on two Ascend profiler samples and checks the Perfetto JSON document
 * it writes and the summary it prints on stderr. The checks cover the raw_slices count, the time
 * origin, the process and thread metadata of the raw-provider tracks, the frequency counter
 * samples, slice names, and that every TASK row appears once by its rowid. The helpers match exact
 * substrings of the document instead of parsing JSON, so they rely on the key order and spacing
 * the writer emits. A sample missing from the machine skips only its own case, and the skip is
 * reported once every case has run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "schema/schema_test_support.hpp"
#include "support/fixtures.hpp"
#include "support/program_run.hpp"

namespace quillmoth {
namespace {

using testing::shell_quote;
using testing::TempDir;

// Counts matches that do not overlap, because each search resumes after the whole previous match;
// "aa" in "aaaa" counts 2, not 3.
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// The source_rowid of every slice of the category, in document order.
std::vector<std::string> source_rowids(const std::string& document, const std::string& category,
                                       const std::string& args_start) {
  // Finds the first ",\"args\":" after each category marker and adds 8, its length, to land on the
  // args object. It expects args_start there, then takes the text up to the next comma or brace.
  // For args {…"source_rowid":42,"deviceId":0} this yields "42".
  std::vector<std::string> rowids;
  const std::string marker = "\"cat\":\"" + category + "\"";
  for (std::size_t at = document.find(marker); at != std::string::npos; at = document.find(marker, at + 1)) {
    const std::size_t args = document.find(",\"args\":", at) + 8;
    EXPECT_EQ(document.compare(args, args_start.size(), args_start), 0) << document.substr(args, 200);
    const std::size_t value = args + args_start.size();
    rowids.push_back(document.substr(value, document.find_first_of(",}", value) - value));
  }
  return rowids;
}

// Builds the exact text of a process_name metadata event, so that find can match the writer's
// output byte for byte.
std::string process_event(int pid, const std::string& name) {
  return "{\"ph\":\"M\",\"pid\":" + std::to_string(pid) + ",\"tid\":0,\"name\":\"process_name\",\"args\":{\"name\":\"" +
         name + "\"}}";
}

// Builds the exact text of a thread_name metadata event, for the same byte-for-byte match as
// process_event.
std::string thread_event(int pid, int tid, const std::string& name) {
  return "{\"ph\":\"M\",\"pid\":" + std::to_string(pid) + ",\"tid\":" + std::to_string(tid) +
         ",\"name\":\"thread_name\",\"args\":{\"name\":\"" + name + "\"}}";
}

// The default run of an Ascend sample with a Perfetto output draws the
// profiler's own rows: every row of the four drawn tables, each slice
// pointing back at its row, on a clock whose origin is the first frequency
// sample.
TEST(RawProviderTracksSamples, AscendRanksDrawEveryRawRow) {
  // Passing nullptr clears the rule variable, so rules from the caller's environment cannot change
  // the counts and names checked below.
  const testing::ScopedEnvironmentVariable classification{"QUILLMOTH_CLASSIFICATION_RULES", nullptr};
  const testing::ScopedEnvironmentVariable symbols{"QUILLMOTH_SYMBOL_RULES", nullptr};
  const testing::ScopedEnvironmentVariable reconciliation{"QUILLMOTH_EVENT_RECONCILIATION_RULES", nullptr};
  // The expected values are kept as text because they are compared as substrings of the document,
  // not as parsed numbers.
  struct Case {
    const char* sample;
    std::uint64_t raw_slices;
    const char* time_origin_ns;  // AICORE_FREQ's first sample
    const char* first_task_ts;
    int device;
  };
  const Case cases[] = {
      {"ascend/level0_rank0_ascend_pytorch_profiler_0.db", 3727, "1736407067828901000", "117224.104", 0},
      {"ascend/level0_rank1_ascend_pytorch_profiler_1.db", 3726, "1736407067828946000", "112307.279", 1},
  };
  // Records samples that cannot be found, so the loop can skip those cases without failing.
  testing::AbsentSamples absent;
  for (const Case& c : cases) {
    const TempDir dir;
    const auto sample = absent.copy(dir, c.sample);
    if (!sample) continue;
    const std::string document_path = dir.file("t.json");
    const testing::ProgramRun run =
        testing::run_program(dir, QUILLMOTH_PROGRAM,
                             shell_quote(*sample) + " --output " + shell_quote(dir.file("a.db")) + " --perfetto-out " +
                                 shell_quote(document_path));
    ASSERT_EQ(run.status, 0) << c.sample << ": " << run.err;
    // The program prints its summary on stderr as an indented "raw_slices: N" line.
    EXPECT_NE(run.err.find("\n  raw_slices: " + std::to_string(c.raw_slices) + "\n"), std::string::npos)
        << c.sample << ": " << run.err;
    const std::string document = testing::read_file(document_path);
    EXPECT_NE(document.find(std::string("\"time_origin_ns\":") + c.time_origin_ns + ","), std::string::npos)
        << c.sample;
    const std::string first_task = std::string("\"cat\":\"raw.TASK\",\"ts\":") + c.first_task_ts + ",";
    // The first raw.TASK slice in the document must be the one that carries first_task_ts, so the
    // position of the category alone and the position of category plus ts must be equal.
    EXPECT_EQ(document.find("\"cat\":\"raw.TASK\""), document.find(first_task)) << c.sample;

    const char* processes[] = {"PYTORCH_API", "CANN_API", "COMMUNICATION_OP", "TASK", "AICORE frequency"};
    // Source 0's five drawn tables take pids 300 to 304 in this order.
    for (int offset = 0; offset < 5; ++offset) {
      EXPECT_NE(document.find(process_event(300 + offset, std::string("Raw provider · ") + processes[offset])),
                std::string::npos)
          << c.sample << ": " << processes[offset];
    }
    // The frequency counter of device d is thread d + 1.
    const std::string device = "device " + std::to_string(c.device);
    const std::string counter_tid = std::to_string(c.device + 1);
    EXPECT_NE(document.find(thread_event(303, 1, device + " · stream 2 · lane 0")), std::string::npos) << c.sample;
    EXPECT_NE(document.find(thread_event(304, c.device + 1, device + " · AICORE MHz")), std::string::npos)
        << c.sample;
    // Only the two samples of this device's counter thread are counted; other devices use other
    // tids.
    EXPECT_EQ(count_of(document, "{\"ph\":\"C\",\"pid\":304,\"tid\":" + counter_tid +
                                     ",\"name\":\"AICORE frequency\","),
              2u)
        << c.sample;
    EXPECT_EQ(count_of(document, "\"name\":\"hcom_allReduce__576_"), 4u) << c.sample;
    // Tasks without a COMPUTE_TASK_INFO name and the communication group
    // read the text of their string ids.
    EXPECT_EQ(count_of(document, "\"name\":\"Task "), 0u) << c.sample;
    EXPECT_EQ(count_of(document, "\"name\":\"Notify Wait\","), 112u) << c.sample;
    EXPECT_NE(document.find(thread_event(
                  302, 1, "groupName 90.91.105.46%enp189s0f0_60000_0_1736407029972691 · lane 0")),
              std::string::npos)
        << c.sample;

    // Every TASK row once, by its own rowid.
    const std::vector<std::string> rowids = source_rowids(
        document, "raw.TASK",
        "{\"source_id\":\"raw-source-000\",\"source_table\":\"TASK\",\"embedded_table_name\":\"TASK\","
        "\"source_rowid\":");
    // The sort is numeric through stoll because a text sort would put "10" before "9". Equality
    // with the SQL rowid list then means each TASK row appears exactly once, with none missing or
    // repeated.
    std::vector<std::string> sorted = rowids;
    std::sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
      return std::stoll(a) < std::stoll(b);
    });
    EXPECT_EQ(sorted, testing::query_rows(*sample, "SELECT rowid FROM TASK ORDER BY rowid")) << c.sample;
  }
  // Reached after every case has run, so a missing sample never hides the checks of one that is
  // present.
  QUILLMOTH_SKIP_IF_SAMPLES_ABSENT(absent);
}

}  // namespace
}  // namespace quillmoth
