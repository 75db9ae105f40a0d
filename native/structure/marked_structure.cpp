/*
 * Builds a structural graph by cutting a token stream into units at begin and end marker texts and
 * labelling each unit through classifier rules. Adjacent labelled units are then grouped into
 * compositions. MarkedGraphBuilder runs scan_units, then group_compositions, and places the
 * resulting regions under a root in stream order; tokens outside any region become single-token
 * atoms. Definitions are shared by parent definition, label and exact token signature. Rule
 * problems become severity 1 diagnostics rather than exceptions.
 */
#include "structure/marked_structure.hpp"

#include <algorithm>
#include <map>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "structure/graph_from_tokens.hpp"

namespace quillmoth {

namespace {

// A span of the stream that becomes one occurrence: a unit, a composition of
// units, or a single token (empty label) placed as an atom.
struct Region {
  // begin and end form a half-open token range; a unit includes both of its markers.
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string label;
  std::string origin;
  // Only a composition has children. A unit without children is expanded into one atom per token
  // when it is placed.
  std::vector<Region> children;
};

// Labels units by their symbols: which classifiers each symbol text
// claims for, found once per rule set.
class UnitLabeller {
 public:
  // claimers_ keys are views into the rules' symbol strings, so the rules must outlive the
  // labeller. A classifier that lists a symbol twice is recorded once, because its index would
  // already be the last one pushed.
  explicit UnitLabeller(const MarkedStructureRules& rules) : rules_(rules), claimed_(rules.labels.size(), 0) {
    for (std::size_t c = 0; c < rules.labels.size(); ++c) {
      for (const std::string& symbol : rules.labels[c].contains_any) {
        std::vector<std::size_t>& claimers = claimers_[symbol];
        if (claimers.empty() || claimers.back() != c) claimers.push_back(c);
      }
    }
  }

  // The first classifier (in rule order) that some token of [begin, end)
  // names; "ambiguous" when two do, "unclassified" when none does.
  std::string label(const std::vector<StructuralProjectionToken>& tokens, std::size_t begin, std::size_t end) {
    // The flags are cleared on every call, so one labeller can serve many units. Returning as soon
    // as a second distinct classifier is claimed leaves at most one flag set, so the rule-order
    // scan finds that one. Example: with attn {q} and mlp {fc}, the unit [begin, q, end] gives
    // attn and [begin, q, fc, end] gives ambiguous.
    std::fill(claimed_.begin(), claimed_.end(), 0);
    std::size_t claimed_count = 0;
    for (std::size_t i = begin; i < end; ++i) {
      const auto found = claimers_.find(tokens[i].symbol_text);
      if (found == claimers_.end()) continue;
      for (const std::size_t c : found->second) {
        if (claimed_[c] == 0) {
          claimed_[c] = 1;
          claimed_count += 1;
        }
      }
      if (claimed_count > 1) return "ambiguous";
    }
    for (std::size_t c = 0; c < claimed_.size(); ++c) {
      if (claimed_[c] != 0) return rules_.labels[c].label;
    }
    return "unclassified";
  }

 private:
  const MarkedStructureRules& rules_;
  std::unordered_map<std::string_view, std::vector<std::size_t>> claimers_;
  std::vector<std::uint8_t> claimed_;
};

class MarkedGraphBuilder {
 public:
  MarkedGraphBuilder(const std::vector<StructuralProjectionToken>& tokens, const MarkedStructureRules& rules)
      : tokens_(tokens), rules_(rules), labeller_(rules) {}

  StructuralOccurrenceGraph build() {
    const std::uint32_t n = structural_token_count(tokens_);
    // This severity 0 record naming the unit id always precedes every rule diagnostic.
    graph_.diagnostics.push_back({0, "model_structure_explicit", rules_.unit_id});
    const std::vector<Region> top = group_compositions(scan_units());

    const StructuralNodeDefId root_def = graph_.add_node_def(StructuralNodeKind::sequence, "model structure",
                                                             "model_rule", SymbolId{}, 0, 0, 0,
                                                             "model_rule:" + rules_.unit_id);
    rename_key(root_def);
    const StructuralNodeOccurrenceId root = graph_.add_covered_occurrence(root_def, {}, 0, 0, n, 0);
    // Scanning yields regions in increasing, non-overlapping order. A single cursor therefore
    // fills the gap before each region, and the tail after the last one, with one atom per token.
    // order numbers all root children consecutively.
    std::size_t cursor = 0;
    std::uint32_t order = 1;
    for (const Region& region : top) {
      for (; cursor < region.begin; ++cursor) place(token_region(cursor), root_def, root, order++, 1);
      place(region, root_def, root, order++, 1);
      cursor = region.end;
    }
    for (; cursor < tokens_.size(); ++cursor) place(token_region(cursor), root_def, root, order++, 1);
    graph_.validate(n);
    // Moving the graph out empties graph_, so each builder builds once.
    return std::move(graph_);
  }

 private:
  void diagnose(const std::string& code, std::size_t ordinal) {
    graph_.diagnostics.push_back(
        {1, code, "rule " + rules_.unit_id + ", structural ordinal " + std::to_string(ordinal)});
  }

  // Cuts the stream into units at the markers. A second begin marker inside
  // an open unit poisons it: the unit is dropped at its end marker.
  std::vector<Region> scan_units() {
    // Example with markers B and E: B x B y E z E diagnoses a nested begin at the second B and
    // drops the unit at the first E. The last E is reported as unmatched, and no_complete_match
    // follows, so all seven tokens become root atoms.
    std::vector<Region> units;
    bool open = false;
    bool poisoned = false;
    std::size_t start = 0;
    for (std::size_t p = 0; p < tokens_.size(); ++p) {
      const std::string_view text = tokens_[p].symbol_text;
      if (text == rules_.begin) {
        if (!open) {
          open = true;
          poisoned = false;
          start = p;
        } else {
          diagnose("model_unit_nested_begin", p);
          poisoned = true;
        }
      } else if (text == rules_.end) {
        if (!open) {
          diagnose("model_unit_unmatched_end", p);
        } else if (poisoned) {
          open = false;
          poisoned = false;
        } else {
          std::string label = labeller_.label(tokens_, start, p + 1);
          // Ambiguous and unclassified units are still kept and placed; they only add a diagnostic
          // at the unit's first token.
          if (label == "ambiguous" || label == "unclassified") diagnose("model_unit_" + label, start);
          std::string origin = "model_rule:" + rules_.unit_id + ":" + label;
          units.push_back({start, p + 1, std::move(label), std::move(origin), {}});
          open = false;
        }
      }
    }
    // An unclosed unit yields no region, so its tokens become root atoms.
    if (open) diagnose("model_unit_unmatched_begin", start);
    if (units.empty()) diagnose("model_unit_no_complete_match", 0);
    return units;
  }

  // Groups adjacent units that exactly one composition spells; a longer
  // match is not preferred over a shorter one.
  std::vector<Region> group_compositions(std::vector<Region> units) {
    // Example: adjacent units attn and mlp with the single composition block [attn, mlp] give one
    // block region over both. Adding a composition [attn] makes the first unit match twice, so it
    // is diagnosed as ambiguous and kept alone, and matching restarts at mlp.
    std::vector<Region> top;
    std::size_t k = 0;
    while (k < units.size()) {
      if (rules_.compositions.empty()) {
        top.push_back(std::move(units[k++]));
        continue;
      }
      const CompositionRule* match = nullptr;
      bool ambiguous = false;
      for (const CompositionRule& composition : rules_.compositions) {
        const std::size_t m = composition.sequence.size();
        if (k + m > units.size()) continue;
        bool matches = true;
        for (std::size_t j = 0; j < m && matches; ++j) {
          // Each later unit must start exactly where the previous one ended, so any token between
          // two units blocks the match.
          matches = units[k + j].label == composition.sequence[j] && (j == 0 || units[k + j - 1].end == units[k + j].begin);
        }
        if (!matches) continue;
        if (match != nullptr) ambiguous = true;
        match = &composition;
      }
      if (match != nullptr && !ambiguous) {
        const std::size_t m = match->sequence.size();
        Region composition{units[k].begin, units[k + m - 1].end, match->label,
                           "model_composition:" + rules_.unit_id + ":" + match->label, {}};
        for (std::size_t j = 0; j < m; ++j) composition.children.push_back(std::move(units[k + j]));
        top.push_back(std::move(composition));
        k += m;
        continue;
      }
      // Each unit that starts no unique match gets its own diagnostic and moves to the top level
      // unchanged.
      diagnose(ambiguous ? "model_composition_ambiguous" : "model_composition_unmatched", units[k].begin);
      top.push_back(std::move(units[k++]));
    }
    return top;
  }

  static Region token_region(std::size_t index) { return {index, index + 1, "", "", {}}; }

  // Each token's symbol id, kind, and both texts length-prefixed, so equal
  // signatures mean equal tokens.
  std::string token_signature(std::size_t begin, std::size_t end) const {
    std::string signature;
    for (std::size_t i = begin; i < end; ++i) {
      const StructuralProjectionToken& token = tokens_[i];
      signature += std::to_string(token.symbol.value);
      signature += ':';
      signature += std::to_string(static_cast<std::int32_t>(token.anchor_kind));
      signature += ':';
      signature += std::to_string(token.symbol_text.size());
      signature += ':';
      signature += token.symbol_text;
      signature += std::to_string(token.anchor_kind_text.size());
      signature += ':';
      signature += token.anchor_kind_text;
      signature += ';';
    }
    return signature;
  }

  // Definitions of this graph are keyed N1, N2, ... without widening.
  void rename_key(StructuralNodeDefId id) { graph_.node_defs[id.value].key_text = "N" + std::to_string(id.value + 1); }

  // The key holds the parent definition, not the parent occurrence. Identical units under two
  // occurrences of one composition definition therefore share a definition, while the same tokens
  // under different parents do not.
  StructuralNodeDefId definition_for(const Region& region, StructuralNodeDefId parent_def, std::int32_t depth) {
    std::string key_text = region.label.empty() ? "atom" : region.label;
    auto key = std::make_tuple(parent_def.value, std::move(key_text), token_signature(region.begin, region.end));
    if (const auto found = definitions_.find(key); found != definitions_.end()) return found->second;
    StructuralNodeDefId id;
    if (region.label.empty()) {
      const StructuralProjectionToken& token = tokens_[region.begin];
      id = graph_.add_atom_def(std::string(token.symbol_text), std::string(token.anchor_kind_text), token.symbol, depth, 0,
                               "marked_structure_atom");
    } else {
      id = graph_.add_node_def(StructuralNodeKind::sequence, region.label, "model_rule", SymbolId{}, 0, depth, 0,
                               region.origin);
    }
    rename_key(id);
    definitions_.emplace(std::move(key), id);
    return id;
  }

  // Regions nest at most three deep below the root (composition, unit, atom).
  void place(const Region& region, StructuralNodeDefId parent_def, StructuralNodeOccurrenceId parent,
             std::uint32_t order, std::int32_t depth) {
    // Atoms stop here. A composition places its units with orders from 1. A childless unit places
    // each token as an atom one level deeper, ordered by its position within the unit.
    const StructuralNodeDefId def = definition_for(region, parent_def, depth);
    const StructuralNodeOccurrenceId occurrence =
        graph_.add_covered_occurrence(def, parent, order, static_cast<std::uint32_t>(region.begin),
                                      static_cast<std::uint32_t>(region.end), 0);
    if (region.label.empty()) return;
    if (!region.children.empty()) {
      std::uint32_t child_order = 1;
      for (const Region& child : region.children) place(child, def, occurrence, child_order++, depth + 1);
      return;
    }
    for (std::size_t i = region.begin; i < region.end; ++i) {
      place(token_region(i), def, occurrence, static_cast<std::uint32_t>(i - region.begin + 1), depth + 1);
    }
  }

  const std::vector<StructuralProjectionToken>& tokens_;
  const MarkedStructureRules& rules_;
  UnitLabeller labeller_;
  StructuralOccurrenceGraph graph_;
  std::map<std::tuple<std::uint32_t, std::string, std::string>, StructuralNodeDefId> definitions_;
};

}  // namespace

std::string classify_marked_unit(const std::vector<StructuralProjectionToken>& tokens, std::size_t begin,
                                 std::size_t end, const MarkedStructureRules& rules) {
  // A new labeller is built on each call, so the symbol index is rebuilt every time.
  return UnitLabeller(rules).label(tokens, begin, end);
}

StructuralOccurrenceGraph build_marked_structural_graph(const std::vector<StructuralProjectionToken>& tokens,
                                                        const MarkedStructureRules& rules) {
  // An empty stream skips the marker rules and their diagnostics and gets the flat graph with
  // folding at run length 2.
  if (tokens.empty()) return build_occurrence_graph_from_tokens(tokens, {true, 2});
  return MarkedGraphBuilder(tokens, rules).build();
}

}  // namespace quillmoth
