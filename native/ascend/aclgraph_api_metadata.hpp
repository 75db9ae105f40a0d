#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ascend/sqlite_access.hpp"

namespace quillmoth::ascend_sqlite_detail {

// The host-side evidence of ACLGraph capture and replay among the runtime
// API calls: graph executions, capture brackets, synchronize calls and the
// operator API calls made while a graph was captured. Times are nanoseconds.

// One aclmdlRIExecuteAsync call.
struct GraphExecuteCall {
  std::int64_t rowid = -1;
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  std::int64_t connection_id = -1;  // ties the call to its MODEL_EXECUTE task; negative: none
  std::uint64_t global_tid = 0;
};

// One call of a synchronize API; `api_name` views one of kSynchronizeApiNames.
struct HostSynchronizeCall {
  std::int64_t rowid = -1;
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  std::uint64_t global_tid = 0;
  std::string_view api_name;
};

// One aclmdlRICaptureBegin or aclmdlRICaptureEnd call.
struct CaptureApiCall {
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
};

// From a capture begin's start to its paired end's end.
struct CaptureWindow {
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
};

// One operator API call; `api_name` views a text that outlives the metadata
// build (a string-dictionary entry).
struct OperatorApiCall {
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  std::string_view api_name;
};

// One capture window with the operator API names called inside it, in call
// order, each followed by "\n".
struct CaptureSlot {
  std::int32_t slot_index = 0;
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  std::string text;
};

// The graph executions of one host thread up to the synchronize call that
// waits for them.
struct GraphLaunchBatch {
  std::uint64_t global_tid = 0;
  std::vector<std::int64_t> execute_rowids;  // in time order
  std::int64_t first_execute_rowid = -1;
  std::int64_t last_execute_rowid = -1;
  std::int64_t synchronize_rowid = -1;
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  std::string_view synchronize_api;  // one of kSynchronizeApiNames; empty when none
  bool unterminated = true;
};

struct AclGraphCannApiMetadata {
  std::vector<GraphExecuteCall> execute_calls;  // by start, end, connection id, rowid
  std::vector<GraphLaunchBatch> launch_batches;
  std::vector<CaptureSlot> capture_slots;
};

inline constexpr std::string_view kGraphExecuteApiName = "aclmdlRIExecuteAsync";
inline constexpr std::string_view kCaptureBeginApiName = "aclmdlRICaptureBegin";
inline constexpr std::string_view kCaptureEndApiName = "aclmdlRICaptureEnd";
inline constexpr std::string_view kSynchronizeApiNames[] = {
    "aclrtSynchronizeStreamWithTimeout", "aclrtSynchronizeStream", "aclrtSynchronizeDeviceWithTimeout",
    "aclrtSynchronizeDevice"};

// What a host API call is to the graph reconstruction, by its exact name.
enum class AclGraphCallRole : std::uint8_t { none, execute, synchronize, capture_begin, capture_end, operator_api };

struct AclGraphApiName {
  AclGraphCallRole role = AclGraphCallRole::none;
  std::string_view api_name;  // synchronize: one of kSynchronizeApiNames; operator: the name given
};

AclGraphApiName classify_aclgraph_api_name(std::string_view name);

// Which roles matter among the names a host API table holds: synchronize
// calls only beside executions, capture brackets and operator calls only
// when both brackets occur. Note every name first, then ask.
struct AclGraphNamesPresent {
  bool execute = false;
  bool capture_begin = false;
  bool capture_end = false;

  void note(AclGraphCallRole role);
  bool any_evidence() const { return execute || (capture_begin && capture_end); }
  bool wants(AclGraphCallRole role) const;
};

// The ACLGraph calls of one host API table, gathered row by row.
struct AclGraphApiCalls {
  std::vector<GraphExecuteCall> executions;
  std::vector<HostSynchronizeCall> synchronizations;
  std::vector<CaptureApiCall> capture_begins;
  std::vector<CaptureApiCall> capture_ends;
  std::vector<OperatorApiCall> operator_calls;
};

// Files one call under its role; a call of no role is dropped.
void add_aclgraph_api_call(AclGraphApiCalls& calls, const AclGraphApiName& name, std::int64_t rowid,
                           std::int64_t start_ns, std::int64_t end_ns, std::int64_t connection_id,
                           std::uint64_t global_tid);

// The metadata of the gathered calls: the executions as given, the capture
// slots, and the launch batches when the table records host threads.
AclGraphCannApiMetadata build_aclgraph_api_metadata(AclGraphApiCalls calls, bool has_host_threads);

// Reads the ACLGraph rows of CANN_API in one query filtered by the string ids
// of the wanted names. Nothing is read when the names that start graph
// evidence (an execution, or both capture brackets) are not in the
// dictionary, or CANN_API has no name column. Rows whose integer times have
// no positive duration are left out, as they are from the runtime calls.
// Throws std::runtime_error "failed to load ACLGraph CANN_API metadata: ".
AclGraphCannApiMetadata load_aclgraph_cann_api_metadata(const ReadOnlyDatabase& db,
                                                        const AscendStringDictionary& dictionary);

// Every id whose text equals `text` exactly, ascending.
std::vector<std::int64_t> string_ids_with_text(const AscendStringDictionary& dictionary, std::string_view text);

// The name of an operator API call ("aclnn..." but not its "...GetWorkspaceSize"
// query, or "...Operation::Execute..."), or "" for any other call.
std::string_view classify_cann_api_name(std::string_view name);

// Pairs the i-th begin with the i-th end, both in time order, keeping the
// pairs whose begin starts before the end ends. Sorts both lists.
std::vector<CaptureWindow> pair_capture_windows(std::vector<CaptureApiCall>& begins,
                                                std::vector<CaptureApiCall>& ends);

// One slot per window, with the operator calls that lie wholly inside it.
// Sorts the calls.
std::vector<CaptureSlot> collect_capture_slots(const std::vector<CaptureWindow>& windows,
                                               std::vector<OperatorApiCall>& calls);

// The texts, each followed by "\n".
std::string join_lines(const std::vector<std::string_view>& texts);

// Cuts each host thread's executions into batches closed by its next
// synchronize call; ordered by start, thread, first execution.
std::vector<GraphLaunchBatch> build_graph_launch_batches(const std::vector<GraphExecuteCall>& executions,
                                                         const std::vector<HostSynchronizeCall>& synchronizations);

}  // namespace quillmoth::ascend_sqlite_detail
