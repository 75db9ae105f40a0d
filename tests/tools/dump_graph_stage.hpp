#pragma once

#include <string>
#include <string_view>

#include "model/native_ir.hpp"

namespace quillmoth::tools {

// The graph stage of profile_dump --sidecar: builds the graph replay and the
// exact graph rows of the profile (database index 0) and rewrites their two
// table families in `out` with the pipeline's writers, each whole in one
// transaction with its views. Both builders run
// before anything is written, so a profile either rejects ("exact graph
// SQL: ..." and the like) leaves every graph table as it was.
void write_graph_stage_tables(const std::string& out, const NativeIr& profile, std::string_view source_kind);

}  // namespace quillmoth::tools
