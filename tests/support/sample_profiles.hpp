#pragma once

#include <iostream>
#include <optional>

#include "anchors/anchor_test_support.hpp"
#include "anchors/flat_anchors.hpp"
#include "cli/input_loading.hpp"
#include "model/native_ir.hpp"
#include "support/fixtures.hpp"

namespace quillmoth::testing {

// A private copy of the sample, loaded with its anchors and tokens under
// the program's rules; none (with a note) when it is absent. For tests that
// link the command line's library.
inline std::optional<NativeIr> anchored_sample(const TempDir& dir, const char* sample) {
  const auto copy = copy_sample(dir, sample);
  if (!copy) {
    std::cout << "skipping " << sample << ": absent from ../shared/samples\n";
    return std::nullopt;
  }
  NativeIr profile = load_profile_of_kind(resolve_source_kind("auto", *copy), *copy, 1, false);
  RulePolicySet rules = run_rule_set();
  build_flat_anchors(profile, rules);
  return profile;
}

}  // namespace quillmoth::testing
