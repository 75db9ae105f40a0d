#pragma once

#include <string_view>
#include <vector>

#include "loop_tree/anchor_tree.hpp"

namespace quillmoth {

// The semantic tree writers. Each ensures the three semantic tree tables,
// then in one transaction replaces the rows of its own tables (every tree and
// database index) with the given lists, in list order, and creates the
// semantic tree views when missing. A failure leaves its tables as they were.

// quillmoth_semantic_tree only.
void write_semantic_tree_table(std::string_view path, const std::vector<SemanticTreeRow>& rows);

// quillmoth_semantic_node and quillmoth_semantic_edge (edges cleared first,
// nodes inserted first).
void write_semantic_node_tables(std::string_view path, const SemanticNodeRows& rows);

// All three tables in one transaction.
void write_semantic_tables(std::string_view path, const AnchorTree& tree);

}  // namespace quillmoth
