#pragma once

#include <cstdint>
#include <string>

namespace quillmoth::bench {

// The physical floor of writing `bytes` to the disk at `path`: the
// milliseconds of writing them in 1 MiB blocks, one fdatasync and the close,
// started after a sync. The file is removed after. Throws std::runtime_error
// when a step fails.
double disk_write_floor_ms(const std::string& path, std::uint64_t bytes);

}  // namespace quillmoth::bench
