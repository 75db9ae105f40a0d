#pragma once

#include <string>

#include "model/match_rules_types.hpp"

namespace quillmoth {

// Reads a "quillmoth-match-rules-v1" file of at most 1 MiB holding one YAML
// document:
//   schema: quillmoth-match-rules-v1
//   partition_by: scheduler_step          (optional)
//   ordered_markers: [{id: ..., before: ..., after: ...}]
//   suffix_markers: [{id: ..., marker: ...}]
// Every text is kept as written, its full length; marker ids are unique
// across both lists. Throws std::invalid_argument ("match rules: ..." and
// the like) on the first fault.
MatchRules load_match_rules(const std::string& path);

}  // namespace quillmoth
