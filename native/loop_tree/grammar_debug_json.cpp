/*
 * Renders a grammar engine's state and result as a pretty-printed JSON debug document tagged with
 * a fixed schema version. render_grammar_debug_json appends sections in a fixed order: algorithm,
 * state, engine, steps, diagnostics, macro definitions and, optionally, the final live sequence.
 * Each section ends with exactly the separator the next one expects, so reordering sections means
 * moving their separators too. MemberWriter places commas and indentation inside one object, and
 * append_symbol_ref prints a symbol as its id and readable name. write_grammar_debug_json streams
 * the rendered text.
 */
#include "loop_tree/grammar_debug_json.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "grammar/grammar_commit.hpp"
#include "grammar/grammar_producers.hpp"
#include "grammar/protected_sequence.hpp"
#include "model/json_text.hpp"

namespace quillmoth {

namespace {

// Appends members of one object: the first without a separator, each later
// one after `separator` (",\n" plus indentation, ", " or ",").
class MemberWriter {
 public:
  // The writer keeps a reference to `out` and views of both separators, so all three must outlive
  // it. Every caller here passes string literals.
  MemberWriter(std::string& out, std::string_view separator, std::string_view first_indent = "")
      : out_(out), separator_(separator), first_indent_(first_indent) {}

  std::string& key(std::string_view name) {
    // The first key gets first_indent (empty by default) instead of the separator.
    out_ += first_ ? first_indent_ : separator_;
    first_ = false;
    out_ += '"';
    out_ += name;
    out_ += "\":";
    // With the bare "," separator a member is written as "key":value. Any other separator adds a
    // blank after the colon, as in "id": 3.
    if (separator_ != ",") out_ += ' ';
    // Returning the buffer lets callers append any value, such as an array or nested object, right
    // after the key.
    return out_;
  }
  void number(std::string_view name, std::uint64_t value) { key(name) += std::to_string(value); }
  // This is used where the value can be negative, such as a macro's gain.
  void signed_number(std::string_view name, std::int64_t value) { key(name) += std::to_string(value); }
  void text(std::string_view name, std::string_view value) { append_json_string(key(name), value); }
  void boolean(std::string_view name, bool value) { key(name) += value ? "true" : "false"; }
  void null(std::string_view name) { key(name) += "null"; }

 private:
  std::string& out_;
  std::string_view separator_;
  std::string_view first_indent_;
  bool first_ = true;
};

// "[", one text a line indented six blanks, then four blanks and "]".
void append_string_array(std::string& out, const std::vector<std::string>& texts) {
  // The indentation fits an array that is a member of a second-level object. An empty vector
  // renders as "[\n    ]".
  out += "[\n";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    out += "      ";
    append_json_string(out, texts[i]);
    if (i + 1 < texts.size()) out += ',';
    out += '\n';
  }
  out += "    ]";
}

// "[" and one compact object per item, separated by a bare comma, then "]",
// all on one line.
template <class Item, class Members>
void append_compact_array(std::string& out, const std::vector<Item>& items, Members members) {
  // Each item gets a fresh writer, so every object starts without a leading comma.
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += ',';
    out += '{';
    MemberWriter writer(out, ",");
    members(writer, items[i]);
    out += '}';
  }
  out += ']';
}

// An invalid symbol prints "id": null. Its name then comes from grammar_debug_symbol_name.
void append_symbol_ref(std::string& out, const InternTable<SymbolId>& symbols, SymbolId symbol) {
  out += '{';
  MemberWriter ref(out, ", ");
  if (symbol.valid()) {
    ref.number("id", symbol.value);
  } else {
    ref.null("id");
  }
  ref.text("name", grammar_debug_symbol_name(symbols, symbol));
  out += '}';
}

void append_algorithm(std::string& out, const GrammarEngineConfig& config) {
  out += "  \"algorithm\": {\n";
  // The first member is indented four blanks, and each later one follows ",\n    ".
  MemberWriter algorithm(out, ",\n    ", "    ");
  algorithm.text("mode", grammar_profile_name(config.mode));
  algorithm.number("full_discovery_cap", config.full_discovery_cap);
  append_string_array(algorithm.key("producer_sequence"), config.producer_sequence);
  const MatchRules& rules = config.match_rules;
  // The ordered marker list and its semantics tag appear only when the rules define markers.
  if (!rules.ordered_markers.empty()) {
    algorithm.text("match_rules_semantics", "unmatched_marker_order_v1");
    append_compact_array(algorithm.key("ordered_markers"), rules.ordered_markers,
                         [](MemberWriter& marker, const OrderedMarkerRule& rule) {
                           marker.text("id", rule.id);
                           marker.text("before", rule.before);
                           marker.text("after", rule.after);
                         });
  }
  // This is always written as the constant 2; it is not read from the config.
  algorithm.number("pair_min_occurrences", 2);
  if (!rules.suffix_markers.empty()) {
    algorithm.text("suffix_marker_semantics", "expanded_suffix_v1");
    append_compact_array(algorithm.key("suffix_markers"), rules.suffix_markers,
                         [](MemberWriter& marker, const SuffixMarkerRule& rule) {
                           marker.text("id", rule.id);
                           marker.text("marker", rule.marker);
                         });
  }
  append_string_array(algorithm.key("known_deltas"), config.known_deltas);
  // The ",\n" closes the algorithm section because the state section follows.
  out += "\n  },\n";
}

void append_state(std::string& out, const GrammarState& state) {
  out += "  \"state\": {\n";
  MemberWriter members(out, ",\n    ", "    ");
  members.text("stage", grammar_stage_name(state.stage));
  members.number("generation", state.generation);
  members.number("live_node_count", state.live_node_count);
  members.number("target_nodes_per_chunk", state.target_nodes_per_chunk);
  members.number("worker_count", state.worker_count);
  members.number("chunk_count", state.chunks.size());
  // state.macro_defs, like state.config in render_grammar_debug_json, is dereferenced without a
  // check, so it must be set.
  members.number("macro_def_count", state.macro_defs->size());
  out += "\n  },\n";
}

void append_engine(std::string& out, const GrammarEngineResult& result, std::uint64_t max_rounds) {
  out += "  \"engine\": {\n";
  MemberWriter members(out, ",\n    ", "    ");
  members.text("stop_reason", grammar_stop_reason_name(result.stop_reason));
  // "ok" is derived from the stop reason, not stored in the result.
  members.boolean("ok", grammar_stop_reason_ok(result.stop_reason));
  members.number("max_rounds", max_rounds);
  members.number("step_count", result.steps.size());
  members.number("commit_diagnostic_count", result.commit_diagnostics.size());
  members.number("apply_diagnostic_count", result.apply_diagnostics.size());
  out += "\n  },\n";
}

void append_steps(std::string& out, const std::vector<GrammarStep>& steps) {
  out += "  \"steps\": [\n";
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const GrammarStep& step = steps[i];
    out += "    {\n";
    MemberWriter members(out, ",\n      ", "      ");
    // index is the step's position in result.steps.
    members.number("index", i);
    members.text("stage", grammar_stage_name(step.stage));
    members.text("producer", grammar_producer_name(step.producer));
    members.text("status", grammar_step_status_name(step.status));
    members.text("action", grammar_action_name(step.action));
    members.number("before_generation", step.before_generation);
    members.number("after_generation", step.after_generation);
    members.number("before_live_node_count", step.before_live_node_count);
    members.number("after_live_node_count", step.after_live_node_count);
    members.number("gain", step.gain);
    members.number("replace_count", step.replace_count);
    // Every step except the last is followed by a comma.
    out += "\n    }";
    if (i + 1 < steps.size()) out += ',';
    out += '\n';
  }
  out += "  ],\n";
}

void append_diagnostics(std::string& out, const GrammarEngineResult& result) {
  out += "  \"commit_diagnostics\": [\n";
  for (std::size_t i = 0; i < result.commit_diagnostics.size(); ++i) {
    const GrammarCommitDiagnostic& diagnostic = result.commit_diagnostics[i];
    out += "    {";
    MemberWriter members(out, ", ");
    members.number("index", i);
    members.text("code", grammar_apply_failure_name(diagnostic.code));
    members.number("occurrence_index", diagnostic.occurrence_index);
    // An invalid interval id prints as null.
    if (diagnostic.protected_interval_id.valid()) {
      members.number("protected_interval_id", diagnostic.protected_interval_id.value);
    } else {
      members.null("protected_interval_id");
    }
    members.text("boundary_violation", boundary_violation_name(diagnostic.boundary_violation));
    // The last diagnostic closes without a comma. An empty list prints "[\n  ]".
    out += i + 1 < result.commit_diagnostics.size() ? "},\n" : "}\n";
  }
  out += "  ],\n";
  out += "  \"apply_diagnostics\": [\n";
  for (std::size_t i = 0; i < result.apply_diagnostics.size(); ++i) {
    out += "    {";
    MemberWriter members(out, ", ");
    members.number("index", i);
    members.text("code", grammar_commit_failure_name(result.apply_diagnostics[i]));
    out += i + 1 < result.apply_diagnostics.size() ? "},\n" : "}\n";
  }
  out += "  ],\n";
}

void append_macro_defs(std::string& out, const InternTable<SymbolId>& symbols, const std::vector<GrammarMacroDef>& defs) {
  out += "  \"macro_defs\": [\n";
  for (std::size_t i = 0; i < defs.size(); ++i) {
    const GrammarMacroDef& def = defs[i];
    out += "    {\n";
    MemberWriter members(out, ",\n      ", "      ");
    members.number("macro_def_id", def.macro_def_id);
    append_symbol_ref(members.key("symbol"), symbols, def.symbol);
    members.text("level", macro_level_name(def.level));
    members.number("definition_len", def.definition_len);
    members.number("replace_count", def.replace_count);
    members.signed_number("gain", def.gain);
    members.number("first_pos", def.first_pos);
    // The right-hand side is written inline as an array of symbol refs joined by ", ".
    std::string& rhs = members.key("rhs");
    rhs += '[';
    for (std::size_t k = 0; k < def.rhs.size(); ++k) {
      if (k != 0) rhs += ", ";
      append_symbol_ref(rhs, symbols, def.rhs[k]);
    }
    rhs += ']';
    out += "\n    }";
    if (i + 1 < defs.size()) out += ',';
    out += '\n';
  }
  // No separator follows here. The optional final sequence supplies its own leading ",\n", and the
  // renderer then closes the document.
  out += "  ]";
}

// The live nodes in sequence order: chunks by (order, id), each along its
// live list. A list that leaves the node table or runs past its chunk's live
// count ends there, so a damaged state still renders.
std::vector<std::uint32_t> live_sequence(const GrammarState& state) {
  // Sorting pointers leaves the state's chunk order untouched.
  std::vector<const GrammarChunk*> chunks;
  chunks.reserve(state.chunks.size());
  for (const GrammarChunk& chunk : state.chunks) chunks.push_back(&chunk);
  // Chunks sort by order, then by id. For example, (order 1, id 5), (order 0, id 7) and (order 1,
  // id 2) are walked as 7, 2, 5.
  std::sort(chunks.begin(), chunks.end(), [](const GrammarChunk* a, const GrammarChunk* b) {
    return a->order != b->order ? a->order < b->order : a->chunk_id < b->chunk_id;
  });
  // When there are no links, only the node table bounds the walk. Otherwise the shorter of the two
  // bounds it.
  const std::size_t linked = state.links.empty() ? state.nodes.size() : std::min(state.nodes.size(), state.links.size());
  std::vector<std::uint32_t> sequence;
  sequence.reserve(state.live_node_count);
  for (const GrammarChunk* chunk : chunks) {
    std::uint64_t taken = 0;
    // The taken counter also ends a cyclic list after live_count nodes, so the walk cannot loop
    // forever.
    for (std::uint32_t id = chunk->head; id != kNoGrammarId && id < linked && taken < chunk->live_count;
         id = grammar_node_link(state, *chunk, id).next) {
      sequence.push_back(id);
      taken += 1;
    }
  }
  return sequence;
}

void append_final_sequence(std::string& out, const InternTable<SymbolId>& symbols, const GrammarState& state) {
  out += ",\n  \"final_sequence\": [\n";
  const std::vector<std::uint32_t> sequence = live_sequence(state);
  for (std::size_t i = 0; i < sequence.size(); ++i) {
    // Every id in the sequence is below `linked`, which is at most nodes.size(), so this index
    // stays in range.
    const GrammarNode& node = state.nodes[sequence[i]];
    out += "    {";
    MemberWriter members(out, ", ");
    members.number("index", i);
    members.number("node_id", sequence[i]);
    append_symbol_ref(members.key("symbol"), symbols, node.symbol);
    // kNoGrammarId marks a node with no macro definition and prints as null.
    if (node.macro_def_id == kNoGrammarId) {
      members.null("macro_def_id");
    } else {
      members.number("macro_def_id", node.macro_def_id);
    }
    members.number("source_begin", node.source_begin);
    members.number("source_end", node.source_end);
    out += i + 1 < sequence.size() ? "},\n" : "}\n";
  }
  out += "  ]";
}

}  // namespace

// Ids below the table size are interned names. Larger ones print as a macro placeholder, so with
// 10 interned symbols, id 12 renders as "<macro:12>".
std::string grammar_debug_symbol_name(const InternTable<SymbolId>& symbols, SymbolId symbol) {
  if (!symbol.valid()) return "<invalid>";
  if (symbol.value < symbols.size()) return symbols.at(symbol);
  return "<macro:" + std::to_string(symbol.value) + ">";
}

std::string render_grammar_debug_json(const InternTable<SymbolId>& symbols, const GrammarState& state,
                                      const GrammarEngineResult& result, const GrammarDebugOptions& options) {
  std::string out = "{\n  \"schema_version\": \"native_grammar_debug_v1\",\n";
  append_algorithm(out, *state.config);
  append_state(out, state);
  append_engine(out, result, options.max_rounds);
  append_steps(out, result.steps);
  append_diagnostics(out, result);
  append_macro_defs(out, symbols, *state.macro_defs);
  // The final sequence is added only on request. Without it the macro definitions close the
  // document.
  if (options.include_final_sequence) append_final_sequence(out, symbols, state);
  out += "\n}\n";
  return out;
}

std::ostream& write_grammar_debug_json(std::ostream& out, const InternTable<SymbolId>& symbols,
                                       const GrammarState& state, const GrammarEngineResult& result,
                                       const GrammarDebugOptions& options) {
  // The document is rendered into one string first, then written in a single insertion.
  return out << render_grammar_debug_json(symbols, state, result, options);
}

}  // namespace quillmoth
