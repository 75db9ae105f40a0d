/*
 * Copies each live node of a snapshot into parallel per-field columns at the same dense positions,
 * and maps node ids back to those positions. All columns share one index, so position i in any
 * column describes the same node.
 */
#include "grammar/grammar_dense_view.hpp"

#include <stdexcept>

namespace quillmoth {

GrammarDenseView build_grammar_dense_view(const GrammarSnapshot& snapshot) {
  GrammarDenseView view;
  view.generation = snapshot.generation;
  const std::size_t count = snapshot.nodes.size();
  view.node_ids.reserve(count);
  view.symbols.reserve(count);
  view.macro_def_ids.reserve(count);
  view.start_ns.reserve(count);
  view.end_ns.reserve(count);
  view.source_begins.reserve(count);
  view.source_ends.reserve(count);
  for (const SnapshotNode& node : snapshot.nodes) {
    view.node_ids.push_back(node.node_id);
    view.symbols.push_back(node.symbol);
    view.macro_def_ids.push_back(node.macro_def_id);
    view.start_ns.push_back(node.start_ns);
    view.end_ns.push_back(node.end_ns);
    view.source_begins.push_back(node.source_begin);
    view.source_ends.push_back(node.source_end);
  }
  // The id-to-position table is copied whole, so a node id indexes it directly.
  view.dense_index_of_node = snapshot.dense_index_of_node;
  return view;
}

std::uint64_t dense_view_index(const GrammarDenseView& view, std::uint32_t node_id) {
  // Rejects kNoGrammarId and ids past the table; a listed id whose entry is kNoPosition is
  // rejected next, as not live.
  if (node_id == kNoGrammarId || node_id >= view.dense_index_of_node.size()) {
    throw std::invalid_argument("grammar snapshot references invalid node id");
  }
  const std::uint64_t dense_index = view.dense_index_of_node[node_id];
  if (dense_index == kNoPosition) throw std::invalid_argument("grammar node is not live in dense view");
  return dense_index;
}

}  // namespace quillmoth
