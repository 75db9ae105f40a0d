#include "replay/replay_cost_tables.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <tuple>

#include "anchors/row_text_ids.hpp"
#include "model/row_id_prefixes.hpp"
#include "model/sqlite_connection.hpp"
#include "replay/replay_row_binding.hpp"
#include "schema/sidecar_transaction.hpp"
#include "schema/sql_objects.hpp"
#include "schema/table_schemas.hpp"

namespace quillmoth {

namespace {

using replay_detail::PrefixedId;
using replay_detail::RowBinding;

constexpr std::string_view kExecError = "failed to materialize replay cost SQL: ";
constexpr std::string_view kInsertFailed = "replay cost insert failed";

// Children before parents, so that a reader never sees a member without
// its launch while the family is rewritten.
constexpr std::string_view kClearedTables[] = {
    "quillmoth_replay_cost_aggregate_member", "quillmoth_replay_cost_aggregate", "quillmoth_replay_cost_member",
    "quillmoth_replay_cost_stream",           "quillmoth_replay_cost_launch",    "quillmoth_replay_cost_issue",
    "quillmoth_replay_cost_unit",
};

void exec_replay_cost_sql(sqlite3* db, const std::string& sql) { exec_sqlite(db, sql, kExecError); }

// An id that may be all ones, stored as -1 then.
template <class IdT>
std::int64_t id_or_minus_one(IdT id) {
  return id.valid() ? static_cast<std::int64_t>(id.value) : -1;
}

std::string_view identity_text(const NativeIr& profile, SymbolId identity) {
  if (!identity.valid() || identity.value >= profile.symbols.size()) return {};
  return profile.symbols.at(identity);
}

// The key an aggregate is found by, in aggregate_key_less order.
using AggregateKey = std::tuple<std::uint32_t, std::uint32_t, std::uint8_t, std::uint32_t, std::uint32_t,
                                std::uint32_t, std::uint32_t>;

AggregateKey key_of(const ReplayCostAggregate& a) {
  return {a.graph_template_id.value, a.device_id, static_cast<std::uint8_t>(a.slot_role),
          a.replay_body_template_id.value, a.stream_id, a.task_ordinal, a.identity.value};
}

// The aggregates ordered by key, the first of equal keys kept: the one
// ordered index every contributor is looked up in.
class AggregateIndex {
 public:
  explicit AggregateIndex(const std::vector<ReplayCostAggregate>& aggregates) {
    entries_.reserve(aggregates.size());
    for (std::size_t i = 0; i < aggregates.size(); ++i) {
      entries_.push_back({key_of(aggregates[i]), static_cast<std::uint32_t>(i)});
    }
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const Entry& a, const Entry& b) { return a.key < b.key; });
    entries_.erase(std::unique(entries_.begin(), entries_.end(),
                               [](const Entry& a, const Entry& b) { return a.key == b.key; }),
                   entries_.end());
  }

  // The index of the aggregate of the key; std::logic_error when none has it.
  std::uint32_t find(const AggregateKey& key) const {
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                     [](const Entry& entry, const AggregateKey& k) { return entry.key < k; });
    if (it == entries_.end() || it->key != key) {
      throw std::logic_error("replay aggregate contributor has no aggregate");
    }
    return it->index;
  }

 private:
  struct Entry {
    AggregateKey key;
    std::uint32_t index;
  };
  std::vector<Entry> entries_;
};

// Writes the rows of one analysis on a connection inside its transaction.
class ReplayCostRowWriter {
 public:
  ReplayCostRowWriter(sqlite3* db, const NativeIr& profile, const ExactReplayAnalysis& analysis, std::uint32_t db_idx)
      : db_(db), profile_(profile), analysis_(analysis), db_idx_(db_idx) {
    unit_devices_.reserve(analysis.units.size());
    for (const ReplayCostUnit& unit : analysis.units) unit_devices_.push_back(replay_unit_device_id(profile, unit));
  }

  void write() {
    write_units();
    write_launches();
    write_members();
    write_aggregates();
    write_issues();
  }

 private:
  SidecarStatement prepare(const TableSchema& schema) const {
    return SidecarStatement(db_, render_insert(schema), replay_cost_statement_words());
  }

  void write_units() {
    SidecarStatement insert = prepare(replay_cost_unit_table_schema());
    std::string reasons;
    for (std::size_t i = 0; i < analysis_.units.size(); ++i) {
      const ReplayCostUnit& unit = analysis_.units[i];
      reasons.clear();
      for (const std::string_view code : unit.reason_codes) {
        if (!reasons.empty()) reasons += ',';
        reasons += code;
      }
      RowBinding(insert)
          .text(unit_id_.of(unit.replay_unit_id.value))
          .integer(db_idx_)
          .integer(unit_devices_[i])
          .integer(unit.replay_unit_id.value)
          .integer(unit.graph_template_id.value)
          .integer(unit.launch_member_count)
          .integer(unit.resolved_launch_count)
          .text(replay_unit_support_status(unit))
          .text(reasons)
          .insert(kInsertFailed);
    }
  }

  std::uint32_t launch_device(const ReplayCostLaunch& launch, std::uint32_t unit_device) const {
    const GraphLaunchOccurrenceId occurrence = launch.graph_launch_occurrence_id;
    if (!occurrence.valid() || occurrence.value >= profile_.graph_launch_occurrences.size()) return unit_device;
    return profile_.graph_launch_occurrences[occurrence.value].device_id;
  }

  void write_launches() {
    SidecarStatement launch_insert = prepare(replay_cost_launch_table_schema());
    SidecarStatement stream_insert = prepare(replay_cost_stream_table_schema());
    for (std::size_t i = 0; i < analysis_.units.size(); ++i) {
      const ReplayCostUnit& unit = analysis_.units[i];
      const std::string_view unit_id = unit_id_.of(unit.replay_unit_id.value);
      for (const ReplayCostLaunch& launch : unit.launches) {
        const std::string_view launch_id = launch_id_.of(launch.launch_member_id.value);
        const std::uint32_t device = launch_device(launch, unit_devices_[i]);
        RowBinding(launch_insert)
            .text(launch_id)
            .text(unit_id)
            .integer(db_idx_)
            .integer(device)
            .integer(launch.member_order)
            .integer(id_or_minus_one(launch.graph_launch_occurrence_id))
            .integer(id_or_minus_one(launch.composition_slot_id))
            .text(slot_role_name(launch.slot_role))
            .integer(launch.slot_order)
            .integer(id_or_minus_one(launch.replay_body_template_id))
            .integer(id_or_minus_one(launch.body_id))
            .text(launch.supported ? "supported" : "unsupported")
            .text(launch.reason_code)
            .integer(launch.member_count)
            .integer(launch.task_sum_ns)
            .integer(launch.busy_union_ns)
            .integer(launch.envelope_ns)
            .integer(launch.compute_ns)
            .integer(launch.communication_ns)
            .integer(launch.data_move_ns)
            .integer(unit.replay_unit_id.value)
            .integer(unit.graph_template_id.value)
            .insert(kInsertFailed);
        for (const ReplayCostStream& stream : launch.streams) {
          RowBinding(stream_insert)
              .text(launch_id)
              .integer(db_idx_)
              .integer(device)
              .integer(stream.stream_id)
              .integer(stream.lane_ordinal)
              .integer(stream.lane_consistent ? 1 : 0)
              .integer(stream.member_count)
              .integer(stream.task_sum_ns)
              .integer(stream.busy_union_ns)
              .integer(stream.compute_ns)
              .integer(stream.communication_ns)
              .integer(stream.data_move_ns)
              .insert(kInsertFailed);
        }
      }
    }
  }

  void write_members() {
    SidecarStatement insert = prepare(replay_cost_member_table_schema());
    for (const ReplayCostMember& member : analysis_.members) {
      RowBinding(insert)
          .text(member_id_.of(member.body_member_id.value))
          .text(launch_id_.of(member.launch_member_id.value))
          .text(unit_id_.of(member.replay_unit_id.value))
          .integer(db_idx_)
          .integer(member.device_id)
          .integer(member.composition_slot_id.value)
          .text(slot_role_name(member.slot_role))
          .integer(member.slot_order)
          .integer(member.replay_body_template_id.value)
          .integer(member.body_id.value)
          .integer(member.stream_id)
          .integer(member.lane_ordinal)
          .integer(member.task_ordinal)
          .text(work_kind_name(member.kind))
          .text(format_trace_event_id(member.trace_event_id))
          .text(identity_text(profile_, member.identity))
          .integer(member.raw_task_id)
          .integer(member.start_ns)
          .integer(member.end_ns)
          .integer(member.duration_ns)
          .integer(member.relative_start_ns)
          .integer(member.relative_end_ns)
          .integer(member.scheduled_work_share_ppm)
          .integer(member.scheduled_work_share_supported ? 1 : 0)
          .integer(member.scheduled_work_denominator_body_task_sum_ns)
          .insert(kInsertFailed);
    }
  }

  void write_aggregates() {
    SidecarStatement insert = prepare(replay_cost_aggregate_table_schema());
    for (std::size_t i = 0; i < analysis_.aggregates.size(); ++i) {
      const ReplayCostAggregate& a = analysis_.aggregates[i];
      RowBinding(insert)
          .text(aggregate_id_.of(i))
          .integer(db_idx_)
          .integer(a.device_id)
          .integer(a.graph_template_id.value)
          .text(slot_role_name(a.slot_role))
          .text(aggregation_scope_name())
          .integer(a.replay_body_template_id.value)
          .integer(a.stream_id)
          .integer(a.task_ordinal)
          .text(identity_text(profile_, a.identity))
          .text(work_kind_name(a.kind))
          .integer(a.member_occurrence_count)
          .integer(a.replay_unit_count)
          .integer(a.launch_member_count)
          .integer(a.kind_consistent ? 1 : 0)
          .integer(a.lane_consistent ? 1 : 0)
          .integer(a.distribution_supported ? 1 : 0)
          .integer(a.duration_p25_ns)
          .integer(a.duration_median_ns)
          .integer(a.duration_p75_ns)
          .integer(a.scheduled_work_share_ppm)
          .integer(a.scheduled_work_share_supported ? 1 : 0)
          .integer(a.scheduled_work_denominator_body_task_sum_ns)
          .insert(kInsertFailed);
    }

    // Each member with an identity counts towards the aggregate of its
    // position, in member order.
    const AggregateIndex index(analysis_.aggregates);
    std::vector<std::uint32_t> contributors(analysis_.aggregates.size(), 0);
    SidecarStatement member_insert = prepare(replay_cost_aggregate_member_table_schema());
    for (const ReplayCostMember& member : analysis_.members) {
      if (!member.identity.valid()) continue;
      if (!member.replay_unit_id.valid() || member.replay_unit_id.value >= analysis_.units.size()) {
        throw std::logic_error("replay aggregate contributor has no aggregate");
      }
      const GraphTemplateId graph = analysis_.units[member.replay_unit_id.value].graph_template_id;
      const std::uint32_t aggregate = index.find({graph.value, member.device_id,
                                                  static_cast<std::uint8_t>(member.slot_role),
                                                  member.replay_body_template_id.value, member.stream_id,
                                                  member.task_ordinal, member.identity.value});
      RowBinding(member_insert)
          .text(aggregate_id_.of(aggregate))
          .text(member_id_.of(member.body_member_id.value))
          .integer(db_idx_)
          .integer(member.device_id)
          .integer(contributors[aggregate]++)
          .insert(kInsertFailed);
    }
  }

  void write_issues() {
    SidecarStatement insert = prepare(replay_cost_issue_table_schema());
    PrefixedId issue_id(kReplayCostIssueIdPrefix);
    for (std::size_t i = 0; i < analysis_.issues.size(); ++i) {
      const ReplayCostIssue& issue = analysis_.issues[i];
      const ReplayUnitId unit = issue.replay_unit_id;
      const bool unit_known = unit.valid() && unit.value < unit_devices_.size();
      RowBinding row(insert);
      row.text(issue_id.of(i))
          .integer(db_idx_)
          .integer(unit_known ? unit_devices_[unit.value] : 0)
          .text(issue.code)
          .integer(id_or_minus_one(unit));
      if (issue.launch_member_id.valid()) {
        row.text(launch_id_.of(issue.launch_member_id.value));
      } else {
        row.null();
      }
      row.text(issue.detail).insert(kInsertFailed);
    }
  }

  sqlite3* db_;
  const NativeIr& profile_;
  const ExactReplayAnalysis& analysis_;
  std::int64_t db_idx_;
  std::vector<std::uint32_t> unit_devices_;  // replay_unit_device_id of each unit
  PrefixedId unit_id_{kReplayCostUnitIdPrefix};
  PrefixedId launch_id_{kGraphLaunchIdPrefix};
  PrefixedId member_id_{kGraphBodyMemberIdPrefix};
  PrefixedId aggregate_id_{kReplayCostAggregateIdPrefix};
};

}  // namespace

std::vector<TableSchema> replay_cost_table_schemas() {
  return {replay_cost_unit_table_schema(),      replay_cost_launch_table_schema(),
          replay_cost_stream_table_schema(),    replay_cost_member_table_schema(),
          replay_cost_aggregate_table_schema(), replay_cost_aggregate_member_table_schema(),
          replay_cost_issue_table_schema()};
}

const SidecarStatementWords& replay_cost_statement_words() {
  static const SidecarStatementWords words{
      .prepare = "failed to prepare replay cost SQL: ",
      .text_bind = "replay cost text bind failed: ",
      .borrowed_text_bind = "replay cost text bind failed: ",
      .integer_bind = "replay cost integer bind failed: ",
      .real_bind = "replay cost real bind failed: ",
      .null_bind = "replay cost null bind failed: ",
  };
  return words;
}

std::uint32_t replay_unit_device_id(const NativeIr& profile, const ReplayCostUnit& unit) {
  const ReplayUnitId id = unit.replay_unit_id;
  if (!id.valid() || id.value >= profile.replay_units.size()) return 0;
  const TraceEventId launch_event = profile.replay_units[id.value].launch_trace_event_id;
  if (!launch_event.valid() || launch_event.value >= profile.trace_events.size()) return 0;
  return profile.trace_events[launch_event.value].device_id;
}

void write_replay_cost_tables(std::string_view path, const NativeIr& profile, const ExactReplayAnalysis& analysis,
                              std::uint32_t db_idx) {
  SqliteConnection connection(std::string(path),
                              SqliteOpenFlags{.access = SqliteAccess::read_write_create, .no_follow = true},
                              "replay cost database", "open failed",
                              {.prefix = replay_cost_statement_words().prepare});
  sqlite3* db = connection.handle();
  run_sidecar_transaction(db, kExecError, [&] {
    for (const TableSchema& schema : replay_cost_table_schemas()) exec_replay_cost_sql(db, render_create_table(schema));
    for (const std::string_view table : kClearedTables) exec_replay_cost_sql(db, "DELETE FROM " + std::string(table));
    ReplayCostRowWriter(db, profile, analysis, db_idx).write();
    create_sql_object_group(db, SqlObjectGroup::replay_cost_indexes, kExecError);
    drop_sql_object_group(db, SqlObjectGroup::replay_cost_member_view, kExecError);
    create_sql_object_group(db, SqlObjectGroup::replay_cost_member_view, kExecError);
  });
  connection.close();
}

void materialize_replay_costs(std::string_view path, const NativeIr& profile, std::uint32_t db_idx) {
  write_replay_cost_tables(path, profile, validate_exact_replay_units(profile), db_idx);
}

}  // namespace quillmoth
