#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ascend/aclgraph_api_metadata.hpp"
#include "model/diagnostics.hpp"

namespace quillmoth::ascend_sqlite_detail {

// ACLGraph capture records of a run, from the CaptureStreamInfo table that
// the host side keeps in stream_info.db: which model was captured on which
// capture stream of a device, from which original stream, and when.
// A CaptureStreamInfo row: device_id 0, model_id 3, stream_id 12,
// original_stream_id 2, timestamp 1700000000123.

struct CaptureStreamMember {
  std::uint64_t rowid = 0;
  std::int64_t original_stream_id = -1;
  std::uint64_t stream_id = 0;  // the capture stream
};

// The rows of one (device, model); model ids are never negative here.
struct CaptureModelGroup {
  std::uint32_t device_id = 0;
  std::int64_t model_id = 0;
  // The smallest non-negative timestamp of the rows; when none is, that of
  // the last row (-1 when absent).
  std::int64_t first_timestamp = -1;
  std::vector<CaptureStreamMember> members;  // in query order
};

struct CaptureStreamInformation {
  // Every capture stream of each device, also of rows without a model id.
  std::unordered_map<std::uint32_t, std::unordered_set<std::uint64_t>> capture_streams_by_device;
  std::uint32_t capture_group_size = 0;
  std::vector<CaptureModelGroup> model_captures;  // by device, then model id
  // Filled by the loader from the host API metadata, after the read.
  std::vector<CaptureSlot> capture_slots;
  std::string capture_dictionary;
};

// The stream_info.db that belongs to a monolithic database: host/sqlite/
// beside it, or, for a database in an ASCEND_PROFILER_OUTPUT folder, under
// the single PROF_* folder next to that folder. The file may not exist.
// Directory listing errors are thrown.
std::string locate_stream_info_db(const std::string& db_path);

// Whether the file is readable and holds CaptureStreamInfo with device_id,
// model_id and a stream column (stream_id, or else model_stream_id).
// SQLite failures are thrown.
bool has_capture_stream_info_table(const std::string& path);

// Reads CaptureStreamInfo; the empty record when the file is not readable or
// the table has no stream column. Throws std::runtime_error
// "failed to load CaptureStreamInfo: " when a query step fails.
CaptureStreamInformation load_capture_stream_info(const std::string& path);

// The capture stream information is optional evidence beside a good main
// database: these two forms of the test and the read turn an unreadable,
// corrupt or foreign stream_info.db into an absent one, with the line
// the warning "ignoring unreadable capture stream information: PATH (REASON)".
bool capture_stream_info_usable(const std::string& path, DiagnosticsSink& diagnostics);
CaptureStreamInformation load_capture_stream_info_or_empty(const std::string& path, DiagnosticsSink& diagnostics);

}  // namespace quillmoth::ascend_sqlite_detail
