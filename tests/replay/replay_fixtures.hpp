#pragma once

#include <filesystem>
#include <string>

#include "support/fixtures.hpp"

namespace quillmoth::testing {

// aclgraph_two_graphs with its stream-info database where the loader finds
// it: run/p.db and run/host/sqlite/stream_info.db; returns the main database.
inline std::string lay_out_aclgraph_two_graphs(const TempDir& dir) {
  namespace fs = std::filesystem;
  const fs::path main = dir.path() / "run" / "p.db";
  const fs::path info = dir.path() / "run" / "host" / "sqlite" / "stream_info.db";
  fs::create_directories(info.parent_path());
  fs::rename(fixture_db(dir, "aclgraph_two_graphs"), main);
  fs::rename(fixture_db(dir, "aclgraph_two_graphs_stream_info"), info);
  return main.string();
}

}  // namespace quillmoth::testing
