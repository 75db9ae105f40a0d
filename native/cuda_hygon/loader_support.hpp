#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/native_ir.hpp"
#include "model/sqlite_reader.hpp"

namespace quillmoth::profile_loader_detail {

// The streams one loader pass has registered, by (device, stream), a Hygon
// queue counting as a stream.
using DeviceStreamMap = std::map<std::pair<std::uint32_t, std::uint32_t>, StreamId>;

// Appends a StreamRow the first time this pass meets (device, stream).
void register_device_stream(NativeIr& profile, DeviceStreamMap& streams, SourceRefId source_ref,
                            std::uint32_t device_id, std::uint32_t stream_id);

// Refuses an empty path ("<loader> SQLite DB path is empty") and one that
// cannot be read ("<loader> SQLite DB does not exist: <path>") with
// std::invalid_argument, before SQLite sees it.
void require_readable_profile_path(const std::string& path, std::string_view loader_name);

}  // namespace quillmoth::profile_loader_detail
