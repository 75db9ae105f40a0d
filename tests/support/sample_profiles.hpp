#pragma once

#include <optional>

#include "anchors/anchor_test_support.hpp"
#include "anchors/flat_anchors.hpp"
#include "cli/input_loading.hpp"
#include "model/native_ir.hpp"
#include "support/fixtures.hpp"

namespace quillmoth::testing {

// A private copy of the sample loaded as `kind` ("auto": as discovery
// finds it); none (noted in `absent`) when it is absent. For tests that link
// the command line's library.
inline std::optional<NativeIr> loaded_sample(const TempDir& dir, const char* sample, AbsentSamples& absent,
                                             const char* kind = "auto") {
  const auto copy = absent.copy(dir, sample);
  if (!copy) return std::nullopt;
  return load_profile_of_kind(resolve_source_kind(kind, *copy), *copy, 1, false);
}

// The same, with its anchors and tokens built under the program's rules.
inline std::optional<NativeIr> anchored_sample(const TempDir& dir, const char* sample, AbsentSamples& absent) {
  std::optional<NativeIr> profile = loaded_sample(dir, sample, absent);
  if (!profile) return std::nullopt;
  RulePolicySet rules = run_rule_set();
  build_flat_anchors(*profile, rules);
  return profile;
}

}  // namespace quillmoth::testing
