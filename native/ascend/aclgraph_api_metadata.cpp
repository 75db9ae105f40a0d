/*
 * Reads ACLGraph-related calls from an Ascend profile's CANN_API table and turns them into graph
 * execution calls, capture slots and per-thread launch batches. load_aclgraph_cann_api_metadata
 * classifies every STRING_IDS text and keeps only the ids whose role is wanted, given which names
 * the dictionary holds. It queries the CANN_API rows of those ids and sorts each row into
 * AclGraphApiCalls through add_aclgraph_api_call. build_aclgraph_api_metadata then pairs capture
 * begins with ends into windows and gathers the operator API names inside each window. When host
 * thread ids exist, it also groups executions into batches closed by synchronize calls.
 */
#include "ascend/aclgraph_api_metadata.hpp"

#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace quillmoth::ascend_sqlite_detail {

namespace {

// STRING_IDS id to what a CANN_API row of that name is.
using WantedNames = std::unordered_map<std::int64_t, AclGraphApiName>;

// The ids as one JSON array, bound to a single parameter: a profile with
// thousands of operator APIs would pass SQLite's limit on bound parameters.
std::string json_id_array(const WantedNames& wanted) {
  std::string json = "[";
  for (const auto& [id, name] : wanted) {
    // A comma goes before every id but the first, and an empty map gives "[]". Order follows the
    // map's iteration, which does not matter to IN.
    if (json.size() > 1) json += ',';
    json += std::to_string(id);
  }
  json += ']';
  return json;
}

}  // namespace

// Does a linear scan over the whole dictionary and returns the matching ids ascending, or an empty
// vector when none match.
std::vector<std::int64_t> string_ids_with_text(const AscendStringDictionary& dictionary, std::string_view text) {
  std::vector<std::int64_t> ids;
  for (const auto& [id, value] : dictionary) {
    if (value == text) ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::string_view classify_cann_api_name(std::string_view name) {
  // Workspace queries are excluded even with the prefix: "aclnnAddGetWorkspaceSize" gives "",
  // while "aclnnAdd" gives itself as a view of the caller's text.
  if (name.empty() || name.ends_with("GetWorkspaceSize")) return "";
  if (name.starts_with("aclnn") || name.find("Operation::Execute") != std::string_view::npos) return name;
  return "";
}

AclGraphApiName classify_aclgraph_api_name(std::string_view name) {
  // Exact matches against the fixed names come before the operator test. api_name views the
  // caller's text, except for synchronize calls, which view the kSynchronizeApiNames entry.
  if (name == kGraphExecuteApiName) return {AclGraphCallRole::execute, name};
  if (name == kCaptureBeginApiName) return {AclGraphCallRole::capture_begin, name};
  if (name == kCaptureEndApiName) return {AclGraphCallRole::capture_end, name};
  for (const std::string_view synchronize : kSynchronizeApiNames) {
    if (name == synchronize) return {AclGraphCallRole::synchronize, synchronize};
  }
  const std::string_view operator_name = classify_cann_api_name(name);
  if (!operator_name.empty()) return {AclGraphCallRole::operator_api, operator_name};
  // Any other name has role none, and the loader skips it.
  return {};
}

// Only executions and the two capture brackets are recorded; synchronize and operator names are
// evidence of nothing here.
void AclGraphNamesPresent::note(AclGraphCallRole role) {
  execute = execute || role == AclGraphCallRole::execute;
  capture_begin = capture_begin || role == AclGraphCallRole::capture_begin;
  capture_end = capture_end || role == AclGraphCallRole::capture_end;
}

// Synchronize calls are wanted only if an execution name exists. Operator APIs and brackets are
// wanted only if both brackets exist, so a dictionary with a capture begin but no capture end
// drops all three.
bool AclGraphNamesPresent::wants(AclGraphCallRole role) const {
  switch (role) {
    case AclGraphCallRole::execute:
      return true;
    case AclGraphCallRole::synchronize:
      return execute;
    case AclGraphCallRole::capture_begin:
    case AclGraphCallRole::capture_end:
    case AclGraphCallRole::operator_api:
      return capture_begin && capture_end;
    case AclGraphCallRole::none:
      break;
  }
  return false;
}

void add_aclgraph_api_call(AclGraphApiCalls& calls, const AclGraphApiName& name, std::int64_t rowid,
                           std::int64_t start_ns, std::int64_t end_ns, std::int64_t connection_id,
                           std::uint64_t global_tid) {
  // Only executions and synchronizations keep a rowid and thread; captures and operator calls keep
  // only their times and name.
  switch (name.role) {
    case AclGraphCallRole::execute:
      calls.executions.push_back({rowid, start_ns, end_ns, connection_id, global_tid});
      break;
    case AclGraphCallRole::synchronize:
      calls.synchronizations.push_back({rowid, start_ns, end_ns, global_tid, name.api_name});
      break;
    case AclGraphCallRole::capture_begin:
      calls.capture_begins.push_back({start_ns, end_ns});
      break;
    case AclGraphCallRole::capture_end:
      calls.capture_ends.push_back({start_ns, end_ns});
      break;
    case AclGraphCallRole::operator_api:
      calls.operator_calls.push_back({start_ns, end_ns, name.api_name});
      break;
    case AclGraphCallRole::none:
      break;
  }
}

// The calls arrive by value because the pairing and collecting steps sort their vectors in place.
AclGraphCannApiMetadata build_aclgraph_api_metadata(AclGraphApiCalls calls, bool has_host_threads) {
  AclGraphCannApiMetadata metadata;
  metadata.execute_calls = std::move(calls.executions);
  metadata.capture_slots =
      collect_capture_slots(pair_capture_windows(calls.capture_begins, calls.capture_ends), calls.operator_calls);
  // Without host threads the query reads a literal 0 as every thread id, so batching is skipped
  // and launch_batches stays empty.
  if (has_host_threads) {
    metadata.launch_batches = build_graph_launch_batches(metadata.execute_calls, calls.synchronizations);
  }
  return metadata;
}

AclGraphCannApiMetadata load_aclgraph_cann_api_metadata(const ReadOnlyDatabase& db,
                                                        const AscendStringDictionary& dictionary) {
  // A CANN_API table without a name column gives empty metadata without a query.
  if (!ascend_table_has_column(db, "CANN_API", "name")) return {};
  const bool has_global_tid = ascend_table_has_column(db, "CANN_API", "globalTid");

  // Only the rows of the wanted names are read: a profile that names
  // neither executions nor both capture brackets costs no query.
  WantedNames candidates;
  AclGraphNamesPresent present;
  for (const auto& [id, text] : dictionary) {
    const AclGraphApiName name = classify_aclgraph_api_name(text);
    if (name.role == AclGraphCallRole::none) continue;
    present.note(name.role);
    candidates.emplace(id, name);
  }
  if (!present.any_evidence()) return {};
  WantedNames wanted;
  for (const auto& [id, name] : candidates) {
    if (present.wants(name.role)) wanted.emplace(id, name);
  }

  // json_each expands the bound id array. The SQL test drops rows with null times or no positive
  // duration, and a literal 0 stands in for a missing globalTid column.
  const std::string sql = std::string("SELECT rowid, startNs, endNs, connectionId, ") +
                          (has_global_tid ? "globalTid, " : "0, ") +
                          "name FROM CANN_API WHERE name IN (SELECT value FROM json_each(?)) "
                          "AND startNs IS NOT NULL AND endNs IS NOT NULL AND endNs > startNs ORDER BY rowid";
  const ProfileStatement statement(db, sql);
  sqlite_profile_detail::bind_text(statement, 1, json_id_array(wanted));

  AclGraphApiCalls calls;
  while (sqlite_profile_detail::step_row(statement, "failed to load ACLGraph CANN_API metadata: ")) {
    const std::int64_t start_ns = column_int64_or(statement, 1, 0);
    const std::int64_t end_ns = column_int64_or(statement, 2, 0);
    // A real or text time can pass the query's test and still have no
    // positive duration as an integer; such a row is no runtime call either.
    if (end_ns <= start_ns) continue;
    // The name column holds a STRING_IDS id; a row whose value is not a wanted id, or is
    // unreadable and becomes -1, is skipped.
    const auto it = wanted.find(column_int64_or(statement, 5, -1));
    if (it == wanted.end()) continue;
    // The thread id is read as a non-negative number and stored unsigned.
    add_aclgraph_api_call(calls, it->second, column_int64_or(statement, 0, -1), start_ns, end_ns,
                          column_int64_or(statement, 3, -1),
                          static_cast<std::uint64_t>(column_non_negative(statement, 4)));
  }

  // This time, connection and rowid order becomes execute_calls' order and the index order that
  // build_graph_launch_batches stores.
  std::sort(calls.executions.begin(), calls.executions.end(), [](const GraphExecuteCall& a, const GraphExecuteCall& b) {
    return std::tie(a.start_ns, a.end_ns, a.connection_id, a.rowid) <
           std::tie(b.start_ns, b.end_ns, b.connection_id, b.rowid);
  });
  return build_aclgraph_api_metadata(std::move(calls), has_global_tid);
}

std::vector<CaptureWindow> pair_capture_windows(std::vector<CaptureApiCall>& begins,
                                                std::vector<CaptureApiCall>& ends) {
  std::vector<CaptureWindow> windows;
  // Without at least one begin and one end there are no windows, and the sorts are skipped.
  if (begins.empty() || ends.empty()) return windows;
  const auto by_time = [](const CaptureApiCall& a, const CaptureApiCall& b) {
    return std::tie(a.start_ns, a.end_ns) < std::tie(b.start_ns, b.end_ns);
  };
  std::sort(begins.begin(), begins.end(), by_time);
  std::sort(ends.begin(), ends.end(), by_time);
  // The i-th begin pairs with the i-th end in time order, and surplus calls are dropped. With
  // begins at 10 and 50 and one end ending at 30, one window [10, 30] results and the begin at 50
  // is left over. A pair whose begin starts at or after its end's end gives no window, and the
  // later pairs do not shift.
  const std::size_t pairs = std::min(begins.size(), ends.size());
  for (std::size_t i = 0; i < pairs; ++i) {
    if (begins[i].start_ns < ends[i].end_ns) windows.push_back({begins[i].start_ns, ends[i].end_ns});
  }
  return windows;
}

std::vector<CaptureSlot> collect_capture_slots(const std::vector<CaptureWindow>& windows,
                                               std::vector<OperatorApiCall>& calls) {
  std::vector<CaptureSlot> slots;
  if (windows.empty()) return slots;
  // Sorting by start lets one forward sweep walk the windows, which are in start order because
  // their begins were sorted.
  std::sort(calls.begin(), calls.end(), [](const OperatorApiCall& a, const OperatorApiCall& b) {
    return std::tie(a.start_ns, a.end_ns, a.api_name) < std::tie(b.start_ns, b.end_ns, b.api_name);
  });
  std::vector<std::vector<std::string_view>> names(windows.size());
  std::size_t w = 0;
  for (const OperatorApiCall& call : calls) {
    while (w < windows.size() && windows[w].end_ns < call.start_ns) ++w;
    if (w == windows.size()) break;
    // A call must lie wholly within the current window, bounds included; a call overlapping its
    // edge is dropped.
    if (call.start_ns < windows[w].start_ns || call.end_ns > windows[w].end_ns) continue;
    names[w].push_back(call.api_name);
  }
  slots.reserve(windows.size());
  for (std::size_t i = 0; i < windows.size(); ++i) {
    // The slot number is the window's position, and a window with no calls still gets a slot with
    // empty text.
    slots.push_back({static_cast<std::int32_t>(i), windows[i].start_ns, windows[i].end_ns, join_lines(names[i])});
  }
  return slots;
}

// Every text is followed by a newline, the last included: {"a", "b"} gives "a\nb\n", and no texts
// give "".
std::string join_lines(const std::vector<std::string_view>& texts) {
  std::string joined;
  for (const std::string_view text : texts) {
    joined += text;
    joined += '\n';
  }
  return joined;
}

std::vector<GraphLaunchBatch> build_graph_launch_batches(const std::vector<GraphExecuteCall>& executions,
                                                         const std::vector<HostSynchronizeCall>& synchronizations) {
  // An event is an execution (index into `executions`) or a synchronize call.
  struct Event {
    std::int64_t rowid;
    std::int64_t start_ns;
    std::int64_t end_ns;
    bool is_execution;
    std::size_t index;
  };
  // The std::map visits threads in ascending id order. Executions are appended before
  // synchronizations, so the stable sort keeps an execution first among events with equal keys.
  std::map<std::uint64_t, std::vector<Event>> events_by_thread;
  for (std::size_t i = 0; i < executions.size(); ++i) {
    const GraphExecuteCall& call = executions[i];
    events_by_thread[call.global_tid].push_back({call.rowid, call.start_ns, call.end_ns, true, i});
  }
  for (std::size_t i = 0; i < synchronizations.size(); ++i) {
    const HostSynchronizeCall& call = synchronizations[i];
    events_by_thread[call.global_tid].push_back({call.rowid, call.start_ns, call.end_ns, false, i});
  }

  std::vector<GraphLaunchBatch> batches;
  for (auto& [thread, events] : events_by_thread) {
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
      return std::tie(a.start_ns, a.end_ns, a.rowid) < std::tie(b.start_ns, b.end_ns, b.rowid);
    });
    GraphLaunchBatch batch;
    batch.global_tid = thread;
    for (const Event& event : events) {
      // A batch starts at its first execution and ends at its last execution, or at the closing
      // synchronize call if that ends later. On one thread, executions at 0–10 and 20–30, a
      // synchronize at 35–40 and an execution at 50–60 give a batch of two ending at 40 and an
      // open batch of one ending at 60.
      if (event.is_execution) {
        if (batch.execute_rowids.empty()) {
          batch.first_execute_rowid = event.rowid;
          batch.start_ns = event.start_ns;
        }
        batch.execute_rowids.push_back(event.rowid);
        batch.last_execute_rowid = event.rowid;
        batch.end_ns = event.end_ns;
        continue;
      }
      if (batch.execute_rowids.empty()) continue;  // nothing launched since the last synchronisation
      batch.synchronize_rowid = event.rowid;
      batch.synchronize_api = synchronizations[event.index].api_name;
      // Only a batch closed by a synchronize call is marked terminated; the trailing batch below
      // keeps the default value.
      batch.unterminated = false;
      batch.end_ns = std::max(batch.end_ns, event.end_ns);
      batches.push_back(std::move(batch));
      batch = GraphLaunchBatch();
      batch.global_tid = thread;
    }
    if (!batch.execute_rowids.empty()) batches.push_back(std::move(batch));
  }
  // Batches from all threads are merged by start time, then thread id, then first execution rowid.
  std::sort(batches.begin(), batches.end(), [](const GraphLaunchBatch& a, const GraphLaunchBatch& b) {
    return std::tie(a.start_ns, a.global_tid, a.first_execute_rowid) <
           std::tie(b.start_ns, b.global_tid, b.first_execute_rowid);
  });
  return batches;
}

}  // namespace quillmoth::ascend_sqlite_detail
