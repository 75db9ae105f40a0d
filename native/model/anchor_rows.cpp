/*
 * Turns an anchor kind code into its structural kind word.
 */
#include "model/anchor_rows.hpp"

namespace quillmoth {

std::string_view flat_anchor_kind_text(FlatAnchorKind kind) {
  switch (kind) {
    case FlatAnchorKind::exec: return "exec";
    case FlatAnchorKind::graph_template: return "graph_template";
    case FlatAnchorKind::collective: return "collective";
    case FlatAnchorKind::graph_h: return "graph_h";
    case FlatAnchorKind::graph_l: return "graph_l";
    case FlatAnchorKind::graph_t: return "graph_t";
    // sync, unknown and any code outside the enumerators, such as 9, leave the switch and read as
    // "unknown".
    case FlatAnchorKind::unknown:
    case FlatAnchorKind::sync: break;
  }
  return "unknown";
}

}  // namespace quillmoth
