/*
 * Writes one exact replay analysis of a profile into the seven replay cost tables of a SQLite
 * sidecar. write_replay_cost_tables opens the database and, inside one sidecar transaction,
 * creates the tables, empties them child tables first, and has ReplayCostRowWriter insert every
 * row; it then creates the indexes and re-creates the member view. The writer inserts units,
 * launches with their streams, members, aggregates with their contributors, and issues. It builds
 * text ids in reused PrefixedId buffers, whose views last only until the next call on the same
 * buffer. AggregateIndex finds, for each member with an identity, the aggregate row it contributes
 * to.
 */
#include "replay/replay_cost_tables.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <tuple>

#include "anchors/row_text_ids.hpp"
#include "model/row_id_prefixes.hpp"
#include "model/sqlite_connection.hpp"
#include "replay/prefixed_id.hpp"
#include "schema/output_columns.hpp"
#include "schema/sidecar_transaction.hpp"
#include "schema/sql_objects.hpp"

namespace quillmoth {

namespace {

using replay_detail::PrefixedId;

// Prefix for failures of the table creation, delete, index and view steps and of the transaction
// itself in write_replay_cost_tables.
constexpr std::string_view kExecError = "failed to materialize replay cost SQL: ";

// Children before parents, so that a reader never sees a member without
// its launch while the family is rewritten.
constexpr std::string_view kClearedTables[] = {
    "quillmoth_replay_cost_aggregate_member", "quillmoth_replay_cost_aggregate", "quillmoth_replay_cost_member",
    "quillmoth_replay_cost_stream",           "quillmoth_replay_cost_launch",    "quillmoth_replay_cost_issue",
    "quillmoth_replay_cost_unit",
};

// An id that may be all ones, stored as -1 then.
template <class IdT>
std::int64_t id_or_minus_one(IdT id) {
  // Invalid ids become -1 so that an integer column can still hold them; a valid id 7 is written
  // as 7.
  return id.valid() ? static_cast<std::int64_t>(id.value) : -1;
}

// Yields empty text for an invalid id or for one past the symbol table; otherwise yields the
// profile's symbol text, so the returned view lives as long as the profile.
std::string_view identity_text(const NativeIr& profile, SymbolId identity) {
  if (!identity.valid() || identity.value >= profile.symbols.size()) return {};
  return profile.symbols.at(identity);
}

// The key an aggregate is found by, in aggregate_key_less order.
using AggregateKey = std::tuple<std::uint32_t, std::uint32_t, std::uint8_t, std::uint32_t, std::uint32_t,
                                std::uint32_t, std::uint32_t>;

// Fields go into the tuple in the same order as the key built from a member in write_aggregates.
// std::tuple compares them left to right, so the graph template sorts first and the identity last.
// Changing one order without the other makes every lookup miss.
AggregateKey key_of(const ReplayCostAggregate& a) {
  return {a.graph_template_id.value, a.device_id, static_cast<std::uint8_t>(a.slot_role),
          a.replay_body_template_id.value, a.stream_id, a.task_ordinal, a.identity.value};
}

// The aggregates ordered by key, the first of equal keys kept: the one
// ordered index every contributor is looked up in.
class AggregateIndex {
 public:
  // stable_sort keeps equal keys in input order, and std::unique keeps the first of each run, so
  // the earliest aggregate of a duplicated key is the one kept. If aggregates 0 and 3 share a key,
  // only index 0 is ever found and aggregate 3 gets no contributors.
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
    // Binary search over the entries the constructor sorted; lower_bound lands on the first entry
    // not less than the key.
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                     [](const Entry& entry, const AggregateKey& k) { return entry.key < k; });
    // Reaching the end, or landing on a different key, means no aggregate has exactly this key.
    if (it == entries_.end() || it->key != key) {
      throw std::logic_error("replay aggregate contributor has no aggregate");
    }
    return it->index;
  }

 private:
  // Key of an aggregate and its position in the analysis's aggregates, which is also the number
  // its aggregate id is formatted from.
  struct Entry {
    AggregateKey key;
    std::uint32_t index;
  };
  std::vector<Entry> entries_;
};

// Writes the rows of one analysis on a connection inside its transaction.
class ReplayCostRowWriter {
 public:
  // Keeps references to the profile and the analysis, so both must outlive the writer. The device
  // of each unit is worked out once here and read by position in write_launches and write_issues.
  ReplayCostRowWriter(sqlite3* db, const NativeIr& profile, const ExactReplayAnalysis& analysis, std::uint32_t db_idx)
      : db_(db), profile_(profile), analysis_(analysis), db_idx_(db_idx) {
    unit_devices_.reserve(analysis.units.size());
    for (const ReplayCostUnit& unit : analysis.units) unit_devices_.push_back(replay_unit_device_id(profile, unit));
  }

  // Rows go in this order, each parent before the rows that name it: units, launches with their
  // streams, members, aggregates with their contributors, then issues.
  void write() {
    write_units();
    write_launches();
    write_members();
    write_aggregates();
    write_issues();
  }

 private:
  // Renders the INSERT from the column list and prepares it with the replay cost failure words;
  // each table gets one statement, reused for all its rows.
  template <class Row>
  SidecarStatement prepare(const ColumnList<Row>& columns) const {
    return SidecarStatement(db_, render_insert(columns), replay_cost_statement_words());
  }

  void write_units() {
    const ColumnList<ReplayCostUnitRow>& columns = replay_cost_unit_columns();
    SidecarStatement insert = prepare(columns);
    // Reused for every unit so the joined text is not reallocated each time. Codes are joined with
    // commas, so "a" and "b" become "a,b", and a unit with no codes gets empty text.
    std::string reasons;
    for (std::size_t i = 0; i < analysis_.units.size(); ++i) {
      const ReplayCostUnit& unit = analysis_.units[i];
      reasons.clear();
      for (const std::string_view code : unit.reason_codes) {
        if (!reasons.empty()) reasons += ',';
        reasons += code;
      }
      ReplayCostUnitRow row;
      // The id is a view into unit_id_'s buffer and stays correct only until the next unit_id_.of
      // call, which comes after insert_row.
      row.cost_unit_id = unit_id_.of(unit.replay_unit_id.value);
      row.db_idx = db_idx_;
      row.device_id = unit_devices_[i];
      row.replay_unit_id = unit.replay_unit_id.value;
      row.graph_template_id = unit.graph_template_id.value;
      row.launch_member_count = unit.launch_member_count;
      row.resolved_launch_count = unit.resolved_launch_count;
      row.support_status = replay_unit_support_status(unit);
      row.reason_codes = reasons;
      insert_row(insert, columns, row);
    }
  }

  // Device of the launch's graph launch occurrence; falls back to the unit's device when the
  // occurrence id is invalid or past the profile's occurrences.
  std::uint32_t launch_device(const ReplayCostLaunch& launch, std::uint32_t unit_device) const {
    const GraphLaunchOccurrenceId occurrence = launch.graph_launch_occurrence_id;
    if (!occurrence.valid() || occurrence.value >= profile_.graph_launch_occurrences.size()) return unit_device;
    return profile_.graph_launch_occurrences[occurrence.value].device_id;
  }

  void write_launches() {
    const ColumnList<ReplayCostLaunchRow>& launch_columns = replay_cost_launch_columns();
    const ColumnList<ReplayCostStreamRow>& stream_columns = replay_cost_stream_columns();
    SidecarStatement launch_insert = prepare(launch_columns);
    SidecarStatement stream_insert = prepare(stream_columns);
    for (std::size_t i = 0; i < analysis_.units.size(); ++i) {
      const ReplayCostUnit& unit = analysis_.units[i];
      // Formatted once per unit; unit_id_ is not called again in the loops below, so this view
      // holds for every launch of the unit.
      const std::string_view unit_id = unit_id_.of(unit.replay_unit_id.value);
      for (const ReplayCostLaunch& launch : unit.launches) {
        // Shared by the launch row and all of its stream rows, which is correct only because
        // launch_id_ is not called again until the next launch.
        const std::string_view launch_id = launch_id_.of(launch.launch_member_id.value);
        const std::uint32_t device = launch_device(launch, unit_devices_[i]);
        ReplayCostLaunchRow row;
        row.launch_id = launch_id;
        row.cost_unit_id = unit_id;
        row.db_idx = db_idx_;
        row.device_id = device;
        row.member_order = launch.member_order;
        // Ids that may be invalid are stored as -1.
        row.graph_launch_occurrence_id = id_or_minus_one(launch.graph_launch_occurrence_id);
        row.composition_slot_id = id_or_minus_one(launch.composition_slot_id);
        row.slot_role = slot_role_name(launch.slot_role);
        row.slot_order = launch.slot_order;
        row.replay_body_template_id = id_or_minus_one(launch.replay_body_template_id);
        row.body_id = id_or_minus_one(launch.body_id);
        row.support_status = launch.supported ? "supported" : "unsupported";
        row.reason_code = launch.reason_code;
        row.member_count = launch.member_count;
        row.task_sum_ns = launch.task_sum_ns;
        row.busy_union_ns = launch.busy_union_ns;
        row.envelope_ns = launch.envelope_ns;
        row.compute_ns = launch.compute_ns;
        row.communication_ns = launch.communication_ns;
        row.data_move_ns = launch.data_move_ns;
        row.replay_unit_id = unit.replay_unit_id.value;
        row.graph_template_id = unit.graph_template_id.value;
        insert_row(launch_insert, launch_columns, row);
        // Stream rows take the device of their launch rather than one of their own.
        for (const ReplayCostStream& stream : launch.streams) {
          ReplayCostStreamRow lane;
          lane.launch_id = launch_id;
          lane.db_idx = db_idx_;
          lane.device_id = device;
          lane.stream_id = stream.stream_id;
          lane.lane_ordinal = stream.lane_ordinal;
          lane.lane_consistent = stream.lane_consistent ? 1 : 0;
          lane.member_count = stream.member_count;
          lane.task_sum_ns = stream.task_sum_ns;
          lane.busy_union_ns = stream.busy_union_ns;
          lane.compute_ns = stream.compute_ns;
          lane.communication_ns = stream.communication_ns;
          lane.data_move_ns = stream.data_move_ns;
          insert_row(stream_insert, stream_columns, lane);
        }
      }
    }
  }

  void write_members() {
    const ColumnList<ReplayCostMemberRow>& columns = replay_cost_member_columns();
    SidecarStatement insert = prepare(columns);
    for (const ReplayCostMember& member : analysis_.members) {
      // Held in a named string so that the row's event id view stays alive through insert_row.
      const std::string event_id = format_trace_event_id(member.trace_event_id);
      ReplayCostMemberRow row;
      // The three ids come from three separate PrefixedId buffers, so their views can coexist in
      // one row. Formatting two of them with one buffer would make both columns show the second
      // id.
      row.member_id = member_id_.of(member.body_member_id.value);
      row.launch_id = launch_id_.of(member.launch_member_id.value);
      row.cost_unit_id = unit_id_.of(member.replay_unit_id.value);
      row.db_idx = db_idx_;
      row.device_id = member.device_id;
      row.composition_slot_id = member.composition_slot_id.value;
      row.slot_role = slot_role_name(member.slot_role);
      row.slot_order = member.slot_order;
      row.replay_body_template_id = member.replay_body_template_id.value;
      row.body_id = member.body_id.value;
      row.stream_id = member.stream_id;
      row.lane_ordinal = member.lane_ordinal;
      row.task_ordinal = member.task_ordinal;
      row.kind = work_kind_name(member.kind);
      row.event_id = event_id;
      // Empty text when the member's identity does not resolve to a symbol.
      row.identity = identity_text(profile_, member.identity);
      row.raw_task_id = member.raw_task_id;
      row.start_ns = member.start_ns;
      row.end_ns = member.end_ns;
      row.duration_ns = member.duration_ns;
      row.relative_start_ns = member.relative_start_ns;
      row.relative_end_ns = member.relative_end_ns;
      row.scheduled_work_share_ppm = member.scheduled_work_share_ppm;
      row.scheduled_work_share_supported = member.scheduled_work_share_supported ? 1 : 0;
      row.scheduled_work_denominator_body_task_sum_ns = member.scheduled_work_denominator_body_task_sum_ns;
      insert_row(insert, columns, row);
    }
  }

  void write_aggregates() {
    const ColumnList<ReplayCostAggregateRow>& columns = replay_cost_aggregate_columns();
    SidecarStatement insert = prepare(columns);
    for (std::size_t i = 0; i < analysis_.aggregates.size(); ++i) {
      const ReplayCostAggregate& a = analysis_.aggregates[i];
      ReplayCostAggregateRow row;
      // The aggregate id is formatted from the aggregate's position, so a contributor row can
      // rebuild the same id from the position AggregateIndex returns.
      row.aggregate_id = aggregate_id_.of(i);
      row.db_idx = db_idx_;
      row.device_id = a.device_id;
      row.graph_template_id = a.graph_template_id.value;
      row.slot_role = slot_role_name(a.slot_role);
      row.aggregation_scope = aggregation_scope_name();
      row.replay_body_template_id = a.replay_body_template_id.value;
      row.stream_id = a.stream_id;
      row.task_ordinal = a.task_ordinal;
      row.identity = identity_text(profile_, a.identity);
      row.kind = work_kind_name(a.kind);
      row.member_occurrence_count = a.member_occurrence_count;
      row.replay_unit_count = a.replay_unit_count;
      row.launch_member_count = a.launch_member_count;
      row.kind_consistent = a.kind_consistent ? 1 : 0;
      row.lane_consistent = a.lane_consistent ? 1 : 0;
      row.distribution_supported = a.distribution_supported ? 1 : 0;
      row.duration_p25_ns = a.duration_p25_ns;
      row.duration_median_ns = a.duration_median_ns;
      row.duration_p75_ns = a.duration_p75_ns;
      row.scheduled_work_share_ppm = a.scheduled_work_share_ppm;
      row.scheduled_work_share_supported = a.scheduled_work_share_supported ? 1 : 0;
      row.scheduled_work_denominator_body_task_sum_ns = a.scheduled_work_denominator_body_task_sum_ns;
      insert_row(insert, columns, row);
    }

    // Each member with an identity counts towards the aggregate of its
    // position, in member order.
    const AggregateIndex index(analysis_.aggregates);
    // For each aggregate, the number of contributor rows written so far; it numbers each
    // aggregate's contributors 0, 1, 2, and so on, in member order.
    std::vector<std::uint32_t> contributors(analysis_.aggregates.size(), 0);
    const ColumnList<ReplayCostAggregateMemberRow>& member_columns = replay_cost_aggregate_member_columns();
    SidecarStatement member_insert = prepare(member_columns);
    for (const ReplayCostMember& member : analysis_.members) {
      // Members without an identity contribute to no aggregate.
      if (!member.identity.valid()) continue;
      // The member's unit id is used as a position in analysis_.units. An invalid or out-of-range
      // id cannot yield a graph template, so it raises the same error as a missing aggregate.
      if (!member.replay_unit_id.valid() || member.replay_unit_id.value >= analysis_.units.size()) {
        throw std::logic_error("replay aggregate contributor has no aggregate");
      }
      // The graph template, the first key field, is taken from the member's unit.
      const GraphTemplateId graph = analysis_.units[member.replay_unit_id.value].graph_template_id;
      const std::uint32_t aggregate = index.find({graph.value, member.device_id,
                                                  static_cast<std::uint8_t>(member.slot_role),
                                                  member.replay_body_template_id.value, member.stream_id,
                                                  member.task_ordinal, member.identity.value});
      ReplayCostAggregateMemberRow row;
      row.aggregate_id = aggregate_id_.of(aggregate);
      row.member_id = member_id_.of(member.body_member_id.value);
      row.db_idx = db_idx_;
      row.device_id = member.device_id;
      // Post-increment: the first contributor of an aggregate gets order 0, and the count then
      // moves on for the next one.
      row.contributor_order = contributors[aggregate]++;
      insert_row(member_insert, member_columns, row);
    }
  }

  void write_issues() {
    const ColumnList<ReplayCostIssueRow>& columns = replay_cost_issue_columns();
    SidecarStatement insert = prepare(columns);
    // Issue ids are formatted from each issue's position in analysis_.issues.
    PrefixedId issue_id(kReplayCostIssueIdPrefix);
    for (std::size_t i = 0; i < analysis_.issues.size(); ++i) {
      const ReplayCostIssue& issue = analysis_.issues[i];
      const ReplayUnitId unit = issue.replay_unit_id;
      // An issue whose unit does not resolve gets device 0, as replay_unit_device_id gives for a
      // unit it cannot resolve.
      const bool unit_known = unit.valid() && unit.value < unit_devices_.size();
      ReplayCostIssueRow row;
      row.issue_id = issue_id.of(i);
      row.db_idx = db_idx_;
      row.device_id = unit_known ? unit_devices_[unit.value] : 0;
      row.code = issue.code;
      row.replay_unit_id = id_or_minus_one(unit);
      // A launch id is set only for a valid launch member id; otherwise the row keeps its default.
      if (issue.launch_member_id.valid()) row.launch_id = launch_id_.of(issue.launch_member_id.value);
      row.detail = issue.detail;
      insert_row(insert, columns, row);
    }
  }

  sqlite3* db_;
  const NativeIr& profile_;
  const ExactReplayAnalysis& analysis_;
  std::int64_t db_idx_;
  std::vector<std::uint32_t> unit_devices_;  // replay_unit_device_id of each unit
  // One buffer per id family; each view a buffer returns lasts until the next call on that same
  // buffer, so ids of different families can sit side by side in one row.
  PrefixedId unit_id_{kReplayCostUnitIdPrefix};
  PrefixedId launch_id_{kGraphLaunchIdPrefix};
  PrefixedId member_id_{kGraphBodyMemberIdPrefix};
  PrefixedId aggregate_id_{kReplayCostAggregateIdPrefix};
};

}  // namespace

// write_replay_cost_tables creates the tables in this order.
std::vector<TableSchema> replay_cost_table_schemas() {
  return {replay_cost_unit_table_schema(),      replay_cost_launch_table_schema(),
          replay_cost_stream_table_schema(),    replay_cost_member_table_schema(),
          replay_cost_aggregate_table_schema(), replay_cost_aggregate_member_table_schema(),
          replay_cost_issue_table_schema()};
}

// Built once on the first call; text binds and borrowed text binds share one message.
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

// Two lookups: the unit's position in profile.replay_units gives its launch trace event, and that
// event's device is returned. If either id is invalid or out of range, the result is 0.
std::uint32_t replay_unit_device_id(const NativeIr& profile, const ReplayCostUnit& unit) {
  const ReplayUnitId id = unit.replay_unit_id;
  if (!id.valid() || id.value >= profile.replay_units.size()) return 0;
  const TraceEventId launch_event = profile.replay_units[id.value].launch_trace_event_id;
  if (!launch_event.valid() || launch_event.value >= profile.trace_events.size()) return 0;
  return profile.trace_events[launch_event.value].device_id;
}

void write_replay_cost_tables(std::string_view path, const NativeIr& profile, const ExactReplayAnalysis& analysis,
                              std::uint32_t db_idx) {
  // Opens for reading and writing, creating the file when missing, with no_follow set; statement
  // failures on this connection use the replay cost prepare prefix.
  SqliteConnection connection(std::string(path),
                              SqliteOpenFlags{.access = SqliteAccess::read_write_create, .no_follow = true},
                              "replay cost database", "open failed",
                              {.prefix = replay_cost_statement_words().prepare});
  sqlite3* db = connection.handle();
  // Every step runs inside the sidecar transaction in a required order: tables are created before
  // they are emptied, emptied before rows go in, and the indexes and view are built only once all
  // rows are written.
  run_sidecar_transaction(db, kExecError, [&] {
    for (const TableSchema& schema : replay_cost_table_schemas()) exec_sqlite(db, render_create_table(schema), kExecError);
    // Deletes in kClearedTables order, removing contributors and members before the aggregates,
    // launches and units they name.
    for (const std::string_view table : kClearedTables) exec_sqlite(db, "DELETE FROM " + std::string(table), kExecError);
    ReplayCostRowWriter(db, profile, analysis, db_idx).write();
    // Indexes are created only after every row has been written.
    create_sql_object_group(db, SqlObjectGroup::replay_cost_indexes, kExecError);
    // The view is dropped before it is created, so a view left by an earlier write is replaced
    // rather than kept.
    drop_sql_object_group(db, SqlObjectGroup::replay_cost_member_view, kExecError);
    create_sql_object_group(db, SqlObjectGroup::replay_cost_member_view, kExecError);
  });
  connection.close();
}

// The analysis comes from validate_exact_replay_units and is passed straight to the writer; it
// exists only for this call.
void materialize_replay_costs(std::string_view path, const NativeIr& profile, std::uint32_t db_idx) {
  write_replay_cost_tables(path, profile, validate_exact_replay_units(profile), db_idx);
}

}  // namespace quillmoth
