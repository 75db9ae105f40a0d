/*
 * Checks that each GrammarProfile value maps to its name and engine config. The mode round-trips,
 * the full discovery cap is 50000, producers and known deltas match the table, and all match rules
 * start empty. Values 3 and 0xFFFFFFFF lie past the named profiles and give "unknown" with no
 * producers and no deltas.
 */
#include "grammar/grammar_profile.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmoth {
namespace {

TEST(GrammarProfile, EachProfileCarriesItsReportedContent) {
  using Names = std::vector<std::string>;
  struct Case {
    std::uint32_t mode;
    const char* name;
    Names producers;
    Names deltas;
  };
  // Only python_compat_full runs ExactRepeatedBlockProducer and has no known delta. The other two
  // named profiles report the skipped repeated block as a delta instead.
  const Case cases[] = {
      {0,
       "analysis_quality_v1",
       {"AdjacentRunProducer", "PairGrammarProducer", "NativeMacroRunProducer"},
       {"generic_repeated_block_skipped_native_v1"}},
      {1,
       "python_compat_without_repeated_block",
       {"ExactSymbolRunProducer", "PairGrammarProducer", "ExactMacroLoopProducer"},
       {"generic_repeated_block_skipped_native_v1"}},
      {2,
       "python_compat_full",
       {"ExactSymbolRunProducer", "ExactRepeatedBlockProducer", "PairGrammarProducer", "ExactMacroLoopProducer"},
       {}},
      {3, "unknown", {}, {}},
      {0xFFFFFFFFu, "unknown", {}, {}},
  };
  for (const Case& c : cases) {
    const auto profile = static_cast<GrammarProfile>(c.mode);
    EXPECT_EQ(grammar_profile_name(profile), c.name) << c.mode;
    const GrammarEngineConfig config = grammar_engine_config_for_profile(profile);
    // Even unknown values keep their raw mode, so 0xFFFFFFFF comes back unchanged.
    EXPECT_EQ(static_cast<std::uint32_t>(config.mode), c.mode);
    EXPECT_EQ(config.full_discovery_cap, 50000u) << c.mode;
    EXPECT_EQ(config.producer_sequence, c.producers) << c.mode;
    EXPECT_EQ(config.known_deltas, c.deltas) << c.mode;
    // Every profile leaves partitioning, markers, the rule source path and the YAML text empty.
    EXPECT_TRUE(config.match_rules.partition_by.empty() && config.match_rules.ordered_markers.empty() &&
                config.match_rules.suffix_markers.empty() && config.match_rules.source_path.empty() &&
                config.match_rules.yaml_text.empty())
        << c.mode;
  }
}

}  // namespace
}  // namespace quillmoth
