// Replay-body grammar recovery over hand-made cost aggregates: which domains
// are compressed, which are rejected and why.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "replay/replay_body_recovery.hpp"

namespace quillmoth {
namespace {

// One aggregate of body template 0 on device 0, stream 1 unless a case says
// otherwise, named by its identity letter.
struct AggregateSpec {
  // Stored as task_ordinal. The recovery lists a domain's Positions as aggregate indices sorted by
  // this value, with ties kept in aggregate order. Example: ordinals 2, 1 give positions=1,0. A
  // domain is accepted only when the ordinals form a dense run from 0.
  std::uint32_t ordinal = 0;
  // A letter among A, B and C, looked up in the symbol table that fill interns. The value "#"
  // instead gives the id one past that table.
  std::string identity = "A";
  // Domains are split by stream. Aggregates on different streams fall into different domains, even
  // when their ordinals overlap.
  std::uint32_t stream = 1;
  // Copied into kind_consistent. When false, the whole domain is rejected with
  // inconsistent_position_evidence, as in the "inconsistent evidence" case.
  bool evidence_consistent = true;
};

// The fields are positional, in the order the zero-settings test checks them: a first field that
// is never refused, then target_nodes_per_chunk 4096, worker_count 1, full_discovery_cap 5000000
// and max_rounds 10000. Each of the last four must be nonzero.
constexpr ReplayBodyRecoveryConfig kRecoveryConfig{0, 4096, 1, 5000000, 10000};

// The profile owns the symbol table that identities refer to. The analysis carries the aggregates,
// and both go to recover_replay_body_grammar together.
struct Inputs {
  NativeIr profile;
  ExactReplayAnalysis analysis;
};

// Appends one aggregate per spec, in spec order. That order decides how tied ordinals are listed
// and what the positions numbers mean, because positions are indices into analysis.aggregates.
void fill(Inputs& in, const std::vector<AggregateSpec>& specs) {
  // All three letters are interned before any aggregate is built. That way A, B and C keep the
  // same ids in every case, and "#" is always one past them.
  for (const std::string_view name : {"A", "B", "C"}) in.profile.symbols.intern(name);
  for (const AggregateSpec& spec : specs) {
    ReplayCostAggregate a;
    // Graph template, slot role and body template are fixed for every aggregate. Only the stream
    // can split them into separate domains.
    a.graph_template_id = GraphTemplateId{0};
    a.slot_role = SlotRole::cuda_graph;
    a.replay_body_template_id = ReplayBodyTemplateId{0};
    a.stream_id = spec.stream;
    a.task_ordinal = spec.ordinal;
    // "#" stands for an identity one past the symbol table.
    a.identity = spec.identity == "#" ? SymbolId{static_cast<std::uint32_t>(in.profile.symbols.size())}
                                      : in.profile.symbols.find(spec.identity);
    a.kind_consistent = spec.evidence_consistent;
    in.analysis.aggregates.push_back(a);
  }
}

// Gives ordinals 0..n-1 in letter order, so the sequence is always dense and zero-based. Example:
// "ABB" yields ordinals 0, 1, 2 with identities A, B, B on the given stream.
std::vector<AggregateSpec> sequence(std::string_view letters, std::uint32_t stream = 1) {
  std::vector<AggregateSpec> specs;
  for (std::size_t i = 0; i < letters.size(); ++i) {
    // The evidence_consistent field is left at its default of true.
    specs.push_back({static_cast<std::uint32_t>(i), std::string(1, letters[i]), stream});
  }
  return specs;
}

// "stream S: status code stop=... positions=i,j,... macros=yes|no" per domain.
std::vector<std::string> describe_domains(const ReplayBodyRecovery& recovery) {
  // Besides building the text, checks the graph invariant. A rejected domain keeps an empty graph,
  // and a supported one has both node definitions and occurrences.
  std::vector<std::string> lines;
  for (const ReplayBodyDomainResult& d : recovery.domains) {
    std::string line = "stream " + std::to_string(d.stream_id) + ": " +
                       std::string(replay_body_domain_status_name(d.support_status));
    // Supported domains carry no reason code, so their lines go straight from the status to stop=.
    if (!d.reason_code.empty()) line += " " + d.reason_code;
    line += " stop=" + std::string(grammar_stop_reason_name(d.grammar_stop_reason)) + " positions=";
    for (std::size_t i = 0; i < d.positions.size(); ++i) line += (i ? "," : "") + std::to_string(d.positions[i]);
    // Only whether macros exist is shown, not how many. A flat sequence such as "A" gives no, and
    // a repeat such as ABABAB gives yes.
    line += d.grammar_macro_def_count > 0 ? " macros=yes" : " macros=no";
    if (d.support_status == ReplayBodyDomainStatus::rejected) {
      EXPECT_TRUE(d.graph.node_defs.empty() && d.graph.occurrences.empty()) << line;
    } else {
      EXPECT_FALSE(d.graph.node_defs.empty() || d.graph.occurrences.empty()) << line;
    }
    lines.push_back(line);
  }
  return lines;
}

// The domain_index is the index into recovery.domains. In the key test, index 1 is the stream 4
// domain, which is second after sorting by stream.
std::vector<std::string> describe_issues(const ReplayBodyRecovery& recovery) {
  std::vector<std::string> lines;
  for (const ReplayBodyIssue& issue : recovery.issues) {
    lines.push_back(std::to_string(issue.domain_index) + " " + issue.code + ": " + issue.detail);
  }
  return lines;
}

// Comma-joins the top-level reason codes. An empty vector gives "", which is what fully supported
// runs expect.
std::string joined_body_codes(const std::vector<std::string>& codes) {
  std::string text;
  for (const std::string& code : codes) text += (text.empty() ? "" : ",") + code;
  return text;
}

TEST(ReplayBodyRecovery, DomainsAreCompressedOrRejected) {
  struct Case {
    const char* name;
    std::vector<AggregateSpec> aggregates;
    std::vector<std::string> analysis_codes;
    std::uint64_t max_rounds;
    std::vector<std::string> domains;
    std::vector<std::string> issues;
    std::string reason_codes;
  };
  // The top-level codes follow three rules. With no aggregates, the analysis codes are passed on,
  // or no_replay_cost_aggregates is used when there are none. When every domain is rejected, the
  // code is no_supported_replay_body_domains. With one supported domain, there are no codes.
  const std::vector<Case> cases = {
      {"no aggregates, no analysis codes", {}, {}, 10000, {}, {}, "no_replay_cost_aggregates"},
      {"no aggregates keep the analysis codes", {}, {"no_replay_units"}, 10000, {}, {}, "no_replay_units"},
      {"ordinals 0, 1, 3 have a gap",
       {{0, "A"}, {1, "B"}, {3, "C"}}, {}, 10000,
       {"stream 1: rejected non_dense_position_sequence stop=done positions=0,1,2 macros=no"},
       {"0 non_dense_position_sequence: replay-body Position ordinals are not dense and zero-based"},
       "no_supported_replay_body_domains"},
      {"ordinals 1, 2 do not start at 0",
       {{2, "B"}, {1, "A"}}, {}, 10000,
       {"stream 1: rejected non_dense_position_sequence stop=done positions=1,0 macros=no"},
       {"0 non_dense_position_sequence: replay-body Position ordinals are not dense and zero-based"},
       "no_supported_replay_body_domains"},
      {"tied ordinals stay in aggregate order",
       {{1, "B"}, {0, "A"}, {0, "C"}}, {}, 10000,
       {"stream 1: rejected non_dense_position_sequence stop=done positions=1,2,0 macros=no"},
       {"0 non_dense_position_sequence: replay-body Position ordinals are not dense and zero-based"},
       "no_supported_replay_body_domains"},
      {"identity equal to the symbol count",
       {{0, "A"}, {1, "#"}}, {}, 10000,
       {"stream 1: rejected invalid_position_identity stop=done positions=0,1 macros=no"},
       {"0 invalid_position_identity: replay-body Position lacks a valid exact identity"},
       "no_supported_replay_body_domains"},
      {"inconsistent evidence",
       {{0, "A"}, {1, "B", 1, false}}, {}, 10000,
       {"stream 1: rejected inconsistent_position_evidence stop=done positions=0,1 macros=no"},
       {"0 inconsistent_position_evidence: replay-body Position has inconsistent kind, lane, or cost distribution "
        "evidence"},
       "no_supported_replay_body_domains"},
      {"one Position is a flat graph", sequence("A"), {}, 10000,
       {"stream 1: supported stop=done positions=0 macros=no"}, {}, ""},
      {"A B A B A B finds the repeat", sequence("ABABAB"), {}, 10000,
       {"stream 1: supported stop=done positions=0,1,2,3,4,5 macros=yes"}, {}, ""},
      {"the round limit stops the engine", sequence("ABABAB"), {}, 1,
       {"stream 1: rejected grammar_recovery_rejected stop=round_limit_exceeded positions=0,1,2,3,4,5 macros=no"},
       {"0 grammar_recovery_rejected: grammar_engine_round_limit_exceeded"},
       "no_supported_replay_body_domains"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Inputs in;
    fill(in, c.aggregates);
    in.analysis.reason_codes = c.analysis_codes;
    // Only max_rounds varies between cases. ABABAB completes at 10000 rounds but stops at
    // round_limit_exceeded with 1, and that domain is then rejected with no macros.
    ReplayBodyRecoveryConfig config = kRecoveryConfig;
    config.max_rounds = c.max_rounds;
    const ReplayBodyRecovery recovery = recover_replay_body_grammar(in.profile, in.analysis, config);
    EXPECT_EQ(describe_domains(recovery), c.domains);
    EXPECT_EQ(describe_issues(recovery), c.issues);
    EXPECT_EQ(joined_body_codes(recovery.reason_codes), c.reason_codes);
    // Every domain is counted exactly once, as either supported or rejected.
    EXPECT_EQ(recovery.supported_domain_count + recovery.rejected_domain_count, recovery.domains.size());
  }
}

// The node definitions of a domain's graph in order: "seq", "Rep xN" or
// "atom".
std::vector<std::string> node_outline(const StructuralOccurrenceGraph& graph) {
  // Any kind other than repeat or atom is written as "seq". Order follows node_defs.
  std::vector<std::string> outline;
  for (const StructuralNodeDef& def : graph.node_defs) {
    outline.push_back(def.kind == StructuralNodeKind::repeat   ? "Rep x" + std::to_string(def.repeat_count)
                      : def.kind == StructuralNodeKind::atom ? "atom"
                                                             : "seq");
  }
  return outline;
}

// A body that repeats back to back becomes one repeat, from two iterations
// on, whether the iterations are single Positions or macros of several.
TEST(ReplayBodyRecovery, RunsOfTwoOrMoreBecomeRepeats) {
  struct Case {
    const char* positions;
    std::vector<std::string> outline;
  };
  // Example: "ABCBC" has outline seq, atom, Rep x2, atom, atom. That is a sequence of A and a
  // two-fold repeat of the BC macro, whose two atoms follow. In "ABB" and "AAAB", single Positions
  // repeat instead.
  const Case cases[] = {
      {"ABAB", {"seq", "Rep x2", "atom", "atom"}},
      {"ABCBC", {"seq", "atom", "Rep x2", "atom", "atom"}},
      {"ABB", {"seq", "atom", "Rep x2", "atom"}},
      {"AAAB", {"seq", "Rep x3", "atom", "atom"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.positions);
    Inputs in;
    fill(in, sequence(c.positions));
    const ReplayBodyRecovery recovery = recover_replay_body_grammar(in.profile, in.analysis, kRecoveryConfig);
    // ASSERT rather than EXPECT, so domains[0] is never read when no domain was produced.
    ASSERT_EQ(recovery.supported_domain_count, 1u);
    EXPECT_EQ(node_outline(recovery.domains[0].graph), c.outline);
  }
}

// The specs are stream 9 "AB" (aggregates 0 and 1), stream 2 "AA" (aggregates 2 and 3) and stream
// 4 "C" at ordinal 5 (aggregate 4). Domains come out sorted by stream. Stream 4 is rejected
// because its single ordinal does not start at 0. With two domains supported, no top-level code is
// added.
TEST(ReplayBodyRecovery, DomainsFollowTheKeyAndRejectionsTheirDomain) {
  Inputs in;
  std::vector<AggregateSpec> specs = sequence("AB", 9);
  for (const AggregateSpec& spec : sequence("AA", 2)) specs.push_back(spec);
  specs.push_back({5, "C", 4});
  fill(in, specs);
  const ReplayBodyRecovery recovery = recover_replay_body_grammar(in.profile, in.analysis, kRecoveryConfig);
  EXPECT_EQ(describe_domains(recovery),
            (std::vector<std::string>{"stream 2: supported stop=done positions=2,3 macros=yes",
                                      "stream 4: rejected non_dense_position_sequence stop=done positions=4 macros=no",
                                      "stream 9: supported stop=done positions=0,1 macros=no"}));
  EXPECT_EQ(describe_issues(recovery), (std::vector<std::string>{"1 non_dense_position_sequence: replay-body "
                                                                 "Position ordinals are not dense and zero-based"}));
  EXPECT_TRUE(recovery.reason_codes.empty());
  EXPECT_EQ(recovery.supported_domain_count, 2u);
  EXPECT_EQ(recovery.rejected_domain_count, 1u);

  // A run of two equal Positions becomes a repeat over one atom.
  const StructuralOccurrenceGraph& run = recovery.domains[0].graph;
  bool has_repeat = false;
  for (const StructuralNodeDef& def : run.node_defs) has_repeat |= def.kind == StructuralNodeKind::repeat;
  EXPECT_TRUE(has_repeat);
}

// Each case fixes one more field than the one before. The checks run in field order, so the first
// zero field named is the one reported. The leading 0 is never refused.
TEST(ReplayBodyRecovery, ZeroSettingsAreRefusedInOrder) {
  struct Case {
    ReplayBodyRecoveryConfig config;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{0, 0, 0, 0, 0}, "target_nodes_per_chunk must be nonzero"},
      {{0, 4096, 0, 0, 0}, "worker_count must be nonzero"},
      {{0, 4096, 1, 0, 0}, "full_discovery_cap must be nonzero"},
      {{0, 4096, 1, 5000000, 0}, "max_rounds must be nonzero"},
  };
  // The inputs are valid, so only the config can make the call throw.
  Inputs in;
  fill(in, sequence("AB"));
  for (const Case& c : cases) {
    try {
      recover_replay_body_grammar(in.profile, in.analysis, c.config);
      ADD_FAILURE() << "accepted a zero setting: " << c.message;
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

// A default-constructed recovery holds no domains, so any domain index is out of range.
TEST(ReplayBodyRecovery, RejectingAnUnknownDomainThrows) {
  ReplayBodyRecovery recovery;
  EXPECT_THROW(recovery.reject_replay_body_domain(0, "code", "detail"), std::out_of_range);
}

}  // namespace
}  // namespace quillmoth
