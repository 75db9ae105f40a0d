#pragma once

// The CUDA graph steps of the Nsight Systems loader: the readers of graph
// launches and of the kernels and copies that ran as graph nodes, the
// signatures that decide whether a launch is an exact replay, and the graph
// trace.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cuda_hygon/cuda_nsys_access.hpp"

namespace quillmoth::cuda_nsys_detail {

inline constexpr std::string_view kCudaRuntimeTable = "CUPTI_ACTIVITY_KIND_RUNTIME";
inline constexpr std::string_view kCudaMemcpyTable = "CUPTI_ACTIVITY_KIND_MEMCPY";
inline constexpr std::string_view kCudaGraphNodeEventsTable = "CUDA_GRAPH_NODE_EVENTS";
inline constexpr std::string_view kCudaGraphTraceTable = "CUPTI_ACTIVITY_KIND_GRAPH_TRACE";
inline constexpr std::string_view kCudaGraphReplayUnitSource = "CUDA_GRAPH_REPLAY_UNIT";

// One graph-launch API call of the runtime table.
struct CudaGraphLaunch {
  SourceRefId source_ref_id;
  std::int64_t source_row_id = 0;
  std::int64_t process_id = -1;  // cuda_process_key of globalTid
  std::int64_t correlation_id = -1;
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
};

enum class CudaGraphChildKind : std::uint8_t { kernel, communication, memcpy };

// One kernel or memory copy that ran as a node of a graph launch.
struct CudaGraphChild {
  std::int64_t source_row_id = 0;
  std::int64_t process_id = -1;  // cuda_process_key of globalPid
  std::int64_t correlation_id = -1;
  std::int64_t graph_node_id = -1;
  std::int64_t context_id = -1;
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  // The kernel's name, or "CudaMemcpy kind=K bytes=B"; views a text of the
  // profile's symbol table or of CudaGraphChildren::owned_labels.
  std::string_view label;
  SourceRefId source_ref_id;
  TaskId task_id;
  TraceEventId trace_event_id;
  std::uint32_t device_id = 0;
  std::uint32_t stream_id = 0;
  CudaGraphChildKind kind = CudaGraphChildKind::kernel;
  bool placement_valid = true;  // device and stream were both 0..2^32-1
};

// "kernel", "communication" or "memcpy".
std::string_view cuda_graph_child_kind_word(CudaGraphChildKind kind);

// The children of every launch, with the texts their labels view.
struct CudaGraphChildren {
  std::vector<CudaGraphChild> rows;
  std::unordered_set<std::string> owned_labels;
};

// Graph node id to its one original node id.
using CudaOriginalNodeIds = std::map<std::int64_t, std::int64_t>;

// The first source reference of the table, or the invalid id.
SourceRefId find_source_ref_by_table(const NativeIr& profile, std::string_view table);

// Source row id to the first task made from it, over the tasks of one
// source. Nsight row ids are dense, so the usual form is an array indexed by
// row id; sparse ids fall back to a sorted array of pairs. Either takes a
// fraction of a hash map's memory for the millions of kernels of an export.
class CudaSourceRowTasks {
 public:
  CudaSourceRowTasks() = default;
  CudaSourceRowTasks(const NativeIr& profile, SourceRefId source);
  TaskId find(std::uint64_t source_row_id) const;  // the invalid id when absent
  std::size_t size() const { return count_; }

 private:
  std::vector<TaskId> by_row_;
  std::vector<std::pair<std::uint64_t, TaskId>> sparse_;
  std::size_t count_ = 0;
};


std::vector<CudaGraphLaunch> load_cuda_graph_launch_apis(const ReadOnlyDatabase& db, const NativeIr& profile,
                                                         const CudaStringTable& strings);
void load_cuda_graph_kernel_children(const ReadOnlyDatabase& db, const NativeIr& profile,
                                     CudaGraphChildren& children);
void load_cuda_graph_memcpy_children(const ReadOnlyDatabase& db, const NativeIr& profile,
                                     CudaGraphChildren& children);
CudaOriginalNodeIds load_cuda_graph_node_original_ids(const ReadOnlyDatabase& db);

// Whether the export's graph-node activity can be trusted: every table with
// graph node ids is one the children readers read, and its graph-node rows
// carry the identity fields the signatures need.
bool probe_cuda_graph_node_capability(const ReadOnlyDatabase& db);

// What one launch ran, and whether it is an exact replay.
struct CudaGraphLaunchAnalysis {
  CudaGraphLaunch launch;
  std::span<CudaGraphChild> children;  // views the step's children; the build sorts them
  ReplayCompositionStatus status = ReplayCompositionStatus::recognized_complete_pattern;
  std::string raw_node_set;
  std::string observed_stream_set;
  std::string lane_listing;
  std::uint32_t device_id = 0;
  std::uint32_t lane_count = 0;
  std::uint32_t compute_count = 0;
  std::uint32_t communication_count = 0;
  std::uint32_t data_move_count = 0;
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  TaskId first_task_id;
  TaskId last_task_id;
};

// Sorts the children and builds the three signature texts, or sets status 3
// (no children) or 7 (children that disagree or lack identities).
void build_cuda_graph_signatures(CudaGraphLaunchAnalysis& analysis);

void load_cuda_graph_replay_units(const ReadOnlyDatabase& db, NativeIr& profile, const CudaNsysLoadOptions& options,
                                  const CudaStringTable& strings);

void load_cuda_graph_trace(const ReadOnlyDatabase& db, NativeIr& profile, const CudaNsysLoadOptions& options,
                           const CudaNsysInventory& inventory);

}  // namespace quillmoth::cuda_nsys_detail
