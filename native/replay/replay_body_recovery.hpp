#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "grammar/grammar_engine.hpp"
#include "grammar/grammar_profile.hpp"
#include "model/native_ir.hpp"
#include "replay/exact_replay_analysis.hpp"
#include "structure/occurrence_graph.hpp"

namespace quillmoth {

// The grammar settings of replay-body recovery. Every count must be nonzero.
struct ReplayBodyRecoveryConfig {
  std::uint32_t mode = 0;  // a GrammarProfile
  std::uint64_t target_nodes_per_chunk = 0;
  std::uint64_t worker_count = 0;
  std::uint64_t full_discovery_cap = 0;
  std::uint64_t max_rounds = 0;
};

enum class ReplayBodyDomainStatus : std::uint32_t { supported = 0, rejected = 1 };

// "supported" for 0, "rejected" for every other value.
std::string_view replay_body_domain_status_name(ReplayBodyDomainStatus status);

// One replay-body domain: the cost aggregates of one body on one stream
// (same graph template, device, slot role, scope, body template and
// stream), read in task-ordinal order as the body's Positions, and the
// pattern graph the grammar found over them.
struct ReplayBodyDomainResult {
  std::uint32_t graph_template_id = 0;
  std::uint32_t device_id = 0;
  std::uint8_t slot_role = 0;
  std::uint8_t aggregation_scope = 0;
  std::uint32_t replay_body_template_id = 0;
  std::uint32_t stream_id = 0;
  ReplayBodyDomainStatus support_status = ReplayBodyDomainStatus::rejected;
  std::string reason_code;  // empty when supported
  GrammarProfile grammar_mode = GrammarProfile::analysis_quality_v1;
  GrammarStopReason grammar_stop_reason = GrammarStopReason::done;  // done until the engine has run
  std::vector<std::uint64_t> positions;  // aggregate indexes; the index here is the Position ordinal
  StructuralOccurrenceGraph graph;       // empty unless supported
  std::uint64_t grammar_live_node_count = 0;
  std::uint64_t grammar_macro_def_count = 0;
  std::uint64_t grammar_step_count = 0;
};

struct ReplayBodyIssue {
  std::string code;
  std::uint64_t domain_index = 0;
  std::string detail;
};

struct ReplayBodyRecovery {
  std::vector<ReplayBodyDomainResult> domains;  // ascending domain key
  std::vector<ReplayBodyIssue> issues;          // one per rejected domain, in rejection order
  std::vector<std::string> reason_codes;        // run-level codes
  std::uint64_t supported_domain_count = 0;
  std::uint64_t rejected_domain_count = 0;

  // Marks domain `domain_index` rejected with `code`, drops its graph (its
  // Positions and grammar figures stay), counts it and records the issue.
  // An index past the domains throws std::out_of_range.
  void reject_replay_body_domain(std::uint64_t domain_index, std::string code, std::string message);
};

// Recovers the repeated structure of every replay body of the analysis: one
// grammar over the Positions of each domain, one token per Position whose
// symbol is the identity text, 0x1F and the work kind. A domain whose
// Positions are not dense, lack an identity or carry inconsistent evidence,
// or whose grammar does not finish, is rejected with a reason code instead.
// Throws std::invalid_argument "<field> must be nonzero" for a zero count of
// the configuration, before anything else.
ReplayBodyRecovery recover_replay_body_grammar(const NativeIr& profile, const ExactReplayAnalysis& analysis,
                                               const ReplayBodyRecoveryConfig& config);

}  // namespace quillmoth
