/*
 * Groups the replay cost aggregates of an analysis into replay-body domains by six key fields,
 * orders each domain's aggregates by task ordinal as its Positions, checks them, and compresses
 * each passing domain with the grammar engine into a structural occurrence graph.
 * recover_replay_body_grammar validates the configuration first, then builds every domain from a
 * std::map so domains come out in ascending key order, then checks and compresses them one at a
 * time. check_positions runs before recover_domain_grammar, which indexes aggregates and symbols
 * without its own checks. Every failing domain goes through reject_replay_body_domain, which keeps
 * the rejected count and the issue list in step.
 */
#include "replay/replay_body_recovery.hpp"

#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "grammar/grammar_state.hpp"
#include "structure/graph_from_grammar.hpp"
#include "structure/graph_from_tokens.hpp"
#include "structure/structural_projection.hpp"

namespace quillmoth {

namespace {

// The six fields a domain is grouped and ordered by, all unsigned.
using DomainKey = std::tuple<std::uint32_t, std::uint32_t, std::uint8_t, std::uint8_t, std::uint32_t, std::uint32_t>;

// The tuple order sets the domain order: graph template first, then device, slot role, scope, body
// template and stream; the two enums are cast to uint8 so they compare numerically.
DomainKey domain_key_of(const ReplayCostAggregate& aggregate) {
  return {aggregate.graph_template_id.value, aggregate.device_id, static_cast<std::uint8_t>(aggregate.slot_role),
          static_cast<std::uint8_t>(aggregate.aggregation_scope), aggregate.replay_body_template_id.value,
          aggregate.stream_id};
}

// Checked in field order, so only the first zero count is reported: a config with
// target_nodes_per_chunk 0 and worker_count 0 throws about target_nodes_per_chunk alone.
void check_config(const ReplayBodyRecoveryConfig& config) {
  if (config.target_nodes_per_chunk == 0) throw std::invalid_argument("target_nodes_per_chunk must be nonzero");
  if (config.worker_count == 0) throw std::invalid_argument("worker_count must be nonzero");
  if (config.full_discovery_cap == 0) throw std::invalid_argument("full_discovery_cap must be nonzero");
  if (config.max_rounds == 0) throw std::invalid_argument("max_rounds must be nonzero");
}

// Both pointers are string literals in check_positions, so they outlive the returned value;
// reject_replay_body_domain copies them into std::string.
struct PositionRejection {
  const char* code;
  const char* detail;
};

// The identity must index profile.symbols, because recover_domain_grammar reads the symbol text
// with symbols.at.
bool has_identity(const NativeIr& profile, const ReplayCostAggregate& aggregate) {
  return aggregate.graph_template_id.valid() && aggregate.replay_body_template_id.valid() &&
         aggregate.identity.valid() && aggregate.identity.value < profile.symbols.size();
}

// The first check the domain's Positions fail, Position by Position; none
// when the domain can be compressed.
std::optional<PositionRejection> check_positions(const NativeIr& profile, const ExactReplayAnalysis& analysis,
                                                 const ReplayBodyDomainResult& domain) {
  if (domain.positions.empty()) {
    return PositionRejection{"empty_position_sequence", "replay-body domain has no aligned Position rows"};
  }
  const std::vector<ReplayCostAggregate>& aggregates = analysis.aggregates;
  // The first index is bounds-checked before its key is read; the loop below checks it again with
  // all the others.
  if (domain.positions.front() >= aggregates.size()) {
    return PositionRejection{"invalid_aggregate_index", "replay-body domain references an out-of-range aggregate"};
  }
  const DomainKey first_key = domain_key_of(aggregates[domain.positions.front()]);
  for (std::size_t i = 0; i < domain.positions.size(); ++i) {
    if (domain.positions[i] >= aggregates.size()) {
      return PositionRejection{"invalid_aggregate_index", "replay-body domain references an out-of-range aggregate"};
    }
    const ReplayCostAggregate& aggregate = aggregates[domain.positions[i]];
    // The Positions are sorted by task ordinal, so Position i must carry ordinal i: ordinals 0, 1,
    // 3 fail at i = 2, and 0, 0, 1 fail at i = 1.
    if (aggregate.task_ordinal != i) {
      return PositionRejection{"non_dense_position_sequence",
                               "replay-body Position ordinals are not dense and zero-based"};
    }
    if (!has_identity(profile, aggregate)) {
      return PositionRejection{"invalid_position_identity", "replay-body Position lacks a valid exact identity"};
    }
    if (!aggregate.kind_consistent || !aggregate.lane_consistent || !aggregate.distribution_supported) {
      return PositionRejection{"inconsistent_position_evidence",
                               "replay-body Position has inconsistent kind, lane, or cost distribution evidence"};
    }
    // Compares the full six-field key of each Position against that of the first.
    if (domain_key_of(aggregate) != first_key) {
      return PositionRejection{"mixed_position_domain", "replay-body Position sequence mixes structural domains"};
    }
  }
  return std::nullopt;
}

// Compresses one checked domain: its Positions become the tokens of a model
// of their own, one time unit each, whose grammar and pattern graph are
// kept in the domain. Throws when the engine stops early or the graph comes
// out empty.
void recover_domain_grammar(const NativeIr& profile, const ExactReplayAnalysis& analysis,
                            const ReplayBodyRecoveryConfig& config, ReplayBodyDomainResult& domain) {
  // A separate model holds only these tokens and symbols, with synthetic time: Position i spans
  // [i, i + 1) ns, so the grammar sees an evenly spaced sequence in Position order.
  NativeIr model;
  model.tokens.reserve(domain.positions.size());
  std::vector<StructuralProjectionToken> tokens;
  tokens.reserve(domain.positions.size());
  std::string symbol_text;
  for (std::size_t i = 0; i < domain.positions.size(); ++i) {
    const ReplayCostAggregate& aggregate = analysis.aggregates[domain.positions[i]];
    const std::string& identity = profile.symbols.at(aggregate.identity);
    const std::string_view kind = work_kind_name(aggregate.kind);
    symbol_text.assign(identity);
    // With the 0x1F byte between them, the same identity under two kinds gives two symbols, and
    // interning gives one SymbolId to every Position with equal identity and kind.
    symbol_text += '\x1F';
    symbol_text += kind;
    const SymbolId symbol = model.symbols.intern(std::string_view(symbol_text));
    const auto ordinal = static_cast<std::uint32_t>(i);
    model.tokens.append({.anchor_id = AnchorId{}, .symbol = symbol, .device_id = aggregate.device_id,
                         .sequence_index = ordinal, .host_runtime_call_id = RuntimeCallId{},
                         .start_ns = static_cast<std::int64_t>(i), .end_ns = static_cast<std::int64_t>(i) + 1});
    // The projection token mirrors the model token (ordinal, device, symbol, times) but keeps
    // identity and kind as separate texts for the graph builders.
    StructuralProjectionToken& token = tokens.emplace_back();
    token.sequence_index = ordinal;
    token.device_id = aggregate.device_id;
    token.symbol = symbol;
    token.symbol_text = identity;
    token.anchor_kind_text = kind;
    token.anchor_kind = AnchorKind::exec;
    token.start_ns = static_cast<std::int64_t>(i);
    token.end_ns = static_cast<std::int64_t>(i) + 1;
  }

  GrammarStateOptions options;
  options.mode = static_cast<GrammarProfile>(config.mode);
  options.target_nodes_per_chunk = config.target_nodes_per_chunk;
  options.worker_count = config.worker_count;
  options.full_discovery_cap = config.full_discovery_cap;
  GrammarState state = build_grammar_state(model, options);
  const GrammarEngineResult result = run_grammar_engine(state, {config.full_discovery_cap, config.max_rounds});
  // These figures are stored before the stop check, so a domain rejected below keeps them;
  // rejection clears only the graph.
  domain.grammar_mode = options.mode;
  domain.grammar_stop_reason = result.stop_reason;
  domain.grammar_live_node_count = state.live_node_count;
  domain.grammar_macro_def_count = state.macro_defs->size();
  domain.grammar_step_count = result.steps.size();
  // Both the engine's stop reason and the state's stage must be done; the exception, named
  // "grammar_engine_" plus the stop reason name, is caught by recover_replay_body_grammar and
  // becomes a grammar_recovery_rejected issue.
  if (result.stop_reason != GrammarStopReason::done || state.stage != GrammarStage::done) {
    throw std::runtime_error("grammar_engine_" + std::string(grammar_stop_reason_name(result.stop_reason)));
  }

  // Runs of two or more repeats are folded; with no macro definitions the graph is built straight
  // from the tokens.
  const StructuralOccurrenceBuildConfig build{.fold_runs = true, .min_run_length = 2};
  domain.graph = state.macro_defs->empty() ? build_occurrence_graph_from_tokens(tokens, build)
                                           : build_occurrence_graph_from_grammar(tokens, state, build);
  // An empty graph is thrown as an error too, so it also ends as a grammar_recovery_rejected
  // domain.
  if (domain.graph.node_defs.empty() || domain.graph.occurrences.empty()) {
    throw std::runtime_error("empty_structural_occurrence_graph");
  }
}

}  // namespace

std::string_view replay_body_domain_status_name(ReplayBodyDomainStatus status) {
  return status == ReplayBodyDomainStatus::supported ? "supported" : "rejected";
}

// The range check comes before any change, so a bad index leaves the recovery untouched; code is
// copied into reason_code before it is moved into the issue.
void ReplayBodyRecovery::reject_replay_body_domain(std::uint64_t domain_index, std::string code, std::string message) {
  if (domain_index >= domains.size()) throw std::out_of_range("replay-body domain index is out of range");
  ReplayBodyDomainResult& domain = domains[domain_index];
  domain.support_status = ReplayBodyDomainStatus::rejected;
  domain.reason_code = code;
  domain.graph = StructuralOccurrenceGraph{};
  ++rejected_domain_count;
  issues.push_back({std::move(code), domain_index, std::move(message)});
}

ReplayBodyRecovery recover_replay_body_grammar(const NativeIr& profile, const ExactReplayAnalysis& analysis,
                                               const ReplayBodyRecoveryConfig& config) {
  check_config(config);
  ReplayBodyRecovery recovery;
  // With no aggregates there are no domains: the analysis's run-level codes are kept, or
  // "no_replay_cost_aggregates" when it has none, and the early return skips the
  // no-supported-domains code.
  if (analysis.aggregates.empty()) {
    recovery.reason_codes = analysis.reason_codes;
    if (recovery.reason_codes.empty()) recovery.reason_codes.emplace_back("no_replay_cost_aggregates");
    return recovery;
  }

  // The map collects aggregate indexes per key in aggregate order and iterates keys ascending,
  // which gives the domains their order.
  std::map<DomainKey, std::vector<std::uint64_t>> grouped;
  for (std::uint64_t i = 0; i < analysis.aggregates.size(); ++i) {
    grouped[domain_key_of(analysis.aggregates[i])].push_back(i);
  }
  recovery.domains.reserve(grouped.size());
  for (auto& [key, indexes] : grouped) {
    // A stable sort keeps aggregate order among equal ordinals, so a duplicate ordinal is placed
    // the same way on every run and check_positions rejects it.
    std::stable_sort(indexes.begin(), indexes.end(), [&](std::uint64_t a, std::uint64_t b) {
      return analysis.aggregates[a].task_ordinal < analysis.aggregates[b].task_ordinal;
    });
    ReplayBodyDomainResult& domain = recovery.domains.emplace_back();
    std::tie(domain.graph_template_id, domain.device_id, domain.slot_role, domain.aggregation_scope,
             domain.replay_body_template_id, domain.stream_id) = key;
    domain.grammar_mode = static_cast<GrammarProfile>(config.mode);
    domain.positions = std::move(indexes);
  }
  // The index vectors were moved into the domains; clearing drops the map's now-empty entries.
  grouped.clear();

  // Each domain ends either supported or rejected exactly once here, so the two counts sum to the
  // domain count.
  for (std::uint64_t d = 0; d < recovery.domains.size(); ++d) {
    ReplayBodyDomainResult& domain = recovery.domains[d];
    if (const std::optional<PositionRejection> rejection = check_positions(profile, analysis, domain)) {
      recovery.reject_replay_body_domain(d, rejection->code, rejection->detail);
      continue;
    }
    // Only recover_domain_grammar is guarded; check_positions reports through its return value and
    // does not throw.
    try {
      recover_domain_grammar(profile, analysis, config, domain);
    } catch (const std::exception& error) {
      recovery.reject_replay_body_domain(d, "grammar_recovery_rejected", error.what());
      continue;
    }
    domain.support_status = ReplayBodyDomainStatus::supported;
    domain.reason_code.clear();
    ++recovery.supported_domain_count;
  }
  // Also added when domains exist but every one was rejected.
  if (recovery.supported_domain_count == 0) recovery.reason_codes.emplace_back("no_supported_replay_body_domains");
  return recovery;
}

}  // namespace quillmoth
