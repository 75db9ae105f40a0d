#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "perfetto/execution_tree_nodes.hpp"
#include "perfetto/tree_node_occurrences.hpp"

namespace quillmoth {

// One slice of the tree tracks: a published occurrence of a seq node, or
// one body (iteration) of an occurrence of a repeat node, whose occurrence
// then aggregates the members of that body.
struct TreeSliceWindow {
  const Node* node = nullptr;
  TreeNodeOccurrence occurrence;
  bool derived_repeat_body = false;
  std::int32_t body_ordinal = 0;  // 1 to repeat_count for a body; 0 otherwise
};

// The published windows of every node that is neither an atom nor a repeat,
// and the body windows of every repeat occurrence, sorted by database,
// device, tree depth, start and end. Bodies are told apart by the Position
// membership of the children's occurrences, else by their repeat contexts.
// Throws std::runtime_error "ambiguous repeat parent without HPO membership
// for <child key>", "incomplete repeat-body projection for <key> occurrence
// <idx>", "missing repeat body for <key>" or std::invalid_argument
// "invalid repeat body number for <child key>".
std::vector<TreeSliceWindow> derive_repeat_body_windows(const NodeMap& nodes, const OccurrenceMap& occurrences);

// The arguments object of a tree slice or of a timeline event.
std::string format_occurrence_slice_args(const TreeSliceWindow& window);
void append_occurrence_slice_args(std::string& out, const TreeSliceWindow& window);
// The same for a node's occurrence as it stands, without a window's copy.
void append_occurrence_slice_args(std::string& out, const Node& node, const TreeNodeOccurrence& occurrence,
                                  bool derived_repeat_body, std::int32_t body_ordinal);

}  // namespace quillmoth
