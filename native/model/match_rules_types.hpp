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

}  // namespace quillmoth
