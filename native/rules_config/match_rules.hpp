#pragma once

#include <string>
#include <vector>

namespace quillmoth {

// A marker rule naming two distinct symbols, one expected before the other.
struct OrderedMarkerRule {
  std::string id;
  std::string before;
  std::string after;
};

// A marker rule naming one symbol that ends a span.
struct SuffixMarkerRule {
  std::string id;
  std::string marker;
};

// The macro-matching rules of a run: from a --match-rules file, or from the
// macro_matching section of a --rules-config file. A non-empty partition_by
// ("scheduler_step") partitions the run by scheduler step.
struct MatchRules {
  std::string partition_by;
  std::vector<OrderedMarkerRule> ordered_markers;
  std::string source_path;  // empty when no match rules were given
  std::string yaml_text;    // the whole file, bytes unchanged
  std::vector<SuffixMarkerRule> suffix_markers;
};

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
