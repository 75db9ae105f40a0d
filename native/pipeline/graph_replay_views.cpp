#include "pipeline/graph_replay_views.hpp"

#include <stdexcept>

namespace quillmoth {

void create_graph_replay_views(sqlite3*) { throw std::invalid_argument("graph replay views are not available yet"); }
void create_graph_body_member_view(sqlite3*) {
  throw std::invalid_argument("graph body member view is not available yet");
}
void create_replay_cost_member_view(sqlite3*) {
  throw std::invalid_argument("replay cost member view is not available yet");
}
void create_symbol_normalization_views(sqlite3*) {
  throw std::invalid_argument("symbol normalization views are not available yet");
}

}  // namespace quillmoth
