#pragma once

#include <string_view>

#include "loop_tree/report_tree.hpp"

namespace quillmoth {

// Replaces the visual nodes, visual edges and loop nodes of the sidecar at
// `path` with `rows`, in list order, in one transaction, and creates the
// node cost views and quillmoth_v_tree_node when missing. It first ensures
// the event, anchor and auxiliary tables the views read. A failure leaves
// the three tables as they were.
void write_loop_viz_node_tables(std::string_view path, const LoopVizNodeRows& rows);

// Replaces the node-anchor and anchor primary-node rows in one transaction,
// re-creates the occurrence and membership views and creates the node cost
// views when missing. A failure leaves both tables and every view as they
// were.
void write_viz_node_anchor_tables(std::string_view path, const VizNodeAnchorRows& rows);

// Both writers above in one transaction: the five tables of the tree and
// all seven tree views.
void write_report_tree_tables(std::string_view path, const NativeReportTree& tree);

}  // namespace quillmoth
