/*
 * Prints the tables of a NativeIr profile as tab-separated text that tests can compare against.
 * tables() builds one static list of TableDescription entries. Each entry holds a table's name,
 * its column headers and a closure that walks that table's rows. The closure passes each field, in
 * column order, to Cell, which picks a text form from the field's type. print_description writes
 * the header line and then the rows. The public functions only look a description up by name or
 * walk the whole list, so the list order is also the order of profile_table_names and of
 * print_profile output.
 */
#include "tools/profile_printer.hpp"

#include <cstdint>
#include <functional>
#include <sstream>
#include <type_traits>

#include "schema/output_columns.hpp"

namespace quillmoth::tools {

namespace {

// Writes one field value to out in the form its type asks for; profile is used only to turn symbol
// ids and anchor rule text ids into text. Both members are references, so a Cell must not outlive
// the profile and stream it was built from; describe builds a fresh one for each print call.
struct Cell {
  const NativeIr& profile;
  std::ostream& out;

  // Texts such as capture-slot and body labels span lines: they print
  // escaped as the sidecar dumps print them, so every row stays on one line.
  void write_text(std::string_view text) {
    // append_cell_text appends the escaped form to a string, so a local buffer collects it before
    // the whole text goes to the stream.
    std::string escaped;
    append_cell_text(escaped, cell(text));
    out << escaped;
  }

  // Id fields are split by tag at compile time: anchor rule text ids print the rule text, symbol
  // ids print the interned text, and every other id prints its number. An invalid id prints '-',
  // as the unset op_type does in the tasks test.
  template <class Tag>
  void write(Id<Tag> id) {
    // Rule text ids are resolved through the anchors table, which supplies the text.
    if constexpr (std::is_same_v<Tag, AnchorRuleTextIdTag>) {
      out << profile.anchors.rule_text(id);
    } else if constexpr (std::is_same_v<Tag, SymbolIdTag>) {
      // A symbol id prints its text only when it is valid and below symbols.size(); any other id
      // prints '-', so symbols.at is only reached with an in-range id. With two interned symbols,
      // id 1 prints its text and id 5 prints '-'.
      if (id.valid() && id.value < profile.symbols.size()) {
        write_text(profile.symbols.at(id));
      } else {
        out << '-';
      }
    } else if (id.valid()) {
      out << id.value;
    } else {
      out << '-';
    }
  }
  // Plain string fields go through the same escaping as symbol texts, so source paths and kinds
  // also stay on one line; a backslash in a path prints doubled.
  void write(const std::string& text) { write_text(text); }
  // Prints 1 or 0 whatever the stream's boolalpha flag is; this non-template overload is chosen
  // over the integral template for bool.
  void write(bool flag) { out << (flag ? 1 : 0); }
  // Enums with a name printer print that name; these exact-type overloads win over the generic
  // enum template, so giving another enum a name only needs one more overload here.
  void write(CompositionIdentityPolicy v) { out << composition_identity_policy_name(v); }
  void write(CompositionOrderPolicy v) { out << composition_order_policy_name(v); }
  void write(CompositionShapePolicy v) { out << composition_shape_policy_name(v); }
  void write(CompositionBoundaryPolicy v) { out << composition_boundary_policy_name(v); }
  void write(ReplayCompositionStatus v) { out << replay_composition_status_name(v); }
  // Code fields without a name printer show their number.
  template <class E>
    requires std::is_enum_v<E>
  void write(E code) {
    // Unary plus promotes the underlying type to at least int, so an enum over a one-byte type
    // prints as digits such as 3 rather than as a character.
    out << +static_cast<std::underlying_type_t<E>>(code);
  }
  template <class T>
    requires std::is_integral_v<T>
  void write(T value) {
    // Integers print in the stream's decimal form, keeping the sign of negative values.
    out << value;
  }
};

// Each table: its name, its column names and a printer of one row.
struct TableDescription {
  // Matched exactly by print_profile_table and written after "# " on the header line.
  std::string name;
  // Header names; they must match, in number and order, the values the row printer emits, because
  // nothing compares the two.
  std::vector<std::string> columns;
  // Writes every row of this table from the given profile, one line each, without the header.
  std::function<void(const NativeIr&, std::ostream&)> print_rows;
};

// Builds a description from a pointer to a table member of NativeIr and a fields callback that
// calls its second argument once per column. The returned closure copies member and fields, so the
// description stays usable after describe returns and works for any profile passed to it later.
template <class Table, class Fields>
TableDescription describe(std::string name, const Table NativeIr::*member, std::vector<std::string> columns,
                          Fields fields) {
  return TableDescription{std::move(name), std::move(columns), [member, fields](const NativeIr& p, std::ostream& o) {
                            Cell cell{p, o};
                            // Rows print in the order the table's iteration yields them; an empty
                            // table prints no lines, leaving only its header.
                            for (const auto& row : p.*member) {
                              bool first = true;
                              // A tab goes before every value except the first, so n values give
                              // n-1 tabs and no trailing tab; values 0, 0, 2 print "0\t0\t2".
                              auto emit = [&](const auto& value) {
                                if (!first) o << '\t';
                                first = false;
                                cell.write(value);
                              };
                              // The fields lambdas chain their e(...) calls with the comma
                              // operator, which evaluates left to right, so values print in the
                              // order they are written.
                              fields(row, emit);
                              // Every row ends with a line feed, even one that emitted no values.
                              o << '\n';
                            }
                          }};
}

// Shorthand for a column name list; it is undefined right after tables() so it stays local to that
// list.
#define QM_COLUMNS(...) std::vector<std::string>{__VA_ARGS__}

const std::vector<TableDescription>& tables() {
  // Built once, on the first call, as a function-local static, which C++ initializes
  // thread-safely; later calls return the same vector, so the descriptions and their closures live
  // for the whole program.
  static const std::vector<TableDescription> all = [] {
    std::vector<TableDescription> t;
    // The push_back order here fixes the order of profile_table_names and of print_profile output;
    // each fields lambda must call e in the same order as its QM_COLUMNS list.
    t.push_back(describe("source_refs", &NativeIr::source_refs,
                         QM_COLUMNS("id", "source_kind", "source_path", "source_table", "source_row_id"),
                         [](const SourceRefRow& r, auto& e) {
                           e(r.id), e(r.source_kind), e(r.source_path), e(r.source_table), e(r.source_row_id);
                         }));
    t.push_back(describe("streams", &NativeIr::streams,
                         QM_COLUMNS("id", "source_ref_id", "device_id", "stream_id"),
                         [](const StreamRow& r, auto& e) { e(r.id), e(r.source_ref_id), e(r.device_id), e(r.stream_id); }));
    t.push_back(describe("trace_events", &NativeIr::trace_events,
                         QM_COLUMNS("id", "source_ref_id", "source_row_id", "device_id", "stream_id", "start_ns",
                                    "end_ns", "raw_name"),
                         [](const TraceEventRow& r, auto& e) {
                           e(r.id), e(r.source_ref_id), e(r.source_row_id), e(r.device_id), e(r.stream_id),
                               e(r.start_ns), e(r.end_ns), e(r.raw_name);
                         }));
    t.push_back(describe("tasks", &NativeIr::tasks,
                         QM_COLUMNS("id", "source_ref_id", "trace_event_id", "task_id", "global_task_id",
                                    "connection_id", "context_id", "task_type", "op_name", "op_type",
                                    "compute_task_type", "comm_name", "model_id", "comm_task_type"),
                         [](const TaskRow& r, auto& e) {
                           e(r.id), e(r.source_ref_id), e(r.trace_event_id), e(r.task_id), e(r.global_task_id),
                               e(r.connection_id), e(r.context_id), e(r.task_type), e(r.op_name), e(r.op_type),
                               e(r.compute_task_type), e(r.comm_name), e(r.model_id), e(r.comm_task_type);
                         }));
    t.push_back(describe("runtime_calls", &NativeIr::runtime_calls,
                         QM_COLUMNS("id", "source_ref_id", "source_row_id", "provider", "clock_domain",
                                    "correlation_kind", "start_ns", "end_ns", "correlation_id", "process_id",
                                    "thread_id", "global_tid", "context_id", "has_device_id", "device_id",
                                    "api_type", "api_name"),
                         [](const RuntimeCallRow& r, auto& e) {
                           e(r.id), e(r.source_ref_id), e(r.source_row_id), e(r.provider), e(r.clock_domain),
                               e(r.correlation_kind), e(r.start_ns), e(r.end_ns), e(r.correlation_id),
                               e(r.process_id), e(r.thread_id), e(r.global_tid), e(r.context_id),
                               e(r.has_device_id), e(r.device_id), e(r.api_type), e(r.api_name);
                         }));
    t.push_back(describe("communication_ops", &NativeIr::communication_ops,
                         QM_COLUMNS("id", "source_ref_id", "trace_event_id", "connection_id", "op_id",
                                    "linked_task_count", "linked_stream_count", "op_name", "op_type",
                                    "linked_task_name", "linked_task_type"),
                         [](const CommunicationOpRow& r, auto& e) {
                           e(r.id), e(r.source_ref_id), e(r.trace_event_id), e(r.connection_id), e(r.op_id),
                               e(r.linked_task_count), e(r.linked_stream_count), e(r.op_name), e(r.op_type),
                               e(r.linked_task_name), e(r.linked_task_type);
                         }));
    // The id column is filled from r.anchor_id here, and from r.token_id in tokens.
    t.push_back(describe("anchors", &NativeIr::anchors,
                         QM_COLUMNS("id", "source_ref_id", "trace_event_id", "replay_unit_id", "replay_member_id",
                                    "anchor_kind", "symbol", "observed_symbol", "observed_symbol_source",
                                    "symbol_rule_id", "symbol_candidate_rule_ids", "symbol_outcome", "device_id",
                                    "stream_id", "start_ns", "end_ns"),
                         [](const AnchorRow& r, auto& e) {
                           e(r.anchor_id), e(r.source_ref_id), e(r.trace_event_id), e(r.replay_unit_id),
                               e(r.replay_member_id), e(r.anchor_kind), e(r.symbol), e(r.observed_symbol),
                               e(r.observed_symbol_source), e(r.symbol_rule_id), e(r.symbol_candidate_rule_ids),
                               e(r.symbol_outcome), e(r.device_id), e(r.stream_id), e(r.start_ns), e(r.end_ns);
                         }));
    t.push_back(describe("tokens", &NativeIr::tokens,
                         QM_COLUMNS("id", "anchor_id", "symbol", "device_id", "sequence_index", "start_ns", "end_ns",
                                    "host_runtime_call_id"),
                         [](const TokenRow& r, auto& e) {
                           e(r.token_id), e(r.anchor_id), e(r.symbol), e(r.device_id), e(r.sequence_index),
                               e(r.start_ns), e(r.end_ns), e(r.host_runtime_call_id);
                         }));
    t.push_back(describe("protected_intervals", &NativeIr::protected_intervals,
                         QM_COLUMNS("id", "kind", "boundary_policy", "first_token_id", "last_token_id",
                                    "first_anchor_id", "last_anchor_id", "evidence_source_ref_id"),
                         [](const ProtectedIntervalRow& r, auto& e) {
                           e(r.id), e(r.kind), e(r.boundary_policy), e(r.first_token_id), e(r.last_token_id),
                               e(r.first_anchor_id), e(r.last_anchor_id), e(r.evidence_source_ref_id);
                         }));
    t.push_back(describe("graph_templates", &NativeIr::graph_templates,
                         QM_COLUMNS("id", "source_ref_id", "body_sequence_hash", "capture_group_size"),
                         [](const GraphTemplateRow& r, auto& e) {
                           e(r.id), e(r.source_ref_id), e(r.body_sequence_hash), e(r.capture_group_size);
                         }));
    t.push_back(describe("graph_slot_templates", &NativeIr::graph_slot_templates,
                         QM_COLUMNS("id", "source_ref_id", "text_hash", "text_symbol"),
                         [](const GraphSlotTemplateRow& r, auto& e) {
                           e(r.id), e(r.source_ref_id), e(r.text_hash), e(r.text_symbol);
                         }));
    t.push_back(describe("captured_graph_instances", &NativeIr::captured_graph_instances,
                         QM_COLUMNS("id", "source_ref_id", "source_row_id", "device_id", "model_id",
                                    "capture_timestamp", "capture_slot_index", "graph_slot_template_id",
                                    "captured_stream_count", "slots_aligned"),
                         [](const CapturedGraphInstanceRow& r, auto& e) {
                           e(r.id), e(r.source_ref_id), e(r.source_row_id), e(r.device_id), e(r.model_id),
                               e(r.capture_timestamp), e(r.capture_slot_index), e(r.graph_slot_template_id),
                               e(r.captured_stream_count), e(r.slots_aligned);
                         }));
    t.push_back(describe("captured_graph_streams", &NativeIr::captured_graph_streams,
                         QM_COLUMNS("id", "captured_graph_instance_id", "source_ref_id", "source_row_id",
                                    "original_stream_id", "stream_id"),
                         [](const CapturedGraphStreamRow& r, auto& e) {
                           e(r.id), e(r.captured_graph_instance_id), e(r.source_ref_id), e(r.source_row_id),
                               e(r.original_stream_id), e(r.stream_id);
                         }));
    t.push_back(describe("graph_launch_occurrences", &NativeIr::graph_launch_occurrences,
                         QM_COLUMNS("id", "source_ref_id", "host_api_source_ref_id", "device_id",
                                    "host_api_source_row_id", "correlation_id", "record_connection_id", "model_id",
                                    "launch_stream_id", "capture_stream_id", "captured_graph_instance_id",
                                    "model_execute_task_id", "notify_wait_task_id", "notify_record_task_id",
                                    "start_ns", "end_ns", "notify_gap_ns", "host_match_policy",
                                    "identity_association"),
                         [](const GraphLaunchOccurrenceRow& r, auto& e) {
                           e(r.id), e(r.source_ref_id), e(r.host_api_source_ref_id), e(r.device_id),
                               e(r.host_api_source_row_id), e(r.correlation_id), e(r.record_connection_id),
                               e(r.model_id), e(r.launch_stream_id), e(r.capture_stream_id),
                               e(r.captured_graph_instance_id), e(r.model_execute_task_id), e(r.notify_wait_task_id),
                               e(r.notify_record_task_id), e(r.start_ns), e(r.end_ns), e(r.notify_gap_ns),
                               e(r.host_match_policy), e(r.identity_association);
                         }));
    t.push_back(describe("graph_launch_activities", &NativeIr::graph_launch_activities,
                         QM_COLUMNS("id", "source_ref_id", "global_tid", "first_execute_rowid", "last_execute_rowid",
                                    "synchronize_rowid", "synchronize_api", "start_ns", "end_ns", "execute_count",
                                    "member_count", "unterminated"),
                         [](const GraphLaunchActivityRow& r, auto& e) {
                           e(r.id), e(r.source_ref_id), e(r.global_tid), e(r.first_execute_rowid),
                               e(r.last_execute_rowid), e(r.synchronize_rowid), e(r.synchronize_api), e(r.start_ns),
                               e(r.end_ns), e(r.execute_count), e(r.member_count), e(r.unterminated);
                         }));
    t.push_back(describe("graph_launch_activity_members", &NativeIr::graph_launch_activity_members,
                         QM_COLUMNS("id", "graph_launch_activity_id", "graph_launch_occurrence_id", "execute_index"),
                         [](const GraphLaunchActivityMemberRow& r, auto& e) {
                           e(r.id), e(r.graph_launch_activity_id), e(r.graph_launch_occurrence_id), e(r.execute_index);
                         }));
    t.push_back(describe("replay_body_templates", &NativeIr::replay_body_templates,
                         QM_COLUMNS("id", "source_ref_id", "body_sequence_hash", "label", "compute_member_count",
                                    "communication_member_count", "data_move_member_count", "lane_count",
                                    "lane_basis"),
                         [](const ReplayBodyTemplateRow& r, auto& e) {
                           e(r.id), e(r.source_ref_id), e(r.body_sequence_hash), e(r.label),
                               e(r.compute_member_count), e(r.communication_member_count),
                               e(r.data_move_member_count), e(r.lane_count), e(r.lane_basis);
                         }));
    t.push_back(describe("graph_launch_bodies", &NativeIr::graph_launch_bodies,
                         QM_COLUMNS("id", "graph_launch_occurrence_id", "replay_body_template_id", "first_task_id",
                                    "last_task_id", "compute_member_count", "communication_member_count",
                                    "data_move_member_count", "lane_count"),
                         [](const GraphLaunchBodyRow& r, auto& e) {
                           e(r.id), e(r.graph_launch_occurrence_id), e(r.replay_body_template_id),
                               e(r.first_task_id), e(r.last_task_id), e(r.compute_member_count),
                               e(r.communication_member_count), e(r.data_move_member_count), e(r.lane_count);
                         }));
    t.push_back(describe("graph_launch_body_members", &NativeIr::graph_launch_body_members,
                         QM_COLUMNS("id", "graph_launch_body_id", "task_id", "lane_ordinal", "task_ordinal",
                                    "work_kind", "graph_node_id", "original_graph_node_id"),
                         [](const GraphLaunchBodyMemberRow& r, auto& e) {
                           e(r.id), e(r.graph_launch_body_id), e(r.task_id), e(r.lane_ordinal), e(r.task_ordinal),
                               e(r.work_kind), e(r.graph_node_id), e(r.original_graph_node_id);
                         }));
    t.push_back(describe("replay_composition_candidates", &NativeIr::replay_composition_candidates,
                         QM_COLUMNS("id", "source_ref_id", "device_id", "first_launch_occurrence_id",
                                    "pattern_first_launch_occurrence_id", "segment_launch_count",
                                    "leading_launch_count", "pattern_length", "full_repeat_count",
                                    "trailing_launch_count", "evidence_hash", "identity_policy", "order_policy",
                                    "shape_policy", "boundary_policy"),
                         [](const ReplayCompositionCandidateRow& r, auto& e) {
                           e(r.id), e(r.source_ref_id), e(r.device_id), e(r.first_launch_occurrence_id),
                               e(r.pattern_first_launch_occurrence_id), e(r.segment_launch_count),
                               e(r.leading_launch_count), e(r.pattern_length), e(r.full_repeat_count),
                               e(r.trailing_launch_count), e(r.evidence_hash), e(r.identity_policy),
                               e(r.order_policy), e(r.shape_policy), e(r.boundary_policy);
                         }));
    t.push_back(describe("replay_composition_slots", &NativeIr::replay_composition_slots,
                         QM_COLUMNS("id", "candidate_id", "slot_index", "captured_graph_instance_id",
                                    "graph_slot_template_id", "replay_body_template_id", "slot_role",
                                    "record_connection_id"),
                         [](const ReplayCompositionSlotRow& r, auto& e) {
                           e(r.id), e(r.candidate_id), e(r.slot_index), e(r.captured_graph_instance_id),
                               e(r.graph_slot_template_id), e(r.replay_body_template_id), e(r.slot_role),
                               e(r.record_connection_id);
                         }));
    t.push_back(describe("replay_composition_regions", &NativeIr::replay_composition_regions,
                         QM_COLUMNS("id", "candidate_id", "region_order", "first_launch_occurrence_id",
                                    "last_launch_occurrence_id", "start_ns", "end_ns", "observed_launch_count",
                                    "expected_launch_count", "status"),
                         [](const ReplayCompositionRegionRow& r, auto& e) {
                           e(r.id), e(r.candidate_id), e(r.region_order), e(r.first_launch_occurrence_id),
                               e(r.last_launch_occurrence_id), e(r.start_ns), e(r.end_ns),
                               e(r.observed_launch_count), e(r.expected_launch_count), e(r.status);
                         }));
    t.push_back(describe("replay_composition_region_members", &NativeIr::replay_composition_region_members,
                         QM_COLUMNS("id", "region_id", "member_order", "graph_launch_occurrence_id", "slot_index"),
                         [](const ReplayCompositionRegionMemberRow& r, auto& e) {
                           e(r.id), e(r.region_id), e(r.member_order), e(r.graph_launch_occurrence_id),
                               e(r.slot_index);
                         }));
    t.push_back(describe("replay_units", &NativeIr::replay_units,
                         QM_COLUMNS("id", "graph_template_id", "source_ref_id", "first_anchor_id", "last_anchor_id",
                                    "launch_trace_event_id", "replay_composition_region_id"),
                         [](const ReplayUnitRow& r, auto& e) {
                           e(r.id), e(r.graph_template_id), e(r.source_ref_id), e(r.first_anchor_id),
                               e(r.last_anchor_id), e(r.launch_trace_event_id), e(r.replay_composition_region_id);
                         }));
    t.push_back(describe("replay_unit_launch_members", &NativeIr::replay_unit_launch_members,
                         QM_COLUMNS("id", "replay_unit_id", "member_order", "graph_launch_occurrence_id",
                                    "replay_composition_slot_id"),
                         [](const ReplayUnitLaunchMemberRow& r, auto& e) {
                           e(r.id), e(r.replay_unit_id), e(r.member_order), e(r.graph_launch_occurrence_id),
                               e(r.replay_composition_slot_id);
                         }));
    // Returned by value into the static, so the list is complete before any caller sees it.
    return t;
  }();
  return all;
}

#undef QM_COLUMNS

// Writes "# " and the name, then a tab before each column name. For streams this gives "#
// streams\tid\tsource_ref_id\tdevice_id\tstream_id" and a line feed, followed directly by the
// rows.
void print_description(std::ostream& out, const NativeIr& profile, const TableDescription& table) {
  out << "# " << table.name;
  for (const std::string& column : table.columns) out << '\t' << column;
  out << '\n';
  table.print_rows(profile, out);
}

}  // namespace

const std::vector<std::string>& profile_table_names() {
  // Copied once from tables() on the first call, so the returned reference stays valid and its
  // order matches print_profile's.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const TableDescription& t : tables()) n.push_back(t.name);
    return n;
  }();
  return names;
}

bool print_profile_table(std::ostream& out, const NativeIr& profile, std::string_view table) {
  // Linear search by exact name, printing the first match; for an unknown name nothing is written
  // and false is returned.
  for (const TableDescription& t : tables()) {
    if (t.name == table) {
      print_description(out, profile, t);
      return true;
    }
  }
  return false;
}

std::string profile_table_rows(const NativeIr& profile, std::string_view table) {
  std::ostringstream out;
  // An unknown name gives an empty string, the same result as a known table with no rows once its
  // header is dropped.
  if (!print_profile_table(out, profile, table)) return std::string();
  const std::string text = out.str();
  // Drops everything up to and including the first line feed, which ends the header, because the
  // header always ends with one and no table or column name contains one. "#
  // streams\tid...\n0\t0\t0\t2\n" becomes "0\t0\t0\t2\n".
  return text.substr(text.find('\n') + 1);
}

void print_profile(std::ostream& out, const NativeIr& profile) {
  // Tables print back to back with no blank line between them; an empty table still gets its
  // header.
  for (const TableDescription& t : tables()) print_description(out, profile, t);
}

}  // namespace quillmoth::tools
