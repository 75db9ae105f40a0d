/*
 * Writes a replay-body pattern recovery into a SQLite sidecar. rewrite_table_family recreates the
 * eight tables, clearing children before parents, and ReplayBodyRowWriter then inserts the run
 * row, run-level issues, and each domain with its Positions. For supported domains the writer also
 * inserts definitions, occurrences, refinements and members, and after all domains it inserts
 * per-domain issues. Occurrence cost sums come from prefix sums over the domain's Positions, and
 * all ids are derived from db_idx, domain index and graph ids. This lets rows written in one pass
 * refer to each other. After the rows, the index group is created and the view group is dropped
 * and recreated.
 */
#include "replay/replay_body_pattern_tables.hpp"

#include <limits>
#include <stdexcept>
#include <string>

#include "model/row_id_prefixes.hpp"
#include "replay/prefixed_id.hpp"
#include "schema/sidecar_connection.hpp"
#include "schema/sidecar_transaction.hpp"
#include "schema/sql_objects.hpp"
#include "structure/structural_positions.hpp"

namespace quillmoth {

namespace {

using replay_detail::PrefixedId;

// Marks a definition whose span size is not yet known in span_sizes.
constexpr std::uint32_t kNoId = 0xFFFFFFFFu;

// Children before parents.
const std::vector<std::string_view>& cleared_tables() {
  static const std::vector<std::string_view> tables = {
      "quillmoth_replay_body_pattern_issue",      "quillmoth_replay_body_position_member",
      "quillmoth_replay_body_position_refinement", "quillmoth_replay_body_position",
      "quillmoth_replay_body_pattern_occurrence", "quillmoth_replay_body_pattern_definition",
      "quillmoth_replay_body_pattern_domain",     "quillmoth_replay_body_pattern_run",
  };
  return tables;
}

// Narrows to an int64 column value, throwing overflow_error for anything above INT64_MAX, such as
// 2^63.
std::int64_t stored(std::uint64_t value, std::string_view name) {
  return static_cast<std::int64_t>(checked_sqlite_integer(value, name));
}

// Any kind other than sequence or repeat is written as "atom".
std::string_view node_kind_name(StructuralNodeKind kind) {
  if (kind == StructuralNodeKind::sequence) return "seq";
  if (kind == StructuralNodeKind::repeat) return "repeat";
  return "atom";
}

// {"a", "b"} gives "a,b", and an empty list gives an empty string.
std::string joined_codes(const std::vector<std::string>& codes) {
  std::string text;
  for (const std::string& code : codes) {
    if (!text.empty()) text += ',';
    text += code;
  }
  return text;
}

// Running sums of the Position figures, so that any occurrence's span sums
// in constant time: entry i holds the sum over Positions [0, i).
struct PositionPrefixSums {
  // unsupported counts Positions whose share is not supported, so a span is fully supported when
  // its two entries are equal.
  std::vector<std::uint64_t> p25, median, p75, share, unsupported;
};

// Each figure is accumulated with checked_add, so an overflowing total throws. For example p25
// values 5, 7, 3 give 0, 5, 12, 15, and span [1, 3) sums to 15 - 5 = 10.
PositionPrefixSums prefix_sums(const std::vector<ReplayCostAggregate>& aggregates,
                               const std::vector<std::uint64_t>& positions) {
  PositionPrefixSums sums;
  // Size positions + 1 with a leading zero, so a span ending at the last Position still has an
  // entry.
  for (std::vector<std::uint64_t>* list : {&sums.p25, &sums.median, &sums.p75, &sums.share, &sums.unsupported}) {
    list->assign(positions.size() + 1, 0);
  }
  for (std::size_t i = 0; i < positions.size(); ++i) {
    // at() throws when a Position names an aggregate index outside the analysis.
    const ReplayCostAggregate& a = aggregates.at(positions[i]);
    sums.p25[i + 1] = checked_add(sums.p25[i], static_cast<std::uint64_t>(a.duration_p25_ns), "p25 prefix");
    sums.median[i + 1] =
        checked_add(sums.median[i], static_cast<std::uint64_t>(a.duration_median_ns), "median prefix");
    sums.p75[i + 1] = checked_add(sums.p75[i], static_cast<std::uint64_t>(a.duration_p75_ns), "p75 prefix");
    sums.share[i + 1] =
        checked_add(sums.share[i], static_cast<std::uint64_t>(a.scheduled_work_share_ppm), "share prefix");
    // No overflow check is needed here, because this count is at most positions.size().
    sums.unsupported[i + 1] = sums.unsupported[i] + (a.scheduled_work_share_supported ? 0 : 1);
  }
  return sums;
}

// The Positions every occurrence of each definition spans; all ones for a
// definition without occurrences. Occurrences of one definition that span
// different counts cannot be read as one pattern.
std::vector<std::uint32_t> span_sizes(const StructuralOccurrenceGraph& graph) {
  // One slot per definition, starting at kNoId until an occurrence fixes it.
  std::vector<std::uint32_t> sizes(graph.node_defs.size(), kNoId);
  for (const StructuralNodeOccurrence& occurrence : graph.occurrences) {
    const StructuralNodeDefId def = occurrence.node_def_id;
    // Rejects an invalid or out-of-range definition id and any span whose end precedes its begin.
    if (!def.valid() || def.value >= sizes.size() || occurrence.token_end < occurrence.token_begin) {
      throw std::invalid_argument("replay-body occurrence graph contains an invalid span");
    }
    // The first occurrence sets the size and later ones must match; spans of 4, 4, 5 throw at the
    // 5.
    const std::uint32_t size = occurrence.token_end - occurrence.token_begin;
    if (sizes[def.value] == kNoId) {
      sizes[def.value] = size;
    } else if (sizes[def.value] != size) {
      throw std::invalid_argument("replay-body pattern definition has inconsistent span sizes");
    }
  }
  return sizes;
}

// Holds one prepared insert per table, rendered from that table's column list and reused for every
// row. The profile, analysis, recovery and config are held by reference and must outlive the
// writer.
class ReplayBodyRowWriter {
 public:
  ReplayBodyRowWriter(sqlite3* db, const NativeIr& profile, const ExactReplayAnalysis& analysis,
                      const ReplayBodyRecovery& recovery, std::uint32_t db_idx, const ReplayBodyRecoveryConfig& config)
      : profile_(profile), analysis_(analysis), recovery_(recovery), db_idx_(db_idx), config_(config),
        run_id_(prefixed_id(kReplayBodyPatternRunIdPrefix, db_idx)),
        run_insert_(db, render_insert(replay_body_pattern_run_columns())),
        domain_insert_(db, render_insert(replay_body_pattern_domain_columns())),
        definition_insert_(db, render_insert(replay_body_pattern_definition_columns())),
        occurrence_insert_(db, render_insert(replay_body_pattern_occurrence_columns())),
        position_insert_(db, render_insert(replay_body_position_columns())),
        refinement_insert_(db, render_insert(replay_body_position_refinement_columns())),
        member_insert_(db, render_insert(replay_body_position_member_columns())),
        issue_insert_(db, render_insert(replay_body_pattern_issue_columns())) {}

  // The run row comes first, before any row that repeats run_id. issue_count_ numbers issues
  // across both loops, so run-level issues take the lowest ids.
  void write() {
    write_run();
    for (const std::string& code : recovery_.reason_codes) {
      // Each run reason code becomes its own issue with no domain and this fixed detail.
      write_issue(nullptr, code, "replay-body pattern recovery has no supported domain",
                  "failed to insert replay-body global issue");
    }
    for (std::size_t j = 0; j < recovery_.domains.size(); ++j) write_domain(j);
    for (const ReplayBodyIssue& issue : recovery_.issues) {
      // An issue whose domain_index is past the last domain is written as a run-level issue, with
      // no domain id or device.
      const bool known = issue.domain_index < recovery_.domains.size();
      write_issue(known ? &recovery_.domains[issue.domain_index] : nullptr, issue.code, issue.detail,
                  "failed to insert replay-body pattern issue", issue.domain_index);
    }
  }

 private:
  void write_run() {
    std::uint64_t position_count = 0;
    for (const ReplayBodyDomainResult& domain : recovery_.domains) {
      position_count = checked_add(position_count, domain.positions.size(), "replay-body run position count");
    }
    // Kept in a local string so the view stored in the row stays valid through insert_row.
    const std::string reason_codes = joined_codes(recovery_.reason_codes);
    ReplayBodyPatternRunRow row;
    row.run_id = run_id_;
    row.db_idx = db_idx_;
    row.support_status =
        replay_body_pattern_run_support_status(recovery_.supported_domain_count, recovery_.rejected_domain_count);
    row.reason_codes = reason_codes;
    // The run records the configured mode, while each domain row records the mode its own grammar
    // used.
    row.grammar_mode = grammar_profile_name(static_cast<GrammarProfile>(config_.mode));
    row.source_relation = "quillmoth_replay_cost_aggregate";
    row.position_count = stored(position_count, "position_count");
    row.supported_domain_count = stored(recovery_.supported_domain_count, "supported_domain_count");
    row.rejected_domain_count = stored(recovery_.rejected_domain_count, "rejected_domain_count");
    insert_row(run_insert_, replay_body_pattern_run_columns(), row);
  }

  // A domain issue names its domain when the index is one; a run-level
  // issue names none.
  void write_issue(const ReplayBodyDomainResult* domain, std::string_view code, std::string_view detail,
                   std::string_view failure, std::uint64_t domain_index = 0) {
    ReplayBodyPatternIssueRow row;
    row.issue_id = issue_id_.of(issue_count_++);
    row.run_id = run_id_;
    if (domain != nullptr) row.domain_id = domain_id_.of(domain_index);
    row.db_idx = db_idx_;
    if (domain != nullptr) row.device_id = domain->device_id;
    row.code = code;
    row.detail = detail;
    insert_row(issue_insert_, replay_body_pattern_issue_columns(), row, failure);
  }

  void write_domain(std::size_t j) {
    const ReplayBodyDomainResult& domain = recovery_.domains[j];
    // Owned here because every row of the domain stores a view of it.
    const std::string domain_id(domain_id_.of(j));
    const bool supported = domain.support_status == ReplayBodyDomainStatus::supported;
    const StructuralOccurrenceGraph& graph = domain.graph;
    // Live nodes plus macro defs, added with an overflow check; this is also the ratio's
    // denominator.
    const std::uint64_t elements =
        checked_add(domain.grammar_live_node_count, domain.grammar_macro_def_count, "grammar description elements");
    const double ratio =
        elements == 0 ? 0.0 : static_cast<double>(domain.positions.size()) / static_cast<double>(elements);
    ReplayBodyPatternDomainRow row;
    row.domain_id = domain_id;
    row.run_id = run_id_;
    row.db_idx = db_idx_;
    row.device_id = domain.device_id;
    row.graph_template_id = domain.graph_template_id;
    row.slot_role = slot_role_name(static_cast<SlotRole>(domain.slot_role));
    row.aggregation_scope = aggregation_scope_name();
    row.replay_body_template_id = domain.replay_body_template_id;
    row.stream_id = domain.stream_id;
    row.support_status = replay_body_domain_status_name(domain.support_status);
    row.reason_code = domain.reason_code;
    row.position_count = stored(domain.positions.size(), "position_count");
    row.grammar_mode = grammar_profile_name(domain.grammar_mode);
    row.grammar_stop_reason = grammar_stop_reason_name(domain.grammar_stop_reason);
    row.grammar_live_node_count = stored(domain.grammar_live_node_count, "grammar_live_node_count");
    row.grammar_macro_def_count = stored(domain.grammar_macro_def_count, "grammar_macro_def_count");
    row.grammar_description_element_count = stored(elements, "grammar_description_element_count");
    row.grammar_description_ratio = ratio;
    row.grammar_step_count = stored(domain.grammar_step_count, "grammar_step_count");
    row.pattern_definition_count = supported ? static_cast<std::int64_t>(graph.node_defs.size()) : 0;
    row.pattern_occurrence_count = supported ? static_cast<std::int64_t>(graph.occurrences.size()) : 0;
    insert_row(domain_insert_, replay_body_pattern_domain_columns(), row);

    // Positions are written for every domain; only supported domains go on to pattern rows.
    for (std::size_t k = 0; k < domain.positions.size(); ++k) write_position(domain, domain_id, k);
    if (!supported) return;

    // span_sizes throws on inconsistent spans before any definition of this domain is inserted.
    const std::vector<std::uint32_t> sizes = span_sizes(graph);
    for (const StructuralNodeDef& def : graph.node_defs) write_definition(domain, domain_id, def, sizes);
    // Occurrence token indices index this domain's Positions, so the sums are built over
    // domain.positions in order.
    const PositionPrefixSums sums = prefix_sums(analysis_.aggregates, domain.positions);
    for (const StructuralNodeOccurrence& occurrence : graph.occurrences) {
      write_occurrence(domain, domain_id, occurrence, sums);
    }
    write_structural_positions(domain, domain_id);
  }

  void write_position(const ReplayBodyDomainResult& domain, const std::string& domain_id, std::size_t k) {
    // n indexes the analysis aggregates; at() throws if either lookup is out of range.
    const std::uint64_t n = domain.positions.at(k);
    const ReplayCostAggregate& a = analysis_.aggregates.at(n);
    // k is narrowed to 32 bits for the id, while the ordinal column keeps the full value.
    const std::string position_id = format_replay_body_position_id(domain_id, static_cast<std::uint32_t>(k));
    ReplayBodyPositionRow row;
    row.position_id = position_id;
    row.domain_id = domain_id;
    row.db_idx = db_idx_;
    row.device_id = domain.device_id;
    row.position_ordinal = static_cast<std::int64_t>(k);
    row.aggregate_id = aggregate_id_.of(n);
    if (a.identity.valid() && a.identity.value < profile_.symbols.size()) row.identity = profile_.symbols.at(a.identity);
    row.kind = work_kind_name(a.kind);
    row.member_occurrence_count = a.member_occurrence_count;
    row.replay_unit_count = a.replay_unit_count;
    row.launch_member_count = a.launch_member_count;
    row.duration_p25_ns = stored(static_cast<std::uint64_t>(a.duration_p25_ns), "duration_p25_ns");
    row.duration_median_ns = stored(static_cast<std::uint64_t>(a.duration_median_ns), "duration_median_ns");
    row.duration_p75_ns = stored(static_cast<std::uint64_t>(a.duration_p75_ns), "duration_p75_ns");
    row.scheduled_work_share_ppm =
        stored(static_cast<std::uint64_t>(a.scheduled_work_share_ppm), "scheduled_work_share_ppm");
    row.scheduled_work_share_supported = a.scheduled_work_share_supported ? 1 : 0;
    insert_row(position_insert_, replay_body_position_columns(), row);
  }

  // sizes is indexed without a check, so each definition id must be below node_defs.size(), which
  // span_sizes used for its length.
  void write_definition(const ReplayBodyDomainResult& domain, const std::string& domain_id,
                        const StructuralNodeDef& def, const std::vector<std::uint32_t>& sizes) {
    const std::string pattern_id = format_replay_body_pattern_id(domain_id, def.node_def_id.value);
    const std::uint32_t size = sizes[def.node_def_id.value];
    ReplayBodyPatternDefinitionRow row;
    row.pattern_id = pattern_id;
    row.domain_id = domain_id;
    row.db_idx = db_idx_;
    row.device_id = domain.device_id;
    row.local_pattern_id = def.key_text;
    row.node_kind = node_kind_name(def.kind);
    row.label = def.label;
    row.category = def.category;
    if (def.repeat_count != 0) row.repeat_count = def.repeat_count;
    row.display_depth = def.depth;
    row.loop_depth = def.repeat_depth;
    row.occurrence_count = stored(domain.graph.occurrence_count(def.node_def_id), "occurrence_count");
    // kNoId means no occurrence fixed a size, so the row gets 0.
    row.positions_per_occurrence = size == kNoId ? 0 : size;
    row.visibility_reason = def.origin;
    insert_row(definition_insert_, replay_body_pattern_definition_columns(), row);
  }

  // Sums come from prefix-sum differences, so each occurrence costs constant time whatever its
  // span length.
  void write_occurrence(const ReplayBodyDomainResult& domain, const std::string& domain_id,
                        const StructuralNodeOccurrence& occurrence, const PositionPrefixSums& sums) {
    const std::uint64_t s = occurrence.token_begin;
    const std::uint64_t e = occurrence.token_end;
    // sums has one more entry than there are Positions, so with 10 Positions an end of 10 passes
    // and 11 throws.
    if (e < s || e >= sums.p25.size()) throw std::out_of_range("replay-body occurrence span is out of range");
    const std::string occurrence_id = format_replay_body_occurrence_id(domain_id, occurrence.occurrence_id.value);
    const std::string pattern_id = format_replay_body_pattern_id(domain_id, occurrence.node_def_id.value);
    // Declared outside the if so the view in row outlives the block until insert_row.
    std::string parent_id;
    ReplayBodyPatternOccurrenceRow row;
    row.occurrence_id = occurrence_id;
    row.pattern_id = pattern_id;
    row.domain_id = domain_id;
    if (occurrence.parent_occurrence_id.valid()) {
      parent_id = format_replay_body_occurrence_id(domain_id, occurrence.parent_occurrence_id.value);
      row.parent_occurrence_id = parent_id;
    }
    row.db_idx = db_idx_;
    row.device_id = domain.device_id;
    row.occurrence_index = occurrence.def_occurrence_index;
    row.edge_order = occurrence.local_order;
    row.repeat_iteration = occurrence.iteration;
    row.position_start = static_cast<std::int64_t>(s);
    row.position_end_exclusive = static_cast<std::int64_t>(e);
    row.position_count = static_cast<std::int64_t>(e - s);
    // Entry e minus entry s sums Positions s through e - 1.
    row.duration_p25_sum_ns = stored(sums.p25[e] - sums.p25[s], "occurrence p25 sum");
    row.duration_median_sum_ns = stored(sums.median[e] - sums.median[s], "occurrence median sum");
    row.duration_p75_sum_ns = stored(sums.p75[e] - sums.p75[s], "occurrence p75 sum");
    row.scheduled_work_share_ppm_sum = stored(sums.share[e] - sums.share[s], "occurrence share sum");
    // Equal unsupported counts mean no Position in the span lacks share support.
    row.scheduled_work_share_supported = sums.unsupported[e] == sums.unsupported[s] ? 1 : 0;
    insert_row(occurrence_insert_, replay_body_pattern_occurrence_columns(), row);
  }

  // Builds the structural Positions from the occurrence graph, then writes all refinement rows
  // before all member rows.
  void write_structural_positions(const ReplayBodyDomainResult& domain, const std::string& domain_id) {
    const StructuralOccurrenceGraph& graph = domain.graph;
    const auto position_count = static_cast<std::uint32_t>(domain.positions.size());
    const StructuralPositions positions = build_structural_positions(graph, position_count);
    for (const StructuralPositionSlot& slot : positions.refinements) {
      const std::string parent_id = format_replay_body_pattern_id(domain_id, slot.parent_position_id);
      const std::string child_id = format_replay_body_pattern_id(domain_id, slot.child_position_id);
      ReplayBodyPositionRefinementRow row;
      row.parent_position_id = parent_id;
      row.slot_ordinal = slot.slot_ordinal;
      row.child_position_id = child_id;
      row.domain_id = domain_id;
      row.db_idx = db_idx_;
      row.device_id = domain.device_id;
      insert_row(refinement_insert_, replay_body_position_refinement_columns(), row);
    }
    // Declared outside the loop so each row's optional views stay valid through its insert; every
    // iteration overwrites them.
    std::string child_position_id;
    std::string child_occurrence_id;
    std::string terminal_position_id;
    for (const StructuralPositionMember& member : positions.members) {
      // The parent occurrence's definition supplies the parent_position_id, formatted as a pattern
      // id.
      const StructuralNodeOccurrence& parent =
          graph.occurrence(StructuralNodeOccurrenceId{member.parent_occurrence_id});
      const std::string parent_position_id = format_replay_body_pattern_id(domain_id, parent.node_def_id.value);
      const std::string parent_occurrence_id = format_replay_body_occurrence_id(domain_id, member.parent_occurrence_id);
      ReplayBodyPositionMemberRow row;
      row.parent_position_id = parent_position_id;
      row.parent_occurrence_id = parent_occurrence_id;
      row.slot_ordinal = member.slot_ordinal;
      row.member_order = member.member_order;
      row.member_kind = edge_target_kind_name(member.member_kind);
      // child_occurrence members reference another occurrence, and every other kind is treated as
      // a terminal Position.
      if (member.member_kind == EdgeTargetKind::child_occurrence) {
        child_position_id = format_replay_body_pattern_id(domain_id, member.child_position_id);
        child_occurrence_id = format_replay_body_occurrence_id(domain_id, member.child_occurrence_id);
        row.child_position_id = child_position_id;
        row.child_occurrence_id = child_occurrence_id;
      } else {
        const std::uint32_t t = member.terminal_token_ordinal;
        // A terminal must name one of this domain's Positions before it is used to look up the
        // aggregate.
        if (t >= position_count) throw std::invalid_argument("replay-body terminal member Position is out of range");
        terminal_position_id = format_replay_body_position_id(domain_id, t);
        row.terminal_position_id = terminal_position_id;
        row.terminal_position_ordinal = t;
        row.terminal_aggregate_id = aggregate_id_.of(domain.positions.at(t));
      }
      row.domain_id = domain_id;
      row.db_idx = db_idx_;
      row.device_id = domain.device_id;
      insert_row(member_insert_, replay_body_position_member_columns(), row);
    }
  }

  const NativeIr& profile_;
  const ExactReplayAnalysis& analysis_;
  const ReplayBodyRecovery& recovery_;
  // Held as int64 so it binds directly into the db_idx columns.
  std::int64_t db_idx_;
  const ReplayBodyRecoveryConfig& config_;
  std::string run_id_;
  SidecarStatement run_insert_;
  SidecarStatement domain_insert_;
  SidecarStatement definition_insert_;
  SidecarStatement occurrence_insert_;
  SidecarStatement position_insert_;
  SidecarStatement refinement_insert_;
  SidecarStatement member_insert_;
  SidecarStatement issue_insert_;
  // Running issue number across run-level and domain issues; each issue id is built from it.
  std::uint64_t issue_count_ = 0;
  PrefixedId issue_id_{kReplayBodyPatternIssueIdPrefix};
  PrefixedId domain_id_{kReplayBodyDomainIdPrefix};
  PrefixedId aggregate_id_{kReplayCostAggregateIdPrefix};
};

}  // namespace

// Parents come first, the reverse of the cleared-table order.
std::vector<TableSchema> replay_body_pattern_table_schemas() {
  return {replay_body_pattern_run_table_schema(),         replay_body_pattern_domain_table_schema(),
          replay_body_pattern_definition_table_schema(),  replay_body_pattern_occurrence_table_schema(),
          replay_body_position_table_schema(),            replay_body_position_refinement_table_schema(),
          replay_body_position_member_table_schema(),     replay_body_pattern_issue_table_schema()};
}

// Returns the value unchanged when it is at most INT64_MAX, and throws overflow_error otherwise.
std::uint64_t checked_sqlite_integer(std::uint64_t value, std::string_view name) {
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    throw std::overflow_error(std::string(name) + " exceeds SQLite INTEGER range");
  }
  return value;
}

// Unsigned addition wraps, and the sum is below a exactly when it wrapped; UINT64_MAX + 1 gives 0
// and throws.
std::uint64_t checked_add(std::uint64_t a, std::uint64_t b, std::string_view name) {
  const std::uint64_t sum = a + b;
  if (sum < a) throw std::overflow_error(std::string(name) + " overflow");
  return sum;
}

// For example, definition 3 gives "<domain_id>-pattern-3".
std::string format_replay_body_pattern_id(std::string_view domain_id, std::uint32_t definition) {
  return std::string(domain_id) + "-pattern-" + std::to_string(definition);
}

std::string format_replay_body_occurrence_id(std::string_view domain_id, std::uint32_t occurrence) {
  return std::string(domain_id) + "-occurrence-" + std::to_string(occurrence);
}

std::string format_replay_body_position_id(std::string_view domain_id, std::uint32_t ordinal) {
  return std::string(domain_id) + "-position-" + std::to_string(ordinal);
}

// Runs the grammar recovery from the profile and analysis, then writes its result.
void write_replay_body_pattern_tables(std::string_view path, const NativeIr& profile,
                                      const ExactReplayAnalysis& analysis, std::uint32_t db_idx,
                                      const ReplayBodyRecoveryConfig& config) {
  write_replay_body_recovery_tables(path, profile, analysis, recover_replay_body_grammar(profile, analysis, config),
                                    db_idx, config);
}

// The row writer is a temporary, so its prepared statements are released before the index and view
// objects are created. The views are dropped before being recreated, so they are rebuilt against
// the new tables.
void write_replay_body_recovery_tables(std::string_view path, const NativeIr& profile,
                                       const ExactReplayAnalysis& analysis, const ReplayBodyRecovery& recovery,
                                       std::uint32_t db_idx, const ReplayBodyRecoveryConfig& config) {
  rewrite_table_family(path, replay_body_pattern_table_schemas(), cleared_tables(), [&](sqlite3* db) {
    ReplayBodyRowWriter(db, profile, analysis, recovery, db_idx, config).write();
    create_sql_object_group(db, SqlObjectGroup::replay_body_pattern_indexes, kSidecarExecError);
    drop_sql_object_group(db, SqlObjectGroup::replay_body_pattern_views, kSidecarExecError);
    create_sql_object_group(db, SqlObjectGroup::replay_body_pattern_views, kSidecarExecError);
  });
}

}  // namespace quillmoth
