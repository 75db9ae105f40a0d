/*
 * Maps each profile to a fixed row holding its name, the producer names it reports and its known
 * deltas, found by a linear search of a function-local static table. When no row matches, the name
 * is "unknown" and the config keeps the given mode with the default cap and empty lists.
 */
#include "grammar/grammar_profile.hpp"

namespace quillmoth {

namespace {

struct ProfileContent {
  GrammarProfile profile;
  std::string_view name;
  std::vector<std::string_view> producer_sequence;
  std::vector<std::string_view> known_deltas;
};

const std::vector<ProfileContent>& profile_table() {
  // The table is built once, on the first call; its views point at string literals, so returned
  // names stay valid.
  static const std::vector<ProfileContent> table = {
      {GrammarProfile::analysis_quality_v1,
       "analysis_quality_v1",
       {"AdjacentRunProducer", "PairGrammarProducer", "NativeMacroRunProducer"},
       {"generic_repeated_block_skipped_native_v1"}},
      {GrammarProfile::python_compat_without_repeated_block,
       "python_compat_without_repeated_block",
       {"ExactSymbolRunProducer", "PairGrammarProducer", "ExactMacroLoopProducer"},
       {"generic_repeated_block_skipped_native_v1"}},
      {GrammarProfile::python_compat_full,
       "python_compat_full",
       {"ExactSymbolRunProducer", "ExactRepeatedBlockProducer", "PairGrammarProducer", "ExactMacroLoopProducer"},
       {}},
  };
  return table;
}

const ProfileContent* find_profile(GrammarProfile profile) {
  for (const ProfileContent& content : profile_table()) {
    if (content.profile == profile) return &content;
  }
  return nullptr;
}

}  // namespace

std::string_view grammar_profile_name(GrammarProfile profile) {
  const ProfileContent* content = find_profile(profile);
  return content ? content->name : "unknown";
}

GrammarEngineConfig grammar_engine_config_for_profile(GrammarProfile profile) {
  GrammarEngineConfig config;
  config.mode = profile;
  if (const ProfileContent* content = find_profile(profile)) {
    // The views are copied into strings that the config owns.
    config.producer_sequence.assign(content->producer_sequence.begin(), content->producer_sequence.end());
    config.known_deltas.assign(content->known_deltas.begin(), content->known_deltas.end());
  }
  return config;
}

}  // namespace quillmoth
