#include "anchors/flat_anchors.hpp"

#include <algorithm>
#include <array>
#include <numeric>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "anchors/cann_launch_pairing.hpp"
#include "anchors/device_windows.hpp"
#include "anchors/event_marks.hpp"
#include "rules/event_reconciliation.hpp"
#include "rules/structural_symbol_resolution.hpp"

namespace quillmoth {

namespace {

// Kind priority among equal-timed anchors, by kind code 0..7; 6 above that.
constexpr std::array<std::uint32_t, 8> kKindPriority = {5, 2, 1, 0, 3, 4, 4, 4};

std::uint32_t kind_priority(FlatAnchorKind kind) {
  const auto code = static_cast<std::uint32_t>(kind);
  return code < kKindPriority.size() ? kKindPriority[code] : 6;
}

// Compares two rows on the keys before the source row id: device, start,
// end, stream, kind priority, symbol, source. Negative when x goes first.
int compare_up_to_source_row(const AnchorRow& x, const AnchorRow& y) {
  const auto order = [](auto a, auto b) { return a < b ? -1 : (b < a ? 1 : 0); };
  if (x.device_id != y.device_id) return order(x.device_id, y.device_id);
  if (x.start_ns != y.start_ns) return order(x.start_ns, y.start_ns);
  if (x.end_ns != y.end_ns) return order(x.end_ns, y.end_ns);
  if (x.stream_id != y.stream_id) return order(x.stream_id, y.stream_id);
  const std::uint32_t x_priority = kind_priority(x.anchor_kind);
  const std::uint32_t y_priority = kind_priority(y.anchor_kind);
  if (x_priority != y_priority) return order(x_priority, y_priority);
  if (x.symbol != y.symbol) return order(x.symbol.value, y.symbol.value);
  return order(x.source_ref_id.value, y.source_ref_id.value);
}

// The last two keys: source row id, then trace event (an invalid one last).
bool sorts_before_from_source_row(const AnchorRow& x, std::uint64_t x_source_row, const AnchorRow& y,
                                  std::uint64_t y_source_row) {
  if (x_source_row != y_source_row) return x_source_row < y_source_row;
  return x.trace_event_id.value < y.trace_event_id.value;
}

// The four link checks of one row kind, with that kind's messages.
template <class Table>
void validate_row_links(const NativeIr& profile, const Table& rows, const std::string& row_name,
                        const std::string& plural) {
  std::vector<bool> referenced(profile.trace_events.size(), false);
  for (const auto& row : rows) {
    const TraceEventId event = row.trace_event_id;
    if (!event.valid() || event.value >= profile.trace_events.size()) {
      throw std::invalid_argument(row_name + " trace_event_id is out of range");
    }
    if (!row.source_ref_id.valid() || row.source_ref_id.value >= profile.source_refs.size()) {
      throw std::invalid_argument(row_name + " source_ref_id is out of range");
    }
    if (profile.trace_events[event.value].source_ref_id != row.source_ref_id) {
      throw std::invalid_argument(row_name + " and referenced TraceEventRow have different source_ref_id");
    }
    if (referenced[event.value]) throw std::invalid_argument("multiple " + plural + " reference one TraceEventRow");
    referenced[event.value] = true;
  }
}

struct RuleTextIds {
  AnchorRuleTextId rule;
  AnchorRuleTextId candidates;
};

// The anchor table being built, with the rule texts of the decisions handed
// to it. Decisions the symbol resolver keeps live as long as the resolver,
// so their texts are interned once per decision, not once per anchor.
class AnchorBuild {
 public:
  explicit AnchorBuild(const NativeIr& profile) : profile_(profile) {}

  AnchorCandidate event_candidate(TraceEventId event_id, ReplayUnitId unit, FlatAnchorKind kind,
                                  const SymbolNormalizationDecision& decision, RuleTextIds texts) const {
    const TraceEventRow& event = profile_.trace_events.at(event_id);
    AnchorCandidate candidate;
    fill_decision(candidate.row, decision, texts);
    candidate.row.source_ref_id = event.source_ref_id;
    candidate.row.trace_event_id = event_id;
    candidate.row.replay_unit_id = unit;
    candidate.row.anchor_kind = kind;
    candidate.row.device_id = event.device_id;
    candidate.row.stream_id = event.stream_id;
    candidate.row.start_ns = event.start_ns;
    candidate.row.end_ns = event.end_ns;
    candidate.source_row_id = static_cast<std::uint64_t>(event.source_row_id);
    return candidate;
  }

  RuleTextIds texts_of_kept(const SymbolNormalizationDecision& decision) {
    const auto [entry, added] = kept_.try_emplace(&decision);
    if (added) entry->second = texts_of(decision);
    return entry->second;
  }

  RuleTextIds texts_of(const SymbolNormalizationDecision& decision) {
    return RuleTextIds{intern(decision.rule_id), intern(decision.candidate_rule_ids)};
  }

  static void fill_decision(AnchorRow& row, const SymbolNormalizationDecision& decision, RuleTextIds texts) {
    row.symbol = decision.structural_symbol;
    row.observed_symbol = decision.observed_symbol;
    row.observed_symbol_source = decision.observed_symbol_source;
    row.symbol_rule_id = texts.rule;
    row.symbol_candidate_rule_ids = texts.candidates;
    row.symbol_outcome = decision.outcome;
  }

  AnchorTable& table() { return table_; }

 private:
  AnchorRuleTextId intern(const std::string& text) {
    return text.empty() ? AnchorRuleTextId{} : table_.intern_rule_text(text);
  }

  const NativeIr& profile_;
  AnchorTable table_;
  std::unordered_map<const SymbolNormalizationDecision*, RuleTextIds> kept_;
};

// The replay-unit launch members of every unit, found in one pass over the
// member table: members of unit u are ids_[first_[u] .. first_[u + 1]).
class MembersByUnit {
 public:
  explicit MembersByUnit(const NativeIr& profile) : first_(profile.replay_units.size() + 1, 0) {
    const std::size_t units = profile.replay_units.size();
    for (const ReplayUnitLaunchMemberRow& member : profile.replay_unit_launch_members) {
      if (member.replay_unit_id.valid() && member.replay_unit_id.value < units) ++first_[member.replay_unit_id.value + 1];
    }
    for (std::size_t u = 0; u < units; ++u) first_[u + 1] += first_[u];
    ids_.resize(first_[units]);
    std::vector<std::uint32_t> next(first_.begin(), first_.end() - 1);
    for (const ReplayUnitLaunchMemberRow& member : profile.replay_unit_launch_members) {
      if (member.replay_unit_id.valid() && member.replay_unit_id.value < units) {
        ids_[next[member.replay_unit_id.value]++] = member.id;
      }
    }
  }
  std::vector<ReplayUnitLaunchMemberId> of(ReplayUnitId unit) const {
    return {ids_.begin() + first_[unit.value], ids_.begin() + first_[unit.value + 1]};
  }

 private:
  std::vector<std::uint32_t> first_;
  std::vector<ReplayUnitLaunchMemberId> ids_;
};

// Sorts `order` by `before`. The candidates come as a few long ordered runs
// (a loader's tasks in device and time order, then the replay units, then
// the communication operations), so runs are found and merged when they are
// few; any other input is sorted outright.
template <class Before>
void sort_mostly_ordered(std::vector<std::uint32_t>& order, const Before& before) {
  constexpr std::size_t kMaxRuns = 16;
  std::vector<std::size_t> run_starts{0};
  for (std::size_t i = 1; i < order.size() && run_starts.size() <= kMaxRuns; ++i) {
    if (before(order[i], order[i - 1])) run_starts.push_back(i);
  }
  if (run_starts.size() > kMaxRuns) {
    std::sort(order.begin(), order.end(), before);
    return;
  }
  run_starts.push_back(order.size());
  // Merge neighbouring runs pairwise until one is left.
  while (run_starts.size() > 2) {
    std::vector<std::size_t> merged{0};
    for (std::size_t r = 0; r + 1 < run_starts.size(); r += 2) {
      const std::size_t middle = run_starts[r + 1];
      const std::size_t end = r + 2 < run_starts.size() ? run_starts[r + 2] : middle;
      std::inplace_merge(order.begin() + static_cast<std::ptrdiff_t>(run_starts[r]),
                         order.begin() + static_cast<std::ptrdiff_t>(middle),
                         order.begin() + static_cast<std::ptrdiff_t>(end), before);
      merged.push_back(end);
    }
    if (merged.back() != order.size()) merged.push_back(order.size());
    run_starts = std::move(merged);
  }
}

// The candidates' rows in the order they were made, which become the anchor
// table itself once sorted. A row's sort key beyond its own fields, the
// source row id, is read from its trace event (an exact member's is its
// member id + 1), so no key is stored beside the rows.
class CandidateList {
 public:
  explicit CandidateList(const NativeIr& profile) : profile_(profile) {}

  void reserve(std::size_t count) { rows_.reserve(count); }
  void push_back(const AnchorCandidate& candidate) { rows_.push_back(candidate.row); }

  // Sorts the rows into anchor order and hands them over.
  std::vector<AnchorRow> take_sorted();

 private:
  std::uint64_t source_row_id(const AnchorRow& row) const {
    if (row.trace_event_id.valid()) {
      return static_cast<std::uint64_t>(profile_.trace_events[row.trace_event_id.value].source_row_id);
    }
    return std::uint64_t{row.replay_member_id.value} + 1;
  }

  const NativeIr& profile_;
  std::vector<AnchorRow> rows_;
};

std::vector<AnchorRow> CandidateList::take_sorted() {
  // Sort positions, then move each row to its place along the cycles of the
  // permutation, so that the rows are never copied as a whole.
  if (rows_.size() >= 0xFFFFFFFFull) throw std::overflow_error("typed id space exhausted");
  std::vector<std::uint32_t> order(rows_.size());
  std::iota(order.begin(), order.end(), 0u);
  const auto before = [this](std::uint32_t a, std::uint32_t b) {
    const AnchorRow& x = rows_[a];
    const AnchorRow& y = rows_[b];
    if (const int order = compare_up_to_source_row(x, y); order != 0) return order < 0;
    return sorts_before_from_source_row(x, source_row_id(x), y, source_row_id(y));
  };
  sort_mostly_ordered(order, before);
  constexpr std::uint32_t kPlaced = 0xFFFFFFFFu;
  for (std::uint32_t start = 0; start < order.size(); ++start) {
    if (order[start] == kPlaced) continue;
    const AnchorRow first = rows_[start];
    std::uint32_t target = start;
    while (order[target] != start) {
      const std::uint32_t source = order[target];
      rows_[target] = rows_[source];
      order[target] = kPlaced;
      target = source;
    }
    rows_[target] = first;
    order[target] = kPlaced;
  }
  return std::move(rows_);
}

struct SlotSymbol {
  std::string text;
  FlatAnchorKind kind{};
};

SlotSymbol slot_symbol(const ReplayCompositionSlotRow& slot, std::size_t member_count) {
  switch (slot.slot_role) {
    case SlotRole::head: return {"ACLH", FlatAnchorKind::graph_h};
    case SlotRole::layer: return {"ACLL", FlatAnchorKind::graph_l};
    case SlotRole::tail: return {"ACLT", FlatAnchorKind::graph_t};
    case SlotRole::graph: return {"ACLGraph", FlatAnchorKind::graph_template};
    case SlotRole::cuda_graph: return {"CUDAGraph", FlatAnchorKind::graph_template};
    case SlotRole::generic_slot:
      // One generic slot is the graph itself; several are numbered from 1.
      return {member_count == 1 ? std::string("ACLG") : "ACLG" + std::to_string(std::uint64_t{slot.slot_index} + 1),
              FlatAnchorKind::graph_template};
    default: throw std::logic_error("exact ReplayUnit member has an unclassified slot role");
  }
}

std::uint32_t member_stream(const NativeIr& profile, const GraphLaunchOccurrenceRow& occurrence,
                            const TraceEventRow& launch) {
  const StreamId stream = occurrence.capture_stream_id.valid() ? occurrence.capture_stream_id
                                                               : occurrence.launch_stream_id;
  if (!stream.valid()) return launch.stream_id;
  return static_cast<std::uint32_t>(profile.streams.at(stream).stream_id);
}

// One anchor per member launch of an exact replay unit, in member order.
void add_exact_unit_candidates(NativeIr& profile, AnchorBuild& build, const MembersByUnit& members,
                               const ReplayUnitRow& unit, const TraceEventRow& launch,
                               CandidateList& candidates) {
  std::vector<ReplayUnitLaunchMemberId> ids = members.of(unit.id);
  if (ids.empty()) throw std::logic_error("exact ReplayUnit has no graph launch membership");
  std::sort(ids.begin(), ids.end(), [&](ReplayUnitLaunchMemberId a, ReplayUnitLaunchMemberId b) {
    return profile.replay_unit_launch_members[a.value].member_order <
           profile.replay_unit_launch_members[b.value].member_order;
  });
  for (std::size_t k = 0; k < ids.size(); ++k) {
    if (profile.replay_unit_launch_members[ids[k].value].member_order != k) {
      throw std::logic_error("exact ReplayUnit launch membership order is not contiguous");
    }
  }
  for (const ReplayUnitLaunchMemberId id : ids) {
    const ReplayUnitLaunchMemberRow& member = profile.replay_unit_launch_members[id.value];
    const GraphLaunchOccurrenceRow& occurrence = profile.graph_launch_occurrences.at(member.graph_launch_occurrence_id);
    const ReplayCompositionSlotRow& slot = profile.replay_composition_slots.at(member.replay_composition_slot_id);
    const SlotSymbol named = slot_symbol(slot, ids.size());
    const SymbolNormalizationDecision decision = make_replay_composition_slot_symbol_decision(
        profile.symbols.intern(named.text), ObservedSymbolSource::analysis_replay_composition_slot);
    AnchorCandidate candidate;
    AnchorBuild::fill_decision(candidate.row, decision, build.texts_of(decision));
    candidate.row.source_ref_id = unit.source_ref_id;
    candidate.row.replay_unit_id = unit.id;
    candidate.row.replay_member_id = id;
    candidate.row.anchor_kind = named.kind;
    candidate.row.device_id = occurrence.device_id;
    candidate.row.stream_id = member_stream(profile, occurrence, launch);
    candidate.row.start_ns = occurrence.start_ns;
    candidate.row.end_ns = occurrence.end_ns;
    candidate.source_row_id = std::uint64_t{id.value} + 1;
    candidates.push_back(candidate);
  }
}

// The first and last anchor and token a replay unit received.
struct UnitSpan {
  bool anchored = false;
  AnchorId first_anchor;
  AnchorId last_anchor;
  TokenId first_token;
  TokenId last_token;
};

EventMarks mark_communication_events(const NativeIr& profile) {
  EventMarks event_flags(profile.trace_events.size(), 0);
  for (const CommunicationOpRow& op : profile.communication_ops) {
    event_flags[op.trace_event_id.value] |= kCommunicationEventMark;
  }
  return event_flags;
}

// Loads the policies the rule set lacks from the defaults, stores the
// structural-symbol policy description and reconciles the profile's events.
void complete_anchor_policies(NativeIr& profile, RulePolicySet& rules) {
  complete_signal_policy(rules);
  if (rules.symbol_manifest.policy_id.empty()) {
    rules.symbol_manifest = load_default_structural_symbol_manifest("");
  }
  profile.symbol_normalization_policy = describe_symbol_normalization_policy(rules.symbol_manifest);
  if (rules.reconciliation_policy.policy_id.empty()) {
    rules.reconciliation_policy = load_default_event_reconciliation_manifest("");
  }
  profile.event_reconciliation = reconcile_events(profile, rules.reconciliation_policy);
}

constexpr std::uint32_t kNoDecision = 0xFFFFFFFFu;

// By trace event: the first reconciled decision whose canonical event it is,
// or kNoDecision; left empty when no decision is reconciled. Dense, as a
// profile holds about one reconciled decision per two tasks.
std::vector<std::uint32_t> canonical_decision_by_event(const NativeIr& profile) {
  const EventReconciliationResult& reconciliation = profile.event_reconciliation;
  std::vector<std::uint32_t> canonical_decision_of_event;
  for (std::size_t d = 0; d < reconciliation.decisions.size(); ++d) {
    const EventReconciliationDecision& decision = reconciliation.decisions[d];
    const TraceEventId canonical = decision.canonical_event_id;
    if (decision.status != ReconciliationStatus::reconciled || !canonical.valid() ||
        canonical.value >= profile.trace_events.size()) {
      continue;
    }
    if (canonical_decision_of_event.empty()) {
      canonical_decision_of_event.assign(profile.trace_events.size(), kNoDecision);
    }
    std::uint32_t& slot = canonical_decision_of_event[canonical.value];
    if (slot == kNoDecision) slot = static_cast<std::uint32_t>(d);
  }
  return canonical_decision_of_event;
}

FlatAnchorBuildSummary summary_of_policies(const RulePolicySet& rules, const EventReconciliationResult& reconciliation) {
  FlatAnchorBuildSummary summary;
  if (rules.classify_tasks) summary.label = "anchor_compute_collective_only";
  summary.signal_policy_id = rules.signal_policy.policy_id;
  summary.signal_policy_version = rules.signal_policy.policy_version;
  summary.signal_manifest_sha256 = rules.signal_policy.manifest_sha256;
  summary.reconciliation_policy_id = rules.reconciliation_policy.policy_id;
  summary.reconciliation_policy_version = rules.reconciliation_policy.policy_version;
  summary.reconciliation_manifest_sha256 = rules.reconciliation_policy.manifest_sha256;
  summary.reconciliation_decisions = reconciliation.decisions.size();
  return summary;
}

// What decides which tasks and communication operations become anchors.
struct AnchorFilters {
  const RulePolicySet& rules;
  const EventMarks& event_flags;
  const CollectiveWindows& collective_windows;
  const ReplayLaunchWindows& replay_windows;
  std::vector<SymbolId> excluded_types;
  bool exclude_covered_tasks = false;
};

// One exec candidate per task that no filter drops and that is not the
// event of a communication operation, timed by its reconciled decision's
// canonical interval where it has one. Classifies the tasks on the way when
// the rules ask for it.
void add_task_candidates(const NativeIr& profile, const AnchorFilters& filters, StructuralSymbolResolver& resolver,
                         AnchorBuild& build, CandidateList& candidates, FlatAnchorBuildSummary& summary,
                         const std::vector<std::uint32_t>& canonical_decision_of_event) {
  const RulePolicySet& rules = filters.rules;
  const EventReconciliationResult& reconciliation = profile.event_reconciliation;
  const std::vector<SymbolId>& excluded_types = filters.excluded_types;
  TaskClassifier classifier(profile, rules.signal_policy);
  for (const TaskRow& task : profile.tasks) {
    const TraceEventRow& event = profile.trace_events[task.trace_event_id.value];
    const std::uint8_t flags = filters.event_flags[task.trace_event_id.value];
    if (flags & kReconciliationDuplicateMark) {
      ++summary.reconciliation_members_dropped;
      continue;
    }
    if (task.task_type.valid() &&
        std::find(excluded_types.begin(), excluded_types.end(), task.task_type) != excluded_types.end()) {
      ++summary.excluded_tasks;
      continue;
    }
    if (rules.fold_communication_tasks &&
        filters.collective_windows.overlaps(event.device_id, task.connection_id, event.start_ns, event.end_ns)) {
      ++summary.excluded_tasks;
      continue;
    }
    if (filters.exclude_covered_tasks && !filters.replay_windows.empty() && filters.replay_windows.covers(event)) {
      ++summary.excluded_tasks;
      continue;
    }
    if (rules.classify_tasks) {
      const SignalRole role = classifier.classify(task.id).role;
      if (role == SignalRole::auxiliary || role == SignalRole::transparent) {
        ++(role == SignalRole::auxiliary ? summary.auxiliary_tasks : summary.transparent_tasks);
        ++summary.excluded_tasks;
        continue;
      }
      if (role == SignalRole::unknown_anchor) ++summary.unknown_anchor_tasks;
    }
    if (flags & kCommunicationEventMark) continue;
    const SymbolNormalizationDecision& decision = resolver.resolve_task(task);
    AnchorCandidate candidate =
        build.event_candidate(task.trace_event_id, ReplayUnitId{}, FlatAnchorKind::exec, decision,
                              build.texts_of_kept(decision));
    if (!canonical_decision_of_event.empty()) {
      if (const std::uint32_t d = canonical_decision_of_event[task.trace_event_id.value]; d != kNoDecision) {
        candidate.row.start_ns = reconciliation.decisions[d].canonical_start_ns;
        candidate.row.end_ns = reconciliation.decisions[d].canonical_end_ns;
      }
    }
    candidates.push_back(candidate);
  }
  summary.task_classifications = classifier.take();
}

// One graph-template candidate per launched replay unit without a
// composition; the member launches of an exact unit each instead.
void add_replay_unit_candidates(NativeIr& profile, AnchorBuild& build, CandidateList& candidates) {
  const MembersByUnit members(profile);
  for (const ReplayUnitRow& unit : profile.replay_units) {
    if (!unit.launch_trace_event_id.valid()) continue;
    const TraceEventRow& launch = profile.trace_events.at(unit.launch_trace_event_id);
    if (unit.replay_composition_region_id.valid()) {
      add_exact_unit_candidates(profile, build, members, unit, launch, candidates);
      continue;
    }
    const SymbolNormalizationDecision decision =
        make_fallback_symbol_decision(launch.raw_name, ObservedSymbolSource::trace_event_raw_name);
    candidates.push_back(build.event_candidate(unit.launch_trace_event_id, unit.id, FlatAnchorKind::graph_template,
                                               decision, build.texts_of(decision)));
  }
}

// One collective candidate per communication operation that reconciliation
// keeps and, when the rules ask for it, that no replay launch covers.
void add_collective_candidates(const NativeIr& profile, const AnchorFilters& filters,
                               StructuralSymbolResolver& resolver, AnchorBuild& build, CandidateList& candidates,
                               FlatAnchorBuildSummary& summary) {
  for (const CommunicationOpRow& op : profile.communication_ops) {
    const TraceEventRow& event = profile.trace_events[op.trace_event_id.value];
    if (filters.event_flags[op.trace_event_id.value] & kReconciliationDuplicateMark) {
      ++summary.reconciliation_members_dropped;
      continue;
    }
    if (filters.rules.exclude_replay_covered_events && filters.replay_windows.covers(event)) continue;
    const SymbolNormalizationDecision& decision = resolver.resolve_communication_op(op);
    candidates.push_back(build.event_candidate(op.trace_event_id, ReplayUnitId{}, FlatAnchorKind::collective, decision,
                                               build.texts_of_kept(decision)));
  }
}

// Sorts the candidates into the anchor table, makes one token per anchor,
// and records each anchored replay unit's span (and, for an exact unit, its
// protected interval). Anchors and tokens go into tables of their own and
// replace the profile's only once both are complete.
void install_anchors_and_tokens(NativeIr& profile, AnchorTable& anchors, CandidateList& candidates,
                                FlatAnchorBuildSummary& summary) {
  anchors.assign_rows(candidates.take_sorted());
  TokenTable tokens;
  tokens.reserve(anchors.size());
  std::vector<UnitSpan> spans(profile.replay_units.size());
  for (const AnchorRow& row : anchors) {
    const TokenId token = tokens.append({
        .anchor_id = row.anchor_id,
        .symbol = row.symbol,
        .device_id = row.device_id,
        .sequence_index = row.anchor_id.value,
        .start_ns = row.start_ns,
        .end_ns = row.end_ns,
    });
    ++(row.anchor_kind == FlatAnchorKind::collective ? summary.collective_anchors : summary.other_anchors);
    if (!row.replay_unit_id.valid()) continue;
    UnitSpan& span = spans[row.replay_unit_id.value];
    if (!span.anchored) {
      span = UnitSpan{true, row.anchor_id, row.anchor_id, token, token};
    } else {
      span.last_anchor = row.anchor_id;
      span.last_token = token;
    }
  }
  profile.anchors = std::move(anchors);
  profile.tokens = std::move(tokens);

  for (const ReplayUnitRow& unit : profile.replay_units) {
    const UnitSpan& span = spans[unit.id.value];
    if (!span.anchored) continue;
    profile.set_replay_unit_anchor_span(unit.id, span.first_anchor, span.last_anchor);
    if (!unit.replay_composition_region_id.valid()) continue;
    profile.protected_intervals.append({
        .kind = ProtectedIntervalKind::graph_replay_unit,
        .boundary_policy = IntervalBoundaryPolicy::no_cross,
        .first_token_id = span.first_token,
        .last_token_id = span.last_token,
        .first_anchor_id = span.first_anchor,
        .last_anchor_id = span.last_anchor,
        .evidence_source_ref_id = unit.source_ref_id,
    });
  }
}

}  // namespace

std::vector<SymbolId> excluded_task_type_symbols(const NativeIr& profile, const RulePolicySet& rules) {
  std::vector<SymbolId> symbols;
  for (const std::string& text : rules.excluded_task_types) {
    const SymbolId symbol = profile.symbols.find(text);
    if (symbol.valid()) symbols.push_back(symbol);
  }
  return symbols;
}

bool compare_flat_anchors(const AnchorCandidate& a, const AnchorCandidate& b) {
  if (const int order = compare_up_to_source_row(a.row, b.row); order != 0) return order < 0;
  return sorts_before_from_source_row(a.row, a.source_row_id, b.row, b.source_row_id);
}

void validate_task_event_links(const NativeIr& profile) {
  validate_row_links(profile, profile.tasks, "TaskRow", "TaskRows");
  validate_row_links(profile, profile.communication_ops, "CommunicationOpRow", "CommunicationOpRows");
}

FlatAnchorBuildSummary build_flat_anchors(NativeIr& profile, RulePolicySet& rules) {
  if (!profile.anchors.empty() || !profile.tokens.empty()) {
    throw std::invalid_argument("build_flat_anchors expects empty AnchorTable and TokenTable");
  }
  validate_task_event_links(profile);

  EventMarks event_flags = mark_communication_events(profile);
  const CollectiveWindows collective_windows(profile);
  const ReplayLaunchWindows replay_windows(profile);
  complete_anchor_policies(profile, rules);
  std::vector<std::uint32_t> canonical_decision_of_event = canonical_decision_by_event(profile);
  mark_reconciliation_duplicates(profile, event_flags);

  FlatAnchorBuildSummary summary = summary_of_policies(rules, profile.event_reconciliation);
  const AnchorFilters filters{rules, event_flags, collective_windows, replay_windows,
                              excluded_task_type_symbols(profile, rules),
                              rules.exclude_replay_covered_tasks || rules.exclude_replay_covered_events};
  AnchorBuild build(profile);
  StructuralSymbolResolver resolver(profile, rules.symbol_manifest);
  CandidateList candidates(profile);
  candidates.reserve(profile.tasks.size() + profile.communication_ops.size() + profile.replay_units.size());
  add_task_candidates(profile, filters, resolver, build, candidates, summary, canonical_decision_of_event);
  std::vector<std::uint32_t>().swap(canonical_decision_of_event);
  add_replay_unit_candidates(profile, build, candidates);
  add_collective_candidates(profile, filters, resolver, build, candidates, summary);
  EventMarks().swap(event_flags);

  install_anchors_and_tokens(profile, build.table(), candidates, summary);
  if (rules.pair_host_launches) pair_cann_launches(profile);
  summary.tokens = profile.tokens.size();
  return summary;
}

}  // namespace quillmoth
