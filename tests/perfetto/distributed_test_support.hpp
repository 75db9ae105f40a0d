#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "perfetto/export_records.hpp"
#include "support/fixtures.hpp"

namespace quillmoth::testing {

// A rank timeline at `path`, built from distributed_rank_timeline.sql with
// every occurrence moved by `shift_ns`, then `extra_sql` run on it.
inline std::string rank_timeline_db(const std::string& path, std::int64_t shift_ns, std::string_view extra_sql = "") {
  create_db_from_sql(path, read_file(text_fixture_path("distributed_rank_timeline.sql")) +
                               "UPDATE quillmoth_tree_node_occurrence SET start_ns = start_ns + " +
                               std::to_string(shift_ns) + ", end_ns = end_ns + " + std::to_string(shift_ns) + ";" +
                               std::string(extra_sql));
  return path;
}

// Export options naming the rank inputs and, when not empty, the receipt.
inline PerfettoExportOptions rank_options(std::vector<DistributedRankInput> ranks, std::string receipt = "") {
  PerfettoExportOptions options;
  options.distributed_ranks = std::move(ranks);
  options.distributed_clock_model_path = std::move(receipt);
  return options;
}

// One end model of a receipt for `rank` onto rank 0: t -> (t - source) * scale + target.
inline std::string end_model_line(std::int32_t rank, std::string_view status, std::string_view scale,
                                  std::string_view reference_source_ns, std::string_view reference_target_ns) {
  return "{\"format\":\"quillmoth.distributed-clock-model/v1\",\"rank\":" + std::to_string(rank) +
         ",\"reference_rank\":0,\"metric\":\"end\",\"status\":\"" + std::string(status) +
         "\",\"source_clock_domain\":\"rank" + std::to_string(rank) +
         "\",\"target_clock_domain\":\"rank0\",\"marker_contract\":\"hcom_allReduce end\",\"scale\":" +
         std::string(scale) + ",\"reference_source_ns\":" + std::string(reference_source_ns) +
         ",\"reference_target_ns\":" + std::string(reference_target_ns) + "}\n";
}

}  // namespace quillmoth::testing
