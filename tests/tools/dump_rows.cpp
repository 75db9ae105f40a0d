/*
 * Renders sidecar row lists as tab-separated text. Each print function writes a "# section" header
 * naming the columns, then one line per row through the local Line helper. Line puts a tab between
 * fields and ends the line when it is destroyed. Fields go out in the order the header names them,
 * so a change to either must be matched in the other.
 */
#include "tools/dump_rows.hpp"

#include <cstdio>
#include <string>

#include "anchors/row_text_ids.hpp"

namespace quillmoth::tools {

namespace {

// Writes the fields tab-separated and ends the line.
class Line {
 public:
  explicit Line(std::ostream& out) : out_(out) {}
  // The newline comes from destruction, so each row ends when its temporary Line dies at the end
  // of the statement; a Line given no fields still writes an empty line.
  ~Line() { out_ << '\n'; }
  // Copies are deleted, so no second object can write another newline.
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  template <class Value>
  Line& operator<<(const Value& value) {
    // first_ keeps the tab off the front: fields a, b, c give "a\tb\tc".
    if (!first_) out_ << '\t';
    first_ = false;
    out_ << value;
    return *this;
  }
  // Doubles pick this non-template overload and print with three fixed decimals, whatever the
  // stream's settings: 1.5 gives "1.500" and 0.0004 gives "0.000".
  Line& operator<<(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    // The formatted text goes back through the template, so it gets the same tab handling as any
    // other field.
    return *this << std::string_view(text);
  }

 private:
  std::ostream& out_;
  bool first_ = true;
};

}  // namespace

void print_event_rows(std::ostream& out, const TimelineEventRows& rows) {
  out << "# events\tevent_id\tdb_idx\tdevice_id\tstep_idx\tsource_table\tsource_key\tstream_id\tstart_ns\tend_ns\t"
         "dur_us\tcategory\trole\tsemantic_role\tsemantic_role_reason\tsymbol\tlabel\traw_label\top_type\t"
         "compute_task_type\tfamily\ttask_type\traw_json\n";
  for (const SidecarEventRow& r : rows.events) {
    Line(out) << r.event_id << r.db_idx << r.device_id << r.step_idx << r.source_table << r.source_key << r.stream_id
              << r.start_ns << r.end_ns << r.dur_us << r.category << r.role << r.semantic_role
              << r.semantic_role_reason << r.symbol << r.label << r.raw_label << r.op_type << r.compute_task_type
              << r.family << r.task_type << r.raw_json;
  }
  // The sources header follows the event rows even when there are none, so both headers always
  // appear.
  out << "# event sources\tevent_id\tsource_ordinal\tdb_idx\tdevice_id\tsource_table\tsource_key\tsource_role\t"
         "raw_json\n";
  for (const EventSourceRow& r : rows.sources) {
    Line(out) << r.event_id << r.source_ordinal << r.db_idx << r.device_id << r.source_table << r.source_key
              << r.source_role << r.raw_json;
  }
}

void print_anchor_rows(std::ostream& out, const SidecarAnchorRowList& rows) {
  out << "# anchors\tanchor_id\tdb_idx\tdevice_id\tanchor_idx\tevent_id\tstep_idx\tsymbol\trole\tlabel\tfamily\t"
         "start_ns\tend_ns\tdur_us\n";
  for (const SidecarAnchorRow& r : rows) {
    Line(out) << r.anchor_id << r.db_idx << r.device_id << r.anchor_idx << r.event_id << r.step_idx << r.symbol
              << r.role << r.label << r.family << r.start_ns << r.end_ns << r.dur_us;
  }
}

void print_anchor_windows(std::ostream& out, const AnchorWindows& windows) {
  out << "# aux slots\tanchor_id\tdb_idx\tdevice_id\tanchor_idx\tanchor_step_idx\taux_start_step_idx\t"
         "aux_end_step_idx\taux_event_count\taux_dur_us\traw_json\n";
  for (const AnchorAuxSlotRow& r : windows.aux_slots) {
    Line(out) << r.anchor_id << r.db_idx << r.device_id << r.anchor_idx << r.anchor_step_idx << r.aux_start_step_idx
              << r.aux_end_step_idx << r.aux_event_count << r.aux_dur_us << r.raw_json;
  }
  out << "# aux links\taux_event_id\tanchor_id\tdb_idx\tdevice_id\taux_order\taux_step_idx\tlink_type\treason\t"
         "aux_kind\taux_dur_us\traw_json\n";
  for (const AuxLinkRow& r : windows.aux_links) {
    // Link lines start with aux_event_id, not anchor_id, following their header's column order.
    Line(out) << r.aux_event_id << r.anchor_id << r.db_idx << r.device_id << r.aux_order << r.aux_step_idx
              << r.link_type << r.reason << r.aux_kind << r.aux_dur_us << r.raw_json;
  }
}

void print_cost_breakdown(std::ostream& out, const AnchorCostBreakdownRowList& rows) {
  out << "# cost breakdown\tanchor_id\tanchor_idx\tsymbol\tanchor_kind\ttotal_us\tself_us\taux_us\tgraph_child_us\t"
         "residual_us\traw_child_task_count\ttop_ops\tdiagnostic_flags\n";
  for (const AnchorCostBreakdownRow& r : rows) {
    // The id column is rebuilt from anchor_idx as AnchorId{anchor_idx - 1}, so anchor_idx 1 prints
    // the text of AnchorId 0.
    Line(out) << format_anchor_id(AnchorId{r.anchor_idx - 1}) << r.anchor_idx << r.symbol << r.anchor_kind
              << r.total_us << r.self_us << r.aux_us << r.graph_child_us << r.residual_us << r.raw_child_task_count
              << r.top_ops << r.diagnostic_flags;
  }
}

void print_symbol_normalization(std::ostream& out, const SymbolNormalizationRows& rows) {
  out << "# policy\tpolicy_id\tpolicy_version\tpolicy_kind\tsource_manifest\tmanifest_sha256\tdescription\n";
  // Each section header is written before its loop, so an empty list leaves the header with no
  // rows after it.
  for (const SymbolNormalizationPolicyRow& r : rows.policies) {
    Line(out) << r.policy_id << r.policy_version << r.policy_kind << r.source_manifest << r.manifest_sha256
              << r.description;
  }
  out << "# rules\trule_id\tpolicy_id\tpolicy_version\tprecedence\tprovider_scope\tsource_domain\tmatch_mode\t"
         "match_expression\tstructural_symbol\trequired_fields\trule_origin\trule_origin_sha256\tsource_line\t"
         "description\n";
  for (const SymbolNormalizationRuleRow& r : rows.rules) {
    Line(out) << r.rule_id << r.policy_id << r.policy_version << r.precedence << r.provider_scope << r.source_domain
              << r.match_mode << r.match_expression << r.structural_symbol << r.required_fields << r.rule_origin
              << r.rule_origin_sha256 << r.source_line << r.description;
  }
  out << "# anchors\tanchor_id\tdb_idx\tdevice_id\tanchor_idx\tevent_id\tsource_path\tsource_table\tsource_key\t"
         "observed_symbol\tobserved_symbol_source\tstructural_symbol\tpolicy_id\tpolicy_version\trule_id\toutcome\t"
         "candidate_rule_ids\treason_code\n";
  for (const AnchorSymbolNormalizationRow& r : rows.anchors) {
    Line(out) << r.anchor_id << r.db_idx << r.device_id << r.anchor_idx << r.event_id << r.source_path
              << r.source_table << r.source_key << r.observed_symbol << r.observed_symbol_source
              << r.structural_symbol << r.policy_id << r.policy_version << r.rule_id << r.outcome
              << r.candidate_rule_ids << r.reason_code;
  }
}

}  // namespace quillmoth::tools
