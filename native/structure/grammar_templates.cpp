/*
 * Turns grammar macros into flat templates of structural node definitions and lays those templates
 * over token spans as occurrences of a StructuralOccurrenceGraph. GrammarExpansionContext indexes
 * the snapshot's macros by symbol and memoises each symbol's expanded token length.
 * expand_grammar_macros uses those lengths to build a symbol's template once, adding its
 * definitions to the graph. match_grammar_template then walks the template for each span, checks
 * lengths and atom symbols, and adds covered occurrences. The length computation and both tree
 * walks use explicit stacks, so deep macro nesting costs no call depth.
 */
#include "structure/grammar_templates.hpp"

#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>

#include "structure/graph_from_tokens.hpp"

namespace quillmoth {

namespace {

// Lengths clamp at this value instead of wrapping, so a saturated length can never equal a real
// span end by overflow.
constexpr std::uint64_t kSaturatedLength = std::numeric_limits<std::uint64_t>::max();

// For example, with a = max - 1 and b = 5, max - b is smaller than a, so the result saturates.
std::uint64_t add_lengths(std::uint64_t a, std::uint64_t b) { return a > kSaturatedLength - b ? kSaturatedLength : a + b; }

std::uint64_t multiply_length(std::uint64_t length, std::uint64_t count) {
  // A count of 0 gives 0. A length of 2^63 with a count of 2 exceeds max / 2 (2^63 - 1), so it
  // saturates.
  if (count != 0 && length > kSaturatedLength / count) return kSaturatedLength;
  return length * count;
}

[[noreturn]] void fail(const char* message) { throw std::invalid_argument(message); }

// The one symbol an LP body repeats, when it is non-empty and repeats only one.
std::optional<SymbolId> single_repeated_symbol(const GrammarMacroDef& macro) {
  // An empty body repeats nothing, so it is not a run.
  if (macro.rhs.empty()) return std::nullopt;
  for (const SymbolId symbol : macro.rhs) {
    if (symbol != macro.rhs.front()) return std::nullopt;
  }
  return macro.rhs.front();
}

}  // namespace

// tokens and snapshot are held by reference, and macros_ holds pointers into snapshot.macro_defs.
// All of them must outlive the context unchanged.
GrammarExpansionContext::GrammarExpansionContext(const std::vector<StructuralProjectionToken>& tokens,
                                                 const GrammarSnapshot& snapshot)
    : tokens_(tokens), first_token_(tokens), snapshot_(snapshot) {
  macros_.reserve(snapshot.macro_defs->size());
  for (const GrammarMacroDef& macro : *snapshot.macro_defs) {
    if (!macro.symbol.valid()) fail("grammar macro has invalid symbol");
    // emplace leaves an existing entry in place and reports false, which is how a second
    // definition of the same symbol is caught.
    if (!macros_.emplace(macro.symbol, &macro).second) fail("duplicate grammar macro symbol");
  }
}

const GrammarMacroDef* GrammarExpansionContext::macro(SymbolId symbol) const {
  const auto found = macros_.find(symbol);
  return found == macros_.end() ? nullptr : found->second;
}

std::uint64_t GrammarExpansionContext::expanded_symbol_length(SymbolId symbol) {
  const GrammarMacroDef* top = macro(symbol);
  if (top == nullptr) return 1;
  // The memo is checked only after the terminal test, so terminals are never stored in lengths_.
  if (const auto known = lengths_.find(symbol); known != lengths_.end()) return known->second;

  // Depth-first over the bodies with an explicit stack; a macro met again
  // while it is still open reaches itself.
  struct Frame {
    const GrammarMacroDef* macro;
    std::size_t next = 0;
    std::uint64_t sum = 0;
  };
  // visiting holds exactly the macros whose frames are on the stack. Each frame's sum collects the
  // lengths of the body parts it has passed so far.
  std::vector<Frame> open{{top}};
  std::unordered_set<SymbolId> visiting{symbol};
  while (!open.empty()) {
    Frame& frame = open.back();
    if (frame.next == frame.macro->rhs.size()) {
      const std::uint64_t length = frame.sum;
      const SymbolId done = frame.macro->symbol;
      // When a body is exhausted, its length is stored and added to its parent's sum. For example,
      // with A → [x, B] and B → [y, z] over terminals, B closes with 2 and A then closes with 3.
      lengths_.emplace(done, length);
      visiting.erase(done);
      open.pop_back();
      if (!open.empty()) open.back().sum = add_lengths(open.back().sum, length);
      continue;
    }
    const SymbolId part = frame.macro->rhs[frame.next++];
    const GrammarMacroDef* inner = macro(part);
    if (inner == nullptr) {
      frame.sum = add_lengths(frame.sum, 1);
    } else if (const auto known = lengths_.find(part); known != lengths_.end()) {
      frame.sum = add_lengths(frame.sum, known->second);
    } else {
      // A macro that is already finished is found in lengths_ above. So a failed insert here means
      // the part is still open, which is a genuine cycle.
      if (!visiting.insert(part).second) fail("grammar macro expansion cycle");
      open.push_back({inner});
    }
  }
  // The top frame closes last and stores its own length, so this lookup cannot miss.
  return lengths_.at(symbol);
}

GrammarTemplate expand_grammar_macros(GrammarExpansionContext& context, StructuralOccurrenceGraph& graph,
                                      SymbolId symbol, std::int32_t depth, std::int32_t repeat_depth) {
  // Pre-order with an explicit stack, so definitions are added in the order
  // a depth-first walk of the body meets them. An item either expands a
  // symbol or, inside a semantic unit, makes the repeat over `run` copies of
  // one symbol.
  struct Item {
    SymbolId symbol;
    std::int32_t depth = 0;
    std::int32_t repeat_depth = 0;
    std::uint32_t slot = 0;  // where the new node's index goes in child_nodes
    std::uint64_t run = 0;   // 0: expand the symbol
  };
  // This sentinel marks the root, which has no entry in child_nodes to fill.
  constexpr std::uint32_t kRootSlot = std::numeric_limits<std::uint32_t>::max();

  GrammarTemplate result;
  std::vector<Item> pending{{symbol, depth, repeat_depth, kRootSlot, 0}};
  // This reserves count placeholder entries for a node's children. Each entry is filled when its
  // child is popped, with that child's index in nodes.
  const auto reserve_children = [&](GrammarTemplateNode& node, std::size_t count) {
    node.first_child = static_cast<std::uint32_t>(result.child_nodes.size());
    node.child_count = static_cast<std::uint32_t>(count);
    result.child_nodes.resize(result.child_nodes.size() + count);
  };

  while (!pending.empty()) {
    const Item item = pending.back();
    pending.pop_back();
    const auto index = static_cast<std::uint32_t>(result.nodes.size());
    // The index is taken before the push on the last line of the loop, so it is the position this
    // node will occupy.
    if (item.slot != kRootSlot) result.child_nodes[item.slot] = index;
    GrammarTemplateNode node;
    std::vector<Item> parts;  // the node's parts, in body order

    // A run item makes a repeat one level below the unit's depth, with its single body one level
    // further down. For example, 3 copies of a 2-token symbol give a node length of 6.
    if (item.run != 0) {
      const std::uint64_t body_length = context.expanded_symbol_length(item.symbol);
      node.definition = graph.add_node_def(StructuralNodeKind::repeat, repeat_label(item.run), "", SymbolId{},
                                           static_cast<std::uint32_t>(item.run), item.depth + 1,
                                           item.repeat_depth + 1, "grammar_state_semantic_unit_run");
      node.length = multiply_length(body_length, item.run);
      parts.push_back({item.symbol, item.depth + 2, item.repeat_depth + 1, 0, 0});
    } else if (const GrammarMacroDef* macro = context.macro(item.symbol); macro == nullptr) {
      node.definition = add_atom_def_for_symbol(graph, context.first_token(), item.symbol, item.depth,
                                                item.repeat_depth, "grammar_state_repeat_body_atom");
      node.symbol = item.symbol;
      node.length = 1;
    } else {
      node.length = context.expanded_symbol_length(item.symbol);
      // Only an LP macro is tested for a single repeated symbol. A semantic macro is handled first
      // anyway, and other levels fall through to the transparent case.
      const std::optional<SymbolId> repeated =
          macro->level == MacroLevel::LP ? single_repeated_symbol(*macro) : std::nullopt;
      if (macro->level == MacroLevel::semantic) {
        node.definition = graph.add_node_def(StructuralNodeKind::sequence,
                                             macro->name.empty() ? "SemanticUnit" : macro->name, "graph_unit",
                                             macro->symbol, 0, item.depth, item.repeat_depth,
                                             "grammar_state_semantic_unit");
        // Equal neighbours are grouped. For example, [a, a, b, a] gives a run item of 2 for a,
        // then single b, then single a. Singles go one level deeper, and runs keep the unit's
        // depth because the run item adds that level itself.
        for (std::size_t i = 0; i < macro->rhs.size();) {
          std::size_t j = i + 1;
          while (j < macro->rhs.size() && macro->rhs[j] == macro->rhs[i]) ++j;
          const std::uint64_t copies = j - i;
          if (copies == 1) {
            parts.push_back({macro->rhs[i], item.depth + 1, item.repeat_depth, 0, 0});
          } else {
            parts.push_back({macro->rhs[i], item.depth, item.repeat_depth, 0, copies});
          }
          i = j;
        }
      } else if (repeated) {
        // For example, an LP body [c, c, c, c] becomes a repeat of count 4 whose one body part is
        // c.
        node.definition = graph.add_node_def(StructuralNodeKind::repeat, repeat_label(macro->rhs.size()), "",
                                             SymbolId{}, static_cast<std::uint32_t>(macro->rhs.size()), item.depth,
                                             item.repeat_depth + 1, "grammar_state_repeat_body_macro_run");
        parts.push_back({*repeated, item.depth + 1, item.repeat_depth + 1, 0, 0});
      } else {
        // A transparent node keeps the default definition and passes its own depth to its parts,
        // because it adds no level to the graph.
        node.transparent = true;
        for (const SymbolId part : macro->rhs) parts.push_back({part, item.depth, item.repeat_depth, 0, 0});
      }
    }

    reserve_children(node, parts.size());
    // Parts are pushed in reverse, so they are popped in body order. This keeps nodes in pre-order
    // and makes each part's slot point back to it.
    for (std::size_t k = parts.size(); k-- > 0;) {
      parts[k].slot = node.first_child + static_cast<std::uint32_t>(k);
      pending.push_back(parts[k]);
    }
    result.nodes.push_back(node);
  }
  return result;
}

std::uint32_t match_grammar_template(StructuralOccurrenceGraph& graph, const GrammarExpansionContext& context,
                                     const GrammarTemplate& grammar_template, StructuralNodeOccurrenceId parent,
                                     std::uint32_t local_order, std::uint32_t begin, std::uint32_t end,
                                     std::uint32_t iteration) {
  const std::vector<StructuralProjectionToken>& tokens = context.tokens();
  // Each frame is laid in one of three ways. A transparent frame lays its parts under the caller's
  // parent, a sequence lays them under its own occurrence, and a repeat lays its one child
  // repeat_count times.
  enum class Lay { transparent, sequence, repeat };
  // A node whose parts are being laid: parts go below `parent` from
  // `cursor` on, numbered from `order`.
  struct Frame {
    const GrammarTemplateNode* node;
    Lay lay;
    StructuralNodeOccurrenceId parent;
    std::uint64_t cursor;
    std::uint64_t end;
    std::uint32_t order;
    std::uint32_t iteration;     // of the parts (a repeat counts its own)
    std::uint32_t next = 0;      // next part, or next iteration - 1 of a repeat
    std::uint32_t result = 0;    // the sibling order a laid node returns
    std::uint32_t repeat_count = 0;
  };
  std::vector<Frame> open;

  // Lays one node; returns the next sibling order when the node is done at
  // once, or nothing when it opened a frame for its parts.
  const auto enter = [&](const GrammarTemplateNode& node, StructuralNodeOccurrenceId under, std::uint32_t order,
                         std::uint64_t from, std::uint64_t to, std::uint32_t at_iteration) -> std::optional<std::uint32_t> {
    // Every node's span must match its template length exactly, so a grammar that disagrees with
    // the token span throws instead of laying partially.
    if (add_lengths(from, node.length) != to) fail("grammar template span length mismatch");
    if (node.transparent) {
      open.push_back({&node, Lay::transparent, under, from, to, order, at_iteration});
      return std::nullopt;
    }
    const StructuralNodeDef& def = graph.node_def(node.definition);
    const auto b = static_cast<std::uint32_t>(from);
    const auto e = static_cast<std::uint32_t>(to);
    if (def.kind == StructuralNodeKind::atom) {
      // The atom's start must be an existing token. Its length of 1 was already confirmed by the
      // span check above.
      if (from >= tokens.size()) fail("grammar template atom span is out of range");
      if (tokens[b].symbol != node.symbol) fail("grammar template atom does not match token");
      graph.add_covered_occurrence(node.definition, under, order, b, b + 1, at_iteration);
      return order + 1;
    }
    const std::uint32_t repeat_count = def.repeat_count;
    const bool repeat = def.kind == StructuralNodeKind::repeat;
    // A non-atom gets one occurrence over [b, e). Its parts are then numbered from 1 under that
    // occurrence, and result records order + 1 for the level above.
    const StructuralNodeOccurrenceId occurrence = graph.add_covered_occurrence(node.definition, under, order, b, e, at_iteration);
    if (repeat) {
      if (node.child_count != 1) fail("grammar repeat template must have one body");
      const std::uint64_t body = grammar_template.child(node, 0).length;
      // For example, a body of 2 with a count of 3 entered at 10 must end exactly at 16. A zero
      // body or a zero count is rejected because it could not advance the cursor.
      if (body == 0 || repeat_count == 0 || add_lengths(from, multiply_length(body, repeat_count)) != to) {
        fail("grammar repeat template length mismatch");
      }
    }
    open.push_back({&node, repeat ? Lay::repeat : Lay::sequence, occurrence, from, to, 1, at_iteration, 0, order + 1,
                    repeat_count});
    return std::nullopt;
  };

  std::optional<std::uint32_t> done = enter(grammar_template.root(), parent, local_order, begin, end, iteration);
  while (!done) {
    Frame& frame = open.back();
    const bool more = frame.lay == Lay::repeat ? frame.next < frame.repeat_count : frame.next < frame.node->child_count;
    if (more) {
      const GrammarTemplateNode& part = grammar_template.child(*frame.node, frame.lay == Lay::repeat ? 0 : frame.next);
      // Repeat iterations are numbered from 1. The parts of a sequence or transparent node inherit
      // the frame's own iteration.
      const std::uint32_t part_iteration = frame.lay == Lay::repeat ? frame.next + 1 : frame.iteration;
      const std::uint64_t from = frame.cursor;
      const std::uint64_t to = add_lengths(from, part.length);
      // The cursor and counter are advanced before enter, because enter may push onto open and
      // invalidate the frame reference.
      frame.next += 1;
      frame.cursor = to;
      // The part's frame may be pushed on top: `frame` is not used again here.
      if (const std::optional<std::uint32_t> order = enter(part, frame.parent, frame.order, from, to, part_iteration)) {
        // A part that finished at once pushed nothing, so the top is still this frame, and it
        // takes over the next sibling order.
        open.back().order = *order;
      }
      continue;
    }
    // A repeat skips this check, because its whole span was verified when it was entered.
    if (frame.lay != Lay::repeat && frame.cursor != frame.end) {
      fail(frame.lay == Lay::transparent ? "grammar transparent template did not consume span"
                                         : "grammar seq template did not consume span");
    }
    // A transparent node's parts were siblings at the outer level, so it hands back its running
    // order. A sequence or repeat hands back its own order + 1.
    const std::uint32_t next_order = frame.lay == Lay::transparent ? frame.order : frame.result;
    open.pop_back();
    if (open.empty()) {
      done = next_order;
    } else {
      open.back().order = next_order;
    }
  }
  return *done;
}

}  // namespace quillmoth
