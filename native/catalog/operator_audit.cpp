#include "catalog/operator_audit.hpp"

#include <algorithm>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/catalog_insert.hpp"

namespace quillmoth {
namespace {

SymbolId operator_symbol(const TaskRow& task) {
  if (task.op_type.valid()) return task.op_type;
  if (task.op_name.valid()) return task.op_name;
  return task.comm_name;
}

// Task types whose tasks stand for host-side records rather than device
// operators: Nsight's runtime API calls, synchronisations and event records.
// Kernels, copies and sets stay operators.
constexpr std::string_view kHostRecordTaskTypes[] = {"CUDA_RUNTIME_AUX", "CUDA_SYNC_AUX", "CUDA_EVENT_AUX"};

// Task type symbol ids to leave out, one flag per symbol id of the profile.
std::vector<bool> host_record_task_types(const NativeIr& profile) {
  std::vector<bool> host_records;
  for (const std::string_view type : kHostRecordTaskTypes) {
    const SymbolId id = profile.symbols.find(type);
    if (!id.valid()) continue;
    if (host_records.size() <= id.value) host_records.resize(id.value + 1, false);
    host_records[id.value] = true;
  }
  return host_records;
}

bool audit_order(const OperatorAuditRow& a, const OperatorAuditRow& b) {
  if (a.graph_body_member_count != b.graph_body_member_count)
    return a.graph_body_member_count > b.graph_body_member_count;
  if (a.total_duration_ns != b.total_duration_ns) return a.total_duration_ns > b.total_duration_ns;
  if (a.occurrence_count != b.occurrence_count) return a.occurrence_count > b.occurrence_count;
  if (a.operator_name != b.operator_name) return a.operator_name < b.operator_name;
  return a.task_type < b.task_type;
}

std::int64_t stored_count(std::uint64_t count) { return static_cast<std::int64_t>(count); }

}  // namespace

std::vector<OperatorAuditRow> build_operator_audit(const NativeIr& profile) {
  // Task and event ids are dense, so a bit per id is the whole set: a
  // membership test is one load, and the sets cost two bits per task.
  std::vector<bool> body_member_tasks(profile.tasks.size(), false);
  for (const GraphLaunchBodyMemberRow& member : profile.graph_launch_body_members) {
    if (member.task_id.valid() && member.task_id.value < body_member_tasks.size()) {
      body_member_tasks[member.task_id.value] = true;
    }
  }
  std::vector<bool> anchored_events(profile.trace_events.size(), false);
  for (const AnchorRow& anchor : profile.anchors) {
    if (anchor.trace_event_id.valid() && anchor.trace_event_id.value < anchored_events.size()) {
      anchored_events[anchor.trace_event_id.value] = true;
    }
  }

  // Keyed by symbol ids while walking, so that a task costs no text copy:
  // equal texts have equal ids in the intern table. A task type with an
  // empty text joins the tasks without one, as both are written as ''.
  std::map<std::pair<std::uint32_t, std::uint32_t>, OperatorAuditRow> by_symbols;
  const std::size_t event_count = profile.trace_events.size();
  const std::vector<bool> host_records = host_record_task_types(profile);
  for (const TaskRow& task : profile.tasks) {
    const SymbolId name = operator_symbol(task);
    if (!name.valid()) continue;
    if (task.task_type.valid() && task.task_type.value < host_records.size() && host_records[task.task_type.value]) {
      continue;
    }
    if (!task.trace_event_id.valid() || task.trace_event_id.value >= event_count) continue;
    SymbolId task_type = task.task_type;
    if (task_type.valid() && profile.symbols.at(task_type).empty()) task_type = SymbolId{};
    OperatorAuditRow& row = by_symbols[{name.value, task_type.value}];
    const TraceEventRow& event = profile.trace_events.at(task.trace_event_id);
    ++row.occurrence_count;
    if (event.end_ns > event.start_ns) {
      row.total_duration_ns += static_cast<std::uint64_t>(event.end_ns) - static_cast<std::uint64_t>(event.start_ns);
    }
    if (body_member_tasks[task.id.value]) ++row.graph_body_member_count;
    if (anchored_events[task.trace_event_id.value]) ++row.anchor_event_count;
  }

  std::vector<OperatorAuditRow> rows;
  rows.reserve(by_symbols.size());
  for (auto& [symbols, row] : by_symbols) {
    row.operator_name = profile.symbols.at(SymbolId{symbols.first});
    row.task_type = profile.symbols.text_or_empty(SymbolId{symbols.second});
    rows.push_back(std::move(row));
  }
  std::sort(rows.begin(), rows.end(), audit_order);
  return rows;
}

void write_operator_audit(const SqliteConnection& db, const std::vector<OperatorAuditRow>& rows) {
  CatalogInsert insert(db, "INSERT INTO quillmoth_operator_audit VALUES(?1,?2,?3,?4,?5,?6)",
                       "failed to insert operator audit row");
  std::uint64_t occurrences = 0;
  for (const OperatorAuditRow& row : rows) {
    insert.text(row.operator_name).text(row.task_type).integer(stored_count(row.occurrence_count));
    insert.integer(stored_count(row.total_duration_ns)).integer(stored_count(row.graph_body_member_count));
    insert.integer(stored_count(row.anchor_event_count)).insert();
    occurrences += row.occurrence_count;
  }
  const std::string identity_count = std::to_string(rows.size());
  const std::string occurrence_count = std::to_string(occurrences);
  CatalogInsert metadata(db, "INSERT INTO quillmoth_metadata(key, value) VALUES(?1,?2),(?3,?4),(?5,?6)",
                         "failed to add operator audit metadata");
  metadata.text("operator_audit_status").text("observed_inventory");
  metadata.text("operator_identity_count").text(identity_count);
  metadata.text("operator_occurrence_count").text(occurrence_count).insert();
}

}  // namespace quillmoth
