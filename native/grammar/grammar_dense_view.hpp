#pragma once

#include <cstdint>
#include <vector>

#include "grammar/grammar_snapshot.hpp"

namespace quillmoth {

// The snapshot's live sequence as parallel columns, for scanning.
struct GrammarDenseView {
  std::uint64_t generation = 0;
  std::vector<std::uint32_t> node_ids;
  std::vector<SymbolId> symbols;
  std::vector<std::uint32_t> macro_def_ids;
  std::vector<std::int64_t> start_ns;
  std::vector<std::int64_t> end_ns;
  std::vector<std::uint64_t> source_begins;
  std::vector<std::uint64_t> source_ends;
  std::vector<std::uint64_t> dense_index_of_node;  // by node_id; kNoPosition: not live
};

GrammarDenseView build_grammar_dense_view(const GrammarSnapshot& snapshot);

// The dense index of a live node; std::invalid_argument for an unknown or
// dead node.
std::uint64_t dense_view_index(const GrammarDenseView& view, std::uint32_t node_id);

}  // namespace quillmoth
