/*
 * Builds the structural occurrence graph for one device's token stream. recover_grammar_recursive
 * picks the mode: partition mode (match_rules.partition_by is set), marker rules
 * (model_structure.unit_id is set), or neither, and hands the work to recover_unmarked or
 * recover_from_grammar. recover_from_grammar builds a GrammarState, runs the engine, and fills the
 * stats and timings. It then returns the marked graph when one was passed in. Otherwise it returns
 * the grammar's graph when the engine stopped acceptably, or the flat token graph with a
 * diagnostic. Exceptions become that flat graph too, except in partition mode, where they are
 * rethrown.
 */
#include "loop_tree/grammar_recovery.hpp"

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "grammar/grammar_engine.hpp"
#include "grammar/grammar_state.hpp"
#include "model/row_id_prefixes.hpp"
#include "structure/graph_from_grammar.hpp"
#include "structure/graph_from_tokens.hpp"
#include "structure/marked_structure.hpp"

namespace quillmoth {

namespace {

// The round limit given to the engine on every run, next to the configured full_discovery_cap.
constexpr std::uint64_t kMaxGrammarRounds = 10000;

void add_diagnostic(StructuralOccurrenceGraph& graph, std::string code, std::string message) {
  graph.diagnostics.push_back({1, std::move(code), std::move(message)});
}

// Partition mode changes three things: run folding is off in the flat graph, the grammar gets
// per-token step identities, and grammar exceptions propagate instead of failing closed.
bool partitioned(const AnalysisOptions& options) { return !options.match_rules.partition_by.empty(); }

bool has_marked_structure(const AnalysisOptions& options) { return !options.model_structure.unit_id.empty(); }

// Runs of one symbol fold into repeats, except in the partition mode, where
// a run may cross a scheduler step.
StructuralOccurrenceGraph flat_graph(const AnalysisOptions& options,
                                     const std::vector<StructuralProjectionToken>& tokens) {
  // The first option is false only in partition mode, so runs are folded everywhere else; the
  // grammar graph below passes the same 2 but always true.
  return build_occurrence_graph_from_tokens(tokens, {!partitioned(options), 2});
}

// The scheduler step of every TokenRow: its anchor's work key (kEventIdPrefix
// + N, or kGraphLaunchOccurrenceIdPrefix + N for a member of a graph launch) looked up in
// the step partitions; empty when the key has no step.
std::vector<std::string> token_step_labels(const GrammarInput& profile, const AnalysisOptions& options) {
  std::vector<std::string> labels;
  labels.reserve(profile.tokens.size());
  for (const TokenRow& token : profile.tokens) {
    // at() throws for a token whose anchor is missing. This path runs only in partition mode, so
    // the catch in recover_from_grammar rethrows that error.
    const AnchorRow& anchor = profile.anchors.at(token.anchor_id);
    std::string key;
    // An anchor of a graph-launch member is keyed by its launch occurrence, and every other anchor
    // by its trace event.
    if (anchor.replay_member_id.valid()) {
      const ReplayUnitLaunchMemberRow& member = profile.replay_unit_launch_members.at(anchor.replay_member_id);
      key = prefixed_id(kGraphLaunchOccurrenceIdPrefix, member.graph_launch_occurrence_id.value);
    } else {
      key = prefixed_id(kEventIdPrefix, anchor.trace_event_id.value);
    }
    const auto found = options.step_partition_map.find(key);
    // A key with no step gets the empty label rather than an error, so all such tokens share one
    // identity.
    labels.push_back(found == options.step_partition_map.end() ? std::string() : found->second);
  }
  return labels;
}

// The four totals are always written. The last-step counts follow only when the engine took at
// least one step, so a run without steps has no loop_tree_grammar_last_* lines.
void write_grammar_timings(DiagnosticsSink& sink, const GrammarState& state, const GrammarEngineResult& result) {
  sink.timing_text(TimingKey::loop_tree_grammar_stop_reason, grammar_stop_reason_name(result.stop_reason));
  sink.timing_count(TimingKey::loop_tree_grammar_steps, result.steps.size());
  sink.timing_count(TimingKey::loop_tree_grammar_live_nodes, state.live_node_count);
  sink.timing_count(TimingKey::loop_tree_grammar_macro_defs, state.macro_defs->size());
  if (result.steps.empty()) return;
  const GrammarStep& last = result.steps.back();
  sink.timing_count(TimingKey::loop_tree_grammar_last_before_nodes, last.before_live_node_count);
  sink.timing_count(TimingKey::loop_tree_grammar_last_after_nodes, last.after_live_node_count);
  sink.timing_count(TimingKey::loop_tree_grammar_last_gain, last.gain);
  sink.timing_count(TimingKey::loop_tree_grammar_last_replace_count, last.replace_count);
}

// Compresses the profile's tokens and turns the grammar into the device's
// graph; with a marked graph the grammar only fills the statistics.
StructuralOccurrenceGraph recover_from_grammar(const GrammarInput& profile, const AnalysisOptions& options,
                                               const std::vector<StructuralProjectionToken>& tokens,
                                               GrammarRecoveryStats* stats,
                                               std::optional<StructuralOccurrenceGraph> marked) {
  // The try covers state building, the engine run, stats and timings, so a failure in any of them
  // reaches the same catch.
  try {
    GrammarStateOptions config;
    config.mode = GrammarProfile::analysis_quality_v1;
    config.target_nodes_per_chunk = options.target_nodes_per_chunk;
    config.worker_count = options.worker_count;
    config.full_discovery_cap = options.full_discovery_cap;
    config.match_rules = options.match_rules;
    // Only in partition mode and only with tokens: one label per TokenTable row, in table order,
    // so tokens of different steps never count as equal symbols.
    if (partitioned(options) && !profile.tokens.empty()) config.token_identities = token_step_labels(profile, options);
    GrammarState state = build_grammar_state(profile, config);
    // The discovery cap is read back from the state's config, which was copied from options above.
    const GrammarEngineResult result =
        run_grammar_engine(state, {state.config->full_discovery_cap, kMaxGrammarRounds});

    if (stats != nullptr) {
      std::vector<AnchorId> token_anchors;
      token_anchors.reserve(tokens.size());
      for (const StructuralProjectionToken& token : tokens) token_anchors.push_back(token.anchor_id);
      // The device comes from the first projected token, or is 0 when there is none; the stream is
      // taken to be one device's.
      const auto device = static_cast<std::int32_t>(tokens.empty() ? 0 : tokens.front().device_id);
      *stats = build_compact_macro_occurrences(profile, token_anchors, state, result, device);
    }
    // Timings are written before the result is chosen, so they appear even when the grammar is
    // rejected or only feeds statistics. options.diagnostics must be non-null whenever
    // options.timings is set.
    if (options.timings) write_grammar_timings(*options.diagnostics, state, result);
    // With marker rules the grammar's outcome is ignored: the marked graph is returned unchanged
    // and gets no diagnostic.
    if (marked) return std::move(*marked);

    // Both conditions are needed. A good stop reason with the state short of done, or the reverse,
    // falls back to the flat graph, and the diagnostic names the stop reason.
    const bool accepted = grammar_stop_reason_ok(result.stop_reason) && state.stage == GrammarStage::done;
    if (!accepted) {
      StructuralOccurrenceGraph graph = flat_graph(options, tokens);
      add_diagnostic(graph, "grammar_recovery_rejected",
                     "recursive grammar recovery failed closed with stop reason " +
                         std::string(grammar_stop_reason_name(result.stop_reason)));
      return graph;
    }
    // An accepted run that defined no macros gives the same flat graph as running without a
    // grammar.
    StructuralOccurrenceGraph graph = state.macro_defs->empty()
                                          ? flat_graph(options, tokens)
                                          : build_occurrence_graph_from_grammar(tokens, state, {true, 2});
    // This stop reason counts as accepted, so the graph is built, but the diagnostic marks it as
    // partial.
    if (result.stop_reason == GrammarStopReason::sequence_too_large_for_full_pair_discovery) {
      add_diagnostic(graph, "grammar_partial_sequence_too_large_for_full_pair_discovery",
                     "exact run folding was retained, but pair discovery was skipped because the live sequence "
                     "exceeded full_discovery_cap");
    }
    return graph;
  } catch (const std::exception& error) {
    // In partition mode the caller sees the original exception; the stats keep whatever was
    // written before the throw.
    if (partitioned(options)) throw;
    // Only availability and the stop reason are overwritten; the other summary fields keep their
    // earlier values.
    if (stats != nullptr) {
      stats->available = false;
      stats->stop_reason = "exception";
    }
    if (marked) return std::move(*marked);
    const std::string reason = error.what();
    StructuralOccurrenceGraph graph = flat_graph(options, tokens);
    add_diagnostic(graph, "grammar_recovery_exception", "recursive grammar recovery failed closed: " + reason);
    return graph;
  }
}

// Without marker rules: the flat graph, or the grammar's when it is on.
StructuralOccurrenceGraph recover_unmarked(const GrammarInput& profile, const AnalysisOptions& options,
                                           const std::vector<StructuralProjectionToken>& tokens,
                                           GrammarRecoveryStats* stats) {
  // With the grammar off, or with no tokens, the stats keep the "disabled" reason set by the
  // caller.
  if (!options.loop_tree_grammar || tokens.empty()) return flat_graph(options, tokens);
  return recover_from_grammar(profile, options, tokens, stats, std::nullopt);
}

}  // namespace

StructuralOccurrenceGraph recover_grammar_recursive(const GrammarInput& profile, const AnalysisOptions& options,
                                                    const std::vector<StructuralProjectionToken>& tokens,
                                                    GrammarRecoveryStats* stats) {
  // The stats are reset first, so every path that skips the grammar still reports the token count
  // and "disabled".
  if (stats != nullptr) {
    stats->source_token_count = tokens.size();
    stats->stop_reason = "disabled";
  }
  if (partitioned(options)) {
    // The check runs before the empty-token shortcut, so a misconfigured partition run throws even
    // with no tokens.
    if (options.step_partition_map.empty() || has_marked_structure(options) || !options.loop_tree_grammar) {
      throw std::invalid_argument(
          "scheduler_step partition requires linked grammar projection; marked structure is not supported");
    }
    if (tokens.empty()) return flat_graph(options, tokens);
    return recover_from_grammar(profile, options, tokens, stats, std::nullopt);
  }
  if (!has_marked_structure(options)) return recover_unmarked(profile, options, tokens, stats);

  // Marker rules cannot reinterpret exact graph replays: such a profile gets
  // the structure it would have without them.
  if (!profile.protected_intervals.empty()) {
    StructuralOccurrenceGraph graph = recover_unmarked(profile, options, tokens, stats);
    add_diagnostic(graph, "model_structure_protected_replay_unsupported",
                   "Model marker rules cannot reinterpret exact protected replay units");
    return graph;
  }
  // The marked graph is built before the grammar runs. The grammar then only fills the stats and
  // timings, and the marked graph is returned either way.
  StructuralOccurrenceGraph marked = build_marked_structural_graph(tokens, options.model_structure);
  if (!options.loop_tree_grammar || tokens.empty()) return marked;
  return recover_from_grammar(profile, options, tokens, stats, std::move(marked));
}

}  // namespace quillmoth
