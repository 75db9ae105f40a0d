#pragma once

#include <cstddef>
#include <cstdint>

#include "model/hash_combine.hpp"

namespace quillmoth {

// A device and a full 64-bit profiler connection id: connection ids that
// differ anywhere, high bits included, are different keys. The sources
// write -1 for no connection.
struct DeviceConnectionKey {
  std::uint32_t device_id = 0;
  std::int64_t connection_id = -1;
  friend bool operator==(const DeviceConnectionKey&, const DeviceConnectionKey&) = default;
};

struct DeviceConnectionKeyHash {
  std::size_t operator()(const DeviceConnectionKey& key) const noexcept {
    return hash_fields(key.device_id, key.connection_id);
  }
};

}  // namespace quillmoth
