#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/match_rules_types.hpp"

namespace quillmoth {

// The engine profile a grammar state is built under. Values above 2 may be
// held; they name no profile.
enum class GrammarProfile : std::uint32_t {
  analysis_quality_v1 = 0,
  python_compat_without_repeated_block = 1,
  python_compat_full = 2,
};

// The descriptive configuration a grammar state carries and the grammar
// debug document prints as its "algorithm" object. The producer names and
// known deltas are reported only; the engine's producer order is fixed.
struct GrammarEngineConfig {
  GrammarProfile mode = GrammarProfile::analysis_quality_v1;
  std::uint64_t full_discovery_cap = 50000;
  std::vector<std::string> producer_sequence;
  std::vector<std::string> known_deltas;
  MatchRules match_rules;
};

// The profile's text form; "unknown" for values above 2.
std::string_view grammar_profile_name(GrammarProfile profile);

// The block of a profile: its producer names and known deltas, a discovery
// cap of 50000 and empty match rules; other values keep `mode` and get empty
// lists.
GrammarEngineConfig grammar_engine_config_for_profile(GrammarProfile profile);

}  // namespace quillmoth
