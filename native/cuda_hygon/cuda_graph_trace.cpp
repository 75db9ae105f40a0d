#include <stdexcept>

#include "cuda_hygon/cuda_graph_access.hpp"
#include "model/signature_hash.hpp"

namespace quillmoth::cuda_nsys_detail {

namespace {

enum GraphTraceColumn : int { kRowId = 0, kStart, kEnd, kDevice, kStream, kGraph };

}  // namespace

// Each graph trace row is one replay of a graph on a stream: it becomes an
// event "CudaGraphReplay T<n>" and a replay unit of the graph's template.
// Templates are numbered after those already in the profile, so graph trace
// names never collide with the exact CUDA graph units before them.
void load_cuda_graph_trace(const ReadOnlyDatabase& db, NativeIr& profile, const CudaNsysLoadOptions& options,
                           const CudaNsysInventory& inventory) {
  if (!list_contains(inventory.activity_tables, kCudaGraphTraceTable) ||
      count_cuda_table_rows(db, kCudaGraphTraceTable) <= 0) {
    return;
  }
  const CudaColumnMap columns = read_cuda_table_columns(db, kCudaGraphTraceTable);
  const std::string start = first_present_column(columns, {"start", "timestamp"});
  if (start.empty()) throw std::runtime_error("unsupported CUDA/Nsight graph trace schema: missing start or timestamp");
  const std::string quoted_start = quote_sql_identifier(start);
  std::string sql = "SELECT rowid, " + quoted_start;
  for (const std::string& column :
       {resolve_cuda_column(columns, "end"), first_present_column(columns, {"deviceId", "device"}),
        first_present_column(columns, {"streamId", "stream"}),
        first_present_column(columns, {"executableGraphId", "graphExecId", "graphId", "graphNodeId"})}) {
    sql += ", " + column_sql_or_null(column);
  }
  sql += " FROM " + quote_sql_identifier(kCudaGraphTraceTable) + " WHERE " + quoted_start + " IS NOT NULL ORDER BY " +
         quoted_start + ", rowid";

  const SourceRefId source = profile.source_refs.append({
      .source_kind = options.source_kind,
      .source_path = options.db_path,
      .source_table = std::string(kCudaGraphTraceTable),
      .source_row_id = 0,
  });
  const ProfileStatement statement(db, sql);
  using sqlite_profile_detail::column_int64_or;
  std::unordered_map<std::string, GraphTemplateId> templates;  // by graph key
  std::unordered_map<std::uint32_t, SymbolId> event_names;     // by template
  CudaStreamMap streams;
  while (sqlite_profile_detail::step_row(statement, "failed to load CUDA/Nsight graph trace rows: ")) {
    const std::int64_t rowid = column_int64_or(statement, kRowId, 0);
    const std::int64_t start_ns = column_int64_or(statement, kStart, 0);
    std::int64_t end_ns = column_int64_or(statement, kEnd, start_ns);
    if (end_ns <= start_ns && __builtin_add_overflow(start_ns, 1, &end_ns)) continue;
    // A replay's placement only names its timeline: wide values keep their low 32 bits.
    const auto device_id = static_cast<std::uint32_t>(sqlite_profile_detail::column_non_negative(statement, kDevice));
    const auto stream_id = static_cast<std::uint32_t>(sqlite_profile_detail::column_non_negative(statement, kStream));
    // A row without a graph identifier is a graph of its own.
    const std::int64_t graph = column_int64_or(statement, kGraph, -1);
    std::string key = graph >= 0 ? std::to_string(graph) : "row-" + std::to_string(static_cast<std::uint64_t>(rowid));

    const auto [it, inserted] = templates.try_emplace(std::move(key));
    if (inserted) it->second = profile.graph_templates.append(source, signature_hash(it->first), 0u);
    const GraphTemplateId graph_template = it->second;
    profile_loader_detail::register_device_stream(profile, streams, source, device_id, stream_id);
    SymbolId& name = event_names[graph_template.value];
    if (!name.valid()) name = profile.symbols.intern("CudaGraphReplay T" + std::to_string(graph_template.value + 1u));
    const TraceEventId event =
        profile.trace_events.append({
            .source_ref_id = source,
            .source_row_id = rowid,
            .device_id = device_id,
            .stream_id = stream_id,
            .start_ns = start_ns,
            .end_ns = end_ns,
            .raw_name = name,
        });
    profile.replay_units.append({
        .graph_template_id = graph_template,
        .source_ref_id = source,
        .launch_trace_event_id = event,
    });
  }
}

}  // namespace quillmoth::cuda_nsys_detail
