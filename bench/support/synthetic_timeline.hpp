#pragma once

// The queryable database timelines the export benchmarks write when no real
// one is named: the tables every export reads, filled by each benchmark's
// own script.

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmoth::bench {

// Creates a fresh timeline database at `path`: the metadata row naming the
// artifact and the empty tree-node and occurrence tables, then `script`
// with every `placeholder` (such as ":kernels") replaced by `count`, all in
// one transaction.
void write_synthetic_timeline(const std::string& path, std::string_view script, std::string_view placeholder,
                              std::uint64_t count);

}  // namespace quillmoth::bench
