/*
 * Reads a profile database's CUDA activity tables to find graph launch calls, the kernel and copy
 * rows they produced, and whether graph-node data is complete enough to match them. Launch calls
 * come from the runtime table. They are filtered by name and kept only when the profile already
 * has a task for their row. Children come from the kernel and memcpy tables through one loader
 * configured by a ChildTable. CudaSourceRowTasks maps each table's row ids back to the profile's
 * tasks. Original node ids are read on their own, and the capability probe checks the identity
 * columns of every table with graph-node rows.
 */
#include <algorithm>
#include <set>
#include <stdexcept>

#include "cuda_hygon/cuda_graph_access.hpp"
#include "model/ascii_case.hpp"

namespace quillmoth::cuda_nsys_detail {

namespace {

using sqlite_profile_detail::column_int64_or;
using sqlite_profile_detail::step_row;

// Result positions of the children query; the copy table adds bytes and copyKind.
enum ChildColumn : int {
  // Positions follow the SELECT list that child_query builds: rowid, start, end, device, stream,
  // the first two identity columns, graphNodeId, then globalPid or NULL, then bytes and copyKind
  // for the copy table only.
  kChildRowId = 0,
  kChildStart,
  kChildEnd,
  kChildDevice,
  kChildStream,
  kChildContext,
  kChildCorrelation,
  kChildGraphNode,
  kChildGlobalPid,
  kChildBytes,
  kChildCopyKind,
};

// What differs between the kernel and the copy children.
struct ChildTable {
  std::string_view table;
  // Order matters: child_query reads index 0 as the context column and 1 as the correlation
  // column, and when present reads 2 and 3 as the columns behind kChildBytes and kChildCopyKind.
  std::vector<std::string_view> identity_columns;  // besides graphNodeId; bytes and copyKind for copies
  std::string_view error_prefix;
};

// A function-local static, built on first use and shared by the children loader and the capability
// probe.
const ChildTable& kernel_child_table() {
  static const ChildTable table{kCudaKernelTable, {"contextId", "correlationId"},
                                "failed to load CUDA graph kernel children: "};
  return table;
}

const ChildTable& memcpy_child_table() {
  static const ChildTable table{kCudaMemcpyTable, {"contextId", "correlationId", "bytes", "copyKind"},
                                "failed to load CUDA graph memcpy children: "};
  return table;
}

// The children query of one table, or an empty text when the table lacks a
// column the children need. Times, device and stream are found like the
// activity loaders find them; the process comes from globalPid when present.
std::string child_query(const ReadOnlyDatabase& db, const ChildTable& table) {
  const CudaColumnMap columns = read_cuda_table_columns(db, table.table);
  const std::string start = first_present_column(columns, {"start", "timestamp"});
  const std::string end = resolve_cuda_column(columns, "end");
  const std::string device = first_present_column(columns, {"deviceId", "device"});
  const std::string stream = first_present_column(columns, {"streamId", "stream"});
  const std::string graph_node = resolve_cuda_column(columns, "graphNodeId");
  std::vector<std::string> identity;
  for (const std::string_view name : table.identity_columns) identity.push_back(resolve_cuda_column(columns, name));
  // Any missing required or identity column makes the whole table unusable rather than selecting
  // NULL for it; only globalPid goes through column_sql_or_null instead of being required.
  for (const std::string* column : {&start, &end, &device, &stream, &graph_node}) {
    if (column->empty()) return std::string();
  }
  for (const std::string& column : identity) {
    if (column.empty()) return std::string();
  }
  const std::string correlation = quote_sql_identifier(identity[1]);
  const std::string node = quote_sql_identifier(graph_node);
  std::string sql = "SELECT rowid, " + quote_sql_identifier(start) + ", " + quote_sql_identifier(end) + ", " +
                    quote_sql_identifier(device) + ", " + quote_sql_identifier(stream) + ", " +
                    quote_sql_identifier(identity[0]) + ", " + correlation + ", " + node + ", " +
                    column_sql_or_null(resolve_cuda_column(columns, "globalPid"));
  // Only the copy table has more than two identity columns, and these add bytes and copyKind at
  // kChildBytes and kChildCopyKind.
  if (identity.size() > 2) sql += ", " + quote_sql_identifier(identity[2]) + ", " + quote_sql_identifier(identity[3]);
  // Each launch sorts its own children by time, with the row id as the last
  // key, so the table is read in storage order rather than sorted whole.
  return sql + " FROM " + quote_sql_identifier(table.table) + " WHERE " + correlation + " IS NOT NULL AND " + node +
         " IS NOT NULL ORDER BY rowid";
}

// A device or stream number of a child, or nothing when it is NULL, negative
// or wider than 32 bits.
bool read_child_number(const ProfileStatement& statement, int column, std::uint32_t& number) {
  // A NULL reads as -1, whose unsigned form has its high bits set, so NULL, negatives and values
  // of 2^32 or more all fail one shift test. For example, 5 passes, while 4294967296 shifts to 1
  // and is rejected.
  const std::int64_t value = column_int64_or(statement, column, -1);
  if ((static_cast<std::uint64_t>(value) >> 32) != 0) return false;
  number = static_cast<std::uint32_t>(value);
  return true;
}

// Appends one CudaGraphChild for each table row that CudaSourceRowTasks maps to a task. Nothing is
// appended when the source ref or a required column is missing. children may already hold rows
// from the other table, which is why the reserve adds to its current size.
void load_cuda_graph_children(const ReadOnlyDatabase& db, const NativeIr& profile, const ChildTable& table,
                              CudaGraphChildren& children) {
  const SourceRefId source = find_source_ref_by_table(profile, table.table);
  if (!source.valid()) return;
  const std::string sql = child_query(db, table);
  if (sql.empty()) return;
  const CudaSourceRowTasks tasks(profile, source);
  const bool is_memcpy = table.table == kCudaMemcpyTable;
  // At most one child per task of the table; reserving that much address
  // space touches no memory the children do not fill.
  children.rows.reserve(children.rows.size() + tasks.size());
  const ProfileStatement statement(db, sql);
  while (step_row(statement, table.error_prefix)) {
    const std::int64_t rowid = column_int64_or(statement, kChildRowId, 0);
    // The row id is the key shared with the trace event the task was built from; a row without a
    // task is dropped.
    const TaskId task_id = tasks.find(static_cast<std::uint64_t>(rowid));
    if (!task_id.valid()) continue;
    const TaskRow& task = profile.tasks.at(task_id);
    CudaGraphChild child;
    child.source_ref_id = source;
    child.task_id = task_id;
    child.trace_event_id = task.trace_event_id;
    child.source_row_id = rowid;
    child.process_id = cuda_process_key(column_int64_or(statement, kChildGlobalPid, -1));
    child.correlation_id = column_int64_or(statement, kChildCorrelation, -1);
    child.graph_node_id = column_int64_or(statement, kChildGraphNode, -1);
    child.context_id = column_int64_or(statement, kChildContext, -1);
    // Both numbers must be readable; if either fails, both are zeroed and placement_valid stays
    // false, which build_cuda_graph_signatures later treats as ambiguous launch evidence.
    child.placement_valid = read_child_number(statement, kChildDevice, child.device_id) &&
                            read_child_number(statement, kChildStream, child.stream_id);
    if (!child.placement_valid) child.device_id = child.stream_id = 0;
    child.start_ns = column_int64_or(statement, kChildStart, 0);
    child.end_ns = column_int64_or(statement, kChildEnd, 0);
    if (is_memcpy) {
      child.kind = CudaGraphChildKind::memcpy;
      std::string label =
          cuda_memcpy_name(column_int64_or(statement, kChildCopyKind, 0), column_int64_or(statement, kChildBytes, 0));
      // The label is taken from the element that owned_labels holds, so an equal label already
      // stored is reused rather than added again.
      child.label = *children.owned_labels.insert(std::move(label)).first;
    } else {
      // A kernel task that has a comm name counts as communication. The label is the task's op
      // symbol, or cuda_kernel_ followed by the row id when the task has no op name.
      child.kind = task.comm_name.valid() ? CudaGraphChildKind::communication : CudaGraphChildKind::kernel;
      if (task.op_name.valid()) {
        child.label = profile.symbols.at(task.op_name);
      } else {
        child.label = *children.owned_labels
                           .insert("cuda_kernel_" + std::to_string(static_cast<std::uint64_t>(rowid)))
                           .first;
      }
    }
    children.rows.push_back(child);
  }
}

bool is_graph_launch_name(std::string_view name) {
  return ascii_lower(name).find("cudagraphlaunch") != std::string::npos;
}

// Runs a single-value query such as COUNT(*) and returns its first column, or 0 when that value is
// NULL.
std::int64_t count_rows(const ReadOnlyDatabase& db, const std::string& sql, std::string_view error_prefix) {
  const ProfileStatement statement(db, sql);
  statement.step_one_row(error_prefix);
  return column_int64_or(statement, 0, 0);
}

}  // namespace

// The kernel case breaks out of the switch, so the trailing return gives kernel both for that case
// and for any value outside the listed enumerators.
std::string_view cuda_graph_child_kind_word(CudaGraphChildKind kind) {
  switch (kind) {
    case CudaGraphChildKind::communication: return "communication";
    case CudaGraphChildKind::memcpy: return "memcpy";
    case CudaGraphChildKind::kernel: break;
  }
  return "kernel";
}

// A linear scan that returns the first source ref whose table matches, or an invalid id when none
// does.
SourceRefId find_source_ref_by_table(const NativeIr& profile, std::string_view table) {
  for (const SourceRefRow& source : profile.source_refs) {
    if (source.source_table == table) return source.id;
  }
  return SourceRefId{};
}

// Builds the row-id index in two passes over the tasks, skipping tasks without a trace event. The
// first pass counts the source's tasks and finds the largest row id. The second fills a dense
// vector indexed by row when the largest row is at most about twice the count, and a sorted sparse
// list otherwise. For example, 100 tasks with rows up to 199 give 199/2 = 99 <= 100, so a
// 200-entry vector is used, while rows up to 1000 go sparse.
CudaSourceRowTasks::CudaSourceRowTasks(const NativeIr& profile, SourceRefId source) {
  if (!source.valid()) return;
  const auto for_each_task = [&](auto&& fn) {
    for (const TaskRow& task : profile.tasks) {
      if (task.source_ref_id != source || !task.trace_event_id.valid()) continue;
      fn(static_cast<std::uint64_t>(profile.trace_events.at(task.trace_event_id).source_row_id), task.id);
    }
  };
  std::uint64_t max_row = 0;
  for_each_task([&](std::uint64_t row, TaskId) {
    ++count_;
    max_row = std::max(max_row, row);
  });
  if (count_ == 0) return;
  if (max_row / 2 <= count_) {
    by_row_.assign(max_row + 1, TaskId{});
    for_each_task([&](std::uint64_t row, TaskId task) {
      // Only the first task seen for a row is kept, matching the sparse path.
      if (!by_row_[row].valid()) by_row_[row] = task;
    });
    return;
  }
  sparse_.reserve(count_);
  for_each_task([&](std::uint64_t row, TaskId task) { sparse_.emplace_back(row, task); });
  // stable_sort keeps tasks with equal rows in task order, so unique keeps the earliest one, as
  // the dense path does.
  std::stable_sort(sparse_.begin(), sparse_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  sparse_.erase(std::unique(sparse_.begin(), sparse_.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                sparse_.end());
}

TaskId CudaSourceRowTasks::find(std::uint64_t source_row_id) const {
  // A dense lookup returns an invalid id for a row past the end or a hole. A sparse lookup
  // binary-searches the sorted pairs. An index for a source without tasks takes the sparse path
  // and finds nothing.
  if (!by_row_.empty()) return source_row_id < by_row_.size() ? by_row_[source_row_id] : TaskId{};
  const auto it = std::lower_bound(sparse_.begin(), sparse_.end(), source_row_id,
                                   [](const auto& row, std::uint64_t key) { return row.first < key; });
  return it != sparse_.end() && it->first == source_row_id ? it->second : TaskId{};
}

// Runtime rows whose name holds "cudagraphlaunch" in any letter case
// (cudaGraphLaunch, cudaGraphLaunch_v10000, cudaGraphLaunch_ptsz) and that
// the auxiliary loader made a task of.
std::vector<CudaGraphLaunch> load_cuda_graph_launch_apis(const ReadOnlyDatabase& db, const NativeIr& profile,
                                                         const CudaStringTable& strings) {
  std::vector<CudaGraphLaunch> launches;
  const SourceRefId source = find_source_ref_by_table(profile, kCudaRuntimeTable);
  if (!source.valid()) return launches;
  const CudaColumnMap columns = read_cuda_table_columns(db, kCudaRuntimeTable);
  const std::string start = first_present_column(columns, {"start", "timestamp"});
  const std::string end = resolve_cuda_column(columns, "end");
  const std::string correlation = resolve_cuda_column(columns, "correlationId");
  const std::string name = resolve_cuda_column(columns, "nameId");
  // Without start, end, correlation and name columns no launch can be read, so the result is
  // empty.
  if (start.empty() || end.empty() || correlation.empty() || name.empty()) return launches;
  const CudaSourceRowTasks tasks(profile, source);
  const std::string quoted_start = quote_sql_identifier(start);
  // Rows arrive in start-time order with rowid breaking ties, so launches are returned in host
  // submission order; column 4 is the name id and column 5 is globalTid or NULL.
  const ProfileStatement statement(
      db, "SELECT rowid, " + quoted_start + ", " + quote_sql_identifier(end) + ", " +
              quote_sql_identifier(correlation) + ", " + quote_sql_identifier(name) + ", " +
              column_sql_or_null(resolve_cuda_column(columns, "globalTid")) + " FROM " +
              quote_sql_identifier(kCudaRuntimeTable) + " WHERE " + quote_sql_identifier(correlation) +
              " IS NOT NULL ORDER BY " + quoted_start + ", rowid");
  // Runtime tables hold millions of calls named by a few hundred string ids.
  std::unordered_map<std::int64_t, bool> launch_by_name_id;
  while (step_row(statement, "failed to load CUDA graph launch APIs: ")) {
    bool is_launch = false;
    if (sqlite3_column_type(statement.stmt(), 4) == SQLITE_INTEGER) {
      const std::int64_t name_id = sqlite3_column_int64(statement.stmt(), 4);
      // Each distinct integer name id is resolved and tested once and the answer is cached; a
      // non-integer name value is tested on every row.
      auto [it, inserted] = launch_by_name_id.try_emplace(name_id, false);
      if (inserted) it->second = is_graph_launch_name(read_cuda_name_column(statement, 4, strings));
      is_launch = it->second;
    } else {
      is_launch = is_graph_launch_name(read_cuda_name_column(statement, 4, strings));
    }
    if (!is_launch) continue;
    const std::int64_t rowid = column_int64_or(statement, 0, 0);
    // Launch rows for which the profile holds no task are dropped, as child rows are.
    if (!tasks.find(static_cast<std::uint64_t>(rowid)).valid()) continue;
    // The fields in order are source ref, row id, process key from globalTid, correlation id,
    // start and end; a NULL time reads as 0.
    launches.push_back(CudaGraphLaunch{source, rowid, cuda_process_key(column_int64_or(statement, 5, -1)),
                                       column_int64_or(statement, 3, -1), column_int64_or(statement, 1, 0),
                                       column_int64_or(statement, 2, 0)});
  }
  return launches;
}

void load_cuda_graph_kernel_children(const ReadOnlyDatabase& db, const NativeIr& profile,
                                     CudaGraphChildren& children) {
  load_cuda_graph_children(db, profile, kernel_child_table(), children);
}

void load_cuda_graph_memcpy_children(const ReadOnlyDatabase& db, const NativeIr& profile,
                                     CudaGraphChildren& children) {
  load_cuda_graph_children(db, profile, memcpy_child_table(), children);
}

// A node seen with two different original ids has no trustworthy original.
CudaOriginalNodeIds load_cuda_graph_node_original_ids(const ReadOnlyDatabase& db) {
  CudaOriginalNodeIds originals;
  const CudaColumnMap columns = read_cuda_table_columns(db, kCudaGraphNodeEventsTable);
  const std::string node = resolve_cuda_column(columns, "graphNodeId");
  const std::string original = resolve_cuda_column(columns, "originalGraphNodeId");
  if (node.empty() || original.empty()) return originals;
  const ProfileStatement statement(db, "SELECT " + quote_sql_identifier(node) + ", " +
                                           quote_sql_identifier(original) + " FROM " +
                                           quote_sql_identifier(kCudaGraphNodeEventsTable) + " WHERE " +
                                           quote_sql_identifier(original) + " IS NOT NULL ORDER BY rowid");
  // A node found ambiguous is erased and remembered, so later rows cannot reinsert it. For
  // example, rows (7,1), (7,2), (7,1) leave no entry for 7, while repeating one pair changes
  // nothing.
  std::set<std::int64_t> ambiguous;
  while (step_row(statement, "failed to load CUDA graph node original identity: ")) {
    const std::int64_t node_id = column_int64_or(statement, 0, 0);
    const std::int64_t original_id = column_int64_or(statement, 1, 0);
    if (ambiguous.contains(node_id)) continue;
    const auto [it, inserted] = originals.try_emplace(node_id, original_id);
    if (!inserted && it->second != original_id) {
      originals.erase(it);
      ambiguous.insert(node_id);
    }
  }
  return originals;
}

// Returns false as soon as a table other than the node events table has non-NULL graphNodeId rows
// and any of these holds: it is neither the kernel nor the memcpy table, it lacks an identity
// column, or one of those rows has a NULL identity field. A database with no graph-node rows
// passes.
bool probe_cuda_graph_node_capability(const ReadOnlyDatabase& db) {
  for (const std::string& table : list_cuda_tables(db)) {
    const CudaColumnMap columns = read_cuda_table_columns(db, table);
    const std::string node = resolve_cuda_column(columns, "graphNodeId");
    if (node.empty()) continue;
    const std::string node_rows = "SELECT COUNT(*) FROM " + quote_sql_identifier(table) + " WHERE " +
                                  quote_sql_identifier(node) + " IS NOT NULL";
    if (count_rows(db, node_rows, "failed to inspect CUDA graph-node activity capability: ") <= 0) continue;
    if (table == kCudaGraphNodeEventsTable) continue;
    const ChildTable* child_table = table == kCudaKernelTable   ? &kernel_child_table()
                                    : table == kCudaMemcpyTable ? &memcpy_child_table()
                                                                : nullptr;
    if (child_table == nullptr) return false;
    std::string missing_field;
    for (const std::string_view field : child_table->identity_columns) {
      const std::string column = resolve_cuda_column(columns, field);
      if (column.empty()) return false;
      // One IS NULL test per identity column is joined with OR, so a single count finds any
      // graph-node row missing an identity field.
      missing_field += (missing_field.empty() ? "" : " OR ") + quote_sql_identifier(column) + " IS NULL";
    }
    if (count_rows(db, node_rows + " AND (" + missing_field + ")",
                   "failed to inspect CUDA graph-node activity fields: ") > 0) {
      return false;
    }
  }
  return true;
}

}  // namespace quillmoth::cuda_nsys_detail
