#include "pipeline/semantic_tree_views.hpp"

#include <stdexcept>

namespace quillmoth {

void create_semantic_tree_views(sqlite3*) { throw std::invalid_argument("semantic tree views are not available yet"); }

}  // namespace quillmoth
