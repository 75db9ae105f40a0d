/*
 * Turns a runtime-device row bundle into metadata key/value entries, with each count written as
 * decimal text.
 */
#include "writers/runtime_device_metadata.hpp"

#include <string>

namespace quillmoth {

std::vector<MetadataEntry> runtime_device_metadata_entries(const RuntimeDeviceRows& rows) {
  // Only the first four entries depend on the rows; an empty bundle yields "0" for them. The
  // host-activity counts and limits are always "0".
  return {
      {"device_work_count", std::to_string(rows.device_work.size())},
      {"runtime_device_relation_count", std::to_string(rows.relations.size())},
      {"anchor_runtime_relation_count", std::to_string(rows.anchor_runtime_relations.size())},
      {"anchor_host_interval_count", std::to_string(rows.anchor_host_intervals.size())},
      {"anchor_host_activity_count", "0"},
      {"anchor_host_api_summary_count", "0"},
      {"anchor_host_activity_materialization_state", "query_time_only"},
      {"anchor_host_activity_candidate_upper_bound", "0"},
      {"anchor_host_activity_materialization_limit", "0"},
  };
}

}  // namespace quillmoth
