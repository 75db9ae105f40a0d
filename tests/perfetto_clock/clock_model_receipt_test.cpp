/*
 * Checks read_distributed_clock_model_receipt, which reads a JSON Lines receipt of per-rank clock
 * models and keeps the end-metric model of each non-reference rank. It checks each model against
 * the exported ranks and the reference rank. end_model_line builds lines from default fields that
 * each case may override. Errors are compared by exact message: path and file-size checks fail
 * first, a line defect is reported as path:line: text with blank lines counted, and a missing rank
 * is reported only after every line has been read. A successful read records the path, the SHA-256
 * of the whole file, and the status and marker contract its models share.
 */
#include "perfetto/clock_model_receipt.hpp"

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/sha256.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::message_of;
using testing::TempDir;
using testing::write_file;

// Field values are raw JSON text, so strings carry their quotes and a case can put in any JSON
// value, such as a string rank or an out-of-range number.
struct EndModelFields {
  std::string rank = "1";
  std::string status = "\"candidate_only\"";
  std::string target_clock_domain = "\"rank0\"";
  std::string marker_contract = "\"hcom_allReduce end\"";
  std::string scale = "1";
};

// source_clock_domain is always rank followed by the rank, and the comment field is extra text the
// reader ignores.
std::string end_model_line(const EndModelFields& fields) {
  return "{\"format\":\"quillmoth.distributed-clock-model/v1\",\"rank\":" + fields.rank +
         ",\"reference_rank\":0,\"metric\":\"end\",\"status\":" + fields.status +
         ",\"source_clock_domain\":\"rank" + fields.rank + "\",\"target_clock_domain\":" + fields.target_clock_domain +
         ",\"marker_contract\":" + fields.marker_contract + ",\"scale\":" + fields.scale +
         ",\"reference_source_ns\":5000.5,\"reference_target_ns\":9000,\"comment\":\"ignored\"}\n";
}

std::string end_model_line(std::string rank) {
  EndModelFields fields;
  fields.rank = std::move(rank);
  return end_model_line(fields);
}

// Listed out of order; the reader does not need the exported ranks sorted.
const std::vector<std::int32_t> ranks_0_1_2 = {2, 0, 1};

TEST(ClockModelReceipt, ReadsOneEndModelPerNonReferenceRank) {
  TempDir dir;
  // A blank first line and a CRLF-ended start-metric line sit among the two end models, and both
  // are skipped without error.
  const std::string content = "\n" + end_model_line("2") +
                              "{\"format\":\"quillmoth.distributed-clock-model/v1\",\"rank\":1,\"reference_rank\":0,"
                              "\"metric\":\"start\"}\r\n" +
                              end_model_line("1");
  const std::string path = write_file(dir.path() / "m.jsonl", content);
  const ClockModelReceipt receipt = read_distributed_clock_model_receipt(path, ranks_0_1_2, 0);
  EXPECT_EQ(receipt.receipt_path, path);
  EXPECT_EQ(receipt.receipt_sha256, sha256_hex(content));
  EXPECT_EQ(receipt.status, "candidate_only");
  EXPECT_EQ(receipt.marker_contract, "hcom_allReduce end");
  ASSERT_EQ(receipt.models.size(), 2u);
  // models is ordered by rank, so rank 1 comes first although rank 2 is read first.
  EXPECT_EQ(receipt.models.begin()->first, 1);
  const ClockModel& model = receipt.models.at(2);
  EXPECT_EQ(model.source_clock_domain, "rank2");
  EXPECT_EQ(model.target_clock_domain, "rank0");
  EXPECT_EQ(model.status, ClockModelStatus::candidate_only);
  EXPECT_EQ(model.scale, 1);
  EXPECT_EQ(model.reference_source_ns, 5000.5L);
  EXPECT_EQ(model.reference_target_ns, 9000);
  // Estimator, model kind, observation count and note take default values, since the receipt line
  // carries none of them.
  EXPECT_EQ(model.estimator, "theil_sen_median");
  EXPECT_EQ(model.model_kind, "theil_sen_affine_v1");
  EXPECT_EQ(model.observation_count, 0u);
  EXPECT_TRUE(model.note.empty());
  // 9000 + (6000 - 5000.5) * 1 = 9999.5, which rounds half to even to 10000.
  EXPECT_EQ(model.map_timestamp(6000), 10000);  // 9999.5 ties to even
}

TEST(ClockModelReceipt, AcceptsALineFeedAloneWhenOnlyTheReferenceRankIsExported) {
  TempDir dir;
  const std::string path = write_file(dir.path() / "m.jsonl", "\n");
  const std::vector<std::int32_t> only_reference = {3};
  // Only rank 3 is exported and it is the reference, so no model is required and status and
  // contract stay empty.
  const ClockModelReceipt receipt = read_distributed_clock_model_receipt(path, only_reference, 3);
  EXPECT_TRUE(receipt.models.empty());
  EXPECT_TRUE(receipt.status.empty());
  EXPECT_TRUE(receipt.marker_contract.empty());
  EXPECT_EQ(receipt.receipt_sha256, sha256_hex("\n"));
}

TEST(ClockModelReceipt, ChecksTheFileBeforeItsLines) {
  TempDir dir;
  const std::string empty = write_file(dir.path() / "empty.jsonl", "");
  // 16777216 bytes is 16 MiB; one more byte is rejected, while exactly 16 MiB passes the size
  // check and fails later because its lines hold no model.
  const std::string too_large = write_file(dir.path() / "large.jsonl", std::string(16777217, '\n'));
  const std::string largest = write_file(dir.path() / "largest.jsonl", std::string(16777216, '\n'));
  const std::string missing = dir.file("missing.jsonl");
  const std::string folder = dir.path().string();
  const std::string good = write_file(dir.path() / "good.jsonl", end_model_line("1"));
  const std::vector<std::int32_t> ranks_1_2 = {1, 2};

  EXPECT_EQ(message_of([&] { read_distributed_clock_model_receipt("", ranks_0_1_2, 0); }),
            "distributed clock-model path must not be empty");
  EXPECT_EQ(message_of([&] { read_distributed_clock_model_receipt(empty, ranks_0_1_2, 0); }),
            "distributed clock-model receipt must be between 1 byte and 16 MiB: " + empty);
  EXPECT_EQ(message_of([&] { read_distributed_clock_model_receipt(too_large, ranks_0_1_2, 0); }),
            "distributed clock-model receipt must be between 1 byte and 16 MiB: " + too_large);
  EXPECT_EQ(message_of([&] { read_distributed_clock_model_receipt(largest, ranks_0_1_2, 0); }),
            "distributed clock-model receipt must contain exactly one end model for every non-reference rank");
  // The file itself is fine, but reference rank 0 is not among the exported ranks.
  EXPECT_EQ(message_of([&] { read_distributed_clock_model_receipt(good, ranks_1_2, 0); }),
            "distributed clock-model reference rank was not provided");
  // A missing file and a folder both fail when inspected, with the system's reason appended after
  // the path.
  for (const std::string& path : {missing, folder}) {
    const std::string prefix = "cannot inspect distributed clock-model receipt: " + path + ": ";
    const std::string message = message_of([&] { read_distributed_clock_model_receipt(path, ranks_0_1_2, 0); });
    EXPECT_EQ(message.substr(0, prefix.size()), prefix) << message;
    EXPECT_GT(message.size(), prefix.size()) << message;
  }
  // The folder's failure is thrown as std::invalid_argument.
  EXPECT_THROW(read_distributed_clock_model_receipt(folder, ranks_0_1_2, 0), std::invalid_argument);
}

TEST(ClockModelReceipt, ReportsTheFirstDefectWithItsLineNumber) {
  const std::string format = "{\"format\":\"quillmoth.distributed-clock-model/v1\",";
  EndModelFields scale_zero;
  scale_zero.scale = "0";
  EndModelFields scale_negative;
  scale_negative.scale = "-1";
  EndModelFields scale_underflow;
  scale_underflow.scale = "1e-5000";
  EndModelFields synthetic;
  synthetic.status = "\"synthetic_only\"";
  EndModelFields no_contract;
  no_contract.marker_contract = "\"\"";
  EndModelFields calibrated;
  calibrated.rank = "2";
  calibrated.status = "\"calibrated\"";
  EndModelFields other_target;
  other_target.rank = "2";
  other_target.target_clock_domain = "\"host\"";
  EndModelFields other_contract;
  other_contract.rank = "2";
  other_contract.marker_contract = "\"barrier end\"";
  struct Case {
    const char* what;
    std::string content;
    std::string message;  // after the receipt path
  };
  // The format is checked even on a line whose metric would otherwise be skipped. A rank of
  // 2147483648 exceeds int32 and is reported as not matching the export, like -1 or reference rank
  // 2. A scale of 1e-5000 fails decimal parsing, whereas 0 and -1 parse and then fail the
  // positivity rule. synthetic_only is refused here although the model type has that status.
  const Case cases[] = {
      {"wrong format after two empty lines",
       "\n\n{\"format\":\"quillmoth.distributed-clock-model/v2\",\"rank\":1,\"reference_rank\":0}\n",
       ":3: unsupported model format"},
      {"no format on an ignored metric", "{\"rank\":1,\"reference_rank\":0,\"metric\":\"start\"}\n",
       ":1: missing field format"},
      {"rank as a string", format + "\"rank\":\"1\",\"reference_rank\":0}\n", ":1: field rank must be numeric"},
      {"negative rank", format + "\"rank\":-1,\"reference_rank\":0}\n", ":1: rank/reference_rank does not match export"},
      {"rank beyond int32", format + "\"rank\":2147483648,\"reference_rank\":0}\n",
       ":1: rank/reference_rank does not match export"},
      {"other reference rank", format + "\"rank\":1,\"reference_rank\":2}\n",
       ":1: rank/reference_rank does not match export"},
      {"not JSON", end_model_line("1") + "rank=2\n", ":2: expected a JSON object"},
      {"end model for the reference rank", end_model_line("0"),
       ":1: end model does not name a non-reference input rank"},
      {"end model for a rank not exported", end_model_line("5"),
       ":1: end model does not name a non-reference input rank"},
      {"zero scale", end_model_line(scale_zero), ":1: clock domains, marker contract, and positive scale are required"},
      {"negative scale", end_model_line(scale_negative),
       ":1: clock domains, marker contract, and positive scale are required"},
      {"empty marker contract", end_model_line(no_contract),
       ":1: clock domains, marker contract, and positive scale are required"},
      {"scale underflows", end_model_line(scale_underflow), ":1: invalid decimal field scale"},
      {"synthetic status", end_model_line(synthetic), ":1: status must be candidate_only or calibrated"},
      {"two end models for one rank", end_model_line("1") + end_model_line("1"), ":2: duplicate end model for rank 1"},
      {"status differs", end_model_line("1") + end_model_line(calibrated),
       ":2: all end models must share status, marker contract, and target clock domain"},
      {"target clock domain differs", end_model_line("1") + end_model_line(other_target),
       ":2: all end models must share status, marker contract, and target clock domain"},
      {"marker contract differs", end_model_line("1") + end_model_line(other_contract),
       ":2: all end models must share status, marker contract, and target clock domain"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = write_file(dir.path() / "m.jsonl", c.content);
    EXPECT_EQ(message_of([&] { read_distributed_clock_model_receipt(path, ranks_0_1_2, 0); }), path + c.message)
        << c.what;
  }
}

TEST(ClockModelReceipt, NeedsAnEndModelForEveryNonReferenceRank) {
  TempDir dir;
  // Only rank 2 has an end model, so rank 1 is missing once all lines are read.
  const std::string path = write_file(dir.path() / "m.jsonl", end_model_line("2"));
  EXPECT_EQ(message_of([&] { read_distributed_clock_model_receipt(path, ranks_0_1_2, 0); }),
            "distributed clock-model receipt must contain exactly one end model for every non-reference rank");
}

}  // namespace
}  // namespace quillmoth
