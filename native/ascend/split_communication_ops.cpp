/*
 * Builds the collective operations of a split profile from two inputs.
 * group_split_communication_tasks walks the task records in their sorted order and folds each
 * named task that has a connection id into one group per (device, connection id), keeping the
 * group's span, task count, busy time per stream and whether all task names agree.
 * load_split_communication_ops then reads the operator rows through load_split_operator_rows and
 * matches each row to the group with its key. It appends one trace event and one communication op
 * only for a row that is alone on its key and whose group is consistent, so the groups must be
 * built from the task records first.
 */
#include "ascend/split_communication_ops.hpp"

#include <algorithm>
#include <string>
#include <tuple>

#include "ascend/sqlite_access.hpp"

namespace quillmoth::ascend_sqlite_detail {

namespace {

// Takes the vector by value and returns the filtered copy. Dropping tables counted empty at
// inventory time keeps a rowless HCCLOP table from blocking the HCCLOpSingleDevice fallback.
std::vector<const SplitTableInventory*> non_empty(std::vector<const SplitTableInventory*> tables) {
  std::erase_if(tables, [](const SplitTableInventory* table) { return table->row_count == 0; });
  return tables;
}

// The stream the group's tasks keep busy longest; the smallest stream number on a tie.
std::uint64_t busiest_stream(const SplitCommunicationGroup& group) {
  // The first flag lets the first entry win even with zero busy time. An empty map gives stream 0.
  std::uint64_t stream = 0;
  unsigned __int128 busiest = 0;
  bool first = true;
  for (const auto& [candidate, busy] : group.stream_busy_ns) {
    // The map iterates streams in ascending order and only a strictly larger time replaces the
    // pick, so ties keep the smaller number. For example, {3: 500, 7: 500, 9: 200} gives 3.
    if (first || busy > busiest) {
      stream = candidate;
      busiest = busy;
      first = false;
    }
  }
  return stream;
}

}  // namespace

SplitCommunicationGroups group_split_communication_tasks(const SplitTaskRecords& records) {
  SplitCommunicationGroups groups;
  // The first task of a group in this order sets the group's op_name.
  for (const std::uint32_t position : records.order) {
    const RawTaskRow& row = records.rows[position];
    const SplitTaskNames& names = records.names[position];
    // Tasks with a negative connection id, or without a comm_name, belong to no group.
    if (row.connection_id < 0 || !names.comm_name.valid()) continue;
    // A new group starts at INT64_MAX and INT64_MIN, so the first task's min and max set both
    // bounds.
    SplitCommunicationGroup& group = groups[DeviceConnectionKey{row.device_id, row.connection_id}];
    group.first_start_ns = std::min(group.first_start_ns, row.start_ns);
    group.last_end_ns = std::max(group.last_end_ns, row.end_ns);
    ++group.task_count;
    // Split tasks end at start + duration, so the difference is the stored duration.
    group.stream_busy_ns[row.stream_id] += static_cast<std::uint64_t>(row.end_ns - row.start_ns);
    if (!group.op_name.valid()) {
      group.op_name = names.comm_name;
    } else if (names.comm_name != group.op_name) {
      group.names_agree = false;
    }
    // hccl_name comes from the first task in order whose comm_task_type is valid, which need not
    // be the first task of the group.
    if (!group.hccl_name.valid()) group.hccl_name = names.comm_task_type;
  }
  return groups;
}

std::vector<SplitOperatorRow> load_split_operator_rows(const std::vector<const SplitTableInventory*>& tables,
                                                       const SplitSourceRefMap& source_refs, NativeIr& profile,
                                                       bool device_from_directory) {
  std::vector<SplitOperatorRow> rows;
  for (const SplitTableInventory* table : tables) {
    const SourceRefId source_ref_id = lookup_split_source_ref(source_refs, table);
    const std::uint32_t directory_device = split_device_id(*table);
    const ReadOnlyDatabase db(table->database_path);
    // Selecting the literal -1 when there is no index_id keeps column 1 present, so the indexes
    // below stay fixed.
    const std::string index_column = ascend_table_has_column(db, table->table_name, "index_id") ? "index_id" : "-1";
    const ProfileStatement statement(
        db, "SELECT rowid, " + index_column + ", op_name, op_type, connection_id" +
                (device_from_directory ? "" : ", device_id") + " FROM " + quote_sql_identifier(table->table_name) +
                " ORDER BY rowid");
    const std::string error_prefix = split_read_error_prefix(table->table_name, *table);
    while (sqlite_profile_detail::step_row(statement, error_prefix)) {
      SplitOperatorRow row;
      row.source_ref_id = source_ref_id;
      row.source_row_id = column_non_negative(statement, 0);
      const std::int64_t index_id = column_int64_or(statement, 1, -1);
      // A NULL or negative index_id falls back to the rowid. For example, index_id -1 on rowid 42
      // gives op_id 42.
      row.op_id = index_id < 0 ? row.source_row_id : index_id;
      row.op_name = intern_text_column(profile, statement, 2);
      row.op_type = intern_text_column(profile, statement, 3);
      row.connection_id = column_int64_or(statement, 4, -1);
      // Column 5 exists only when device_id was selected, that is, when the device does not come
      // from the folder.
      row.device_id = device_from_directory ? directory_device
                                            : static_cast<std::uint32_t>(column_non_negative(statement, 5));
      rows.push_back(row);
    }
  }
  return rows;
}

void load_split_communication_ops(const std::vector<SplitTableInventory>& inventory,
                                  const SplitSourceRefMap& source_refs, const SplitCommunicationGroups& groups,
                                  NativeIr& profile, StreamIdCache& streams) {
  // The two operator tables are never mixed: HCCLOP when it has rows.
  std::vector<const SplitTableInventory*> tables =
      non_empty(select_usable_split_tables(find_split_tables(inventory, "HCCLOP"), kHcclOpRequiredColumns));
  // True exactly when no usable HCCLOP table has rows. The single-device tables are not filtered
  // for emptiness, because an empty one simply adds no rows.
  const bool device_from_directory = tables.empty();
  if (device_from_directory) {
    tables = select_usable_split_tables(find_split_tables(inventory, "HCCLOpSingleDevice"),
                                        kHcclOpSingleDeviceRequiredColumns);
  }
  const std::vector<SplitOperatorRow> rows =
      load_split_operator_rows(tables, source_refs, profile, device_from_directory);

  std::unordered_map<DeviceConnectionKey, std::uint32_t, DeviceConnectionKeyHash> rows_per_key;
  // Counts every operator row per key. The check at 310 uses these counts to drop keys shared by
  // several rows, and at() there always finds the key.
  for (const SplitOperatorRow& row : rows) ++rows_per_key[DeviceConnectionKey{row.device_id, row.connection_id}];

  // Each row's group is looked up once; a row without one follows the rows
  // of its device that have one. Source tables break the last ties.
  struct Sorted {
    std::uint32_t device_id;
    std::int64_t first_start_ns;
    std::int64_t source_row_id;
    SourceRefId source_ref_id;
    const SplitOperatorRow* row;
    const SplitCommunicationGroup* group;
  };
  std::vector<Sorted> sorted;
  sorted.reserve(rows.size());
  for (const SplitOperatorRow& row : rows) {
    const auto group = groups.find(DeviceConnectionKey{row.device_id, row.connection_id});
    const SplitCommunicationGroup* found = group == groups.end() ? nullptr : &group->second;
    // A row without a group gets INT64_MAX, so it sorts after the grouped rows of its device.
    sorted.push_back({row.device_id, found ? found->first_start_ns : INT64_MAX, row.source_row_id,
                      row.source_ref_id, &row, found});
  }
  std::sort(sorted.begin(), sorted.end(), [](const Sorted& a, const Sorted& b) {
    return std::tie(a.device_id, a.first_start_ns, a.source_row_id, a.source_ref_id) <
           std::tie(b.device_id, b.first_start_ns, b.source_row_id, b.source_ref_id);
  });

  for (const Sorted& entry : sorted) {
    const SplitOperatorRow& row = *entry.row;
    const SplitCommunicationGroup* group = entry.group;
    if (row.connection_id < 0 || group == nullptr) continue;
    // When two operator rows share a (device, connection id), neither of them is emitted.
    if (rows_per_key.at(DeviceConnectionKey{row.device_id, row.connection_id}) != 1) continue;
    // A group whose tasks all have zero duration has first_start_ns equal to last_end_ns and is
    // skipped.
    if (!group->names_agree || group->first_start_ns >= group->last_end_ns) continue;
    const std::uint64_t stream = busiest_stream(*group);
    // Its result is unused here. The event below stores the raw stream number cast to 32 bits.
    stream_id_for(streams, profile, row.source_ref_id, row.device_id, static_cast<std::int64_t>(stream));
    // The event spans the whole group, from the earliest task start to the latest task end, and is
    // named after the operator row.
    const TraceEventId event =
        profile.trace_events.append({
            .source_ref_id = row.source_ref_id,
            .source_row_id = row.source_row_id,
            .device_id = row.device_id,
            .stream_id = static_cast<std::uint32_t>(stream),
            .start_ns = group->first_start_ns,
            .end_ns = group->last_end_ns,
            .raw_name = row.op_name,
        });
    profile.communication_ops.append({
        .source_ref_id = row.source_ref_id,
        .trace_event_id = event,
        .connection_id = row.connection_id,
        .op_id = row.op_id,
        .linked_task_count = group->task_count,
        .linked_stream_count = static_cast<std::uint32_t>(group->stream_busy_ns.size()),
        .op_name = row.op_name,
        .op_type = row.op_type,
        .linked_task_name = group->op_name,
        .linked_task_type = group->hccl_name,
    });
  }
}

}  // namespace quillmoth::ascend_sqlite_detail
