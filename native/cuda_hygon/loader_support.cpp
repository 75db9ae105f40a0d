/*
 * Shared loader helpers: a path check that rejects an empty or unreadable database path with
 * std::invalid_argument before SQLite opens it, and a per-pass registry that adds each (device,
 * stream) pair to the profile once.
 */
#include "cuda_hygon/loader_support.hpp"

#include <stdexcept>

#include "model/file_checks.hpp"

namespace quillmoth::profile_loader_detail {

void require_readable_profile_path(const std::string& path, std::string_view loader_name) {
  if (path.empty()) throw std::invalid_argument(std::string(loader_name) + " SQLite DB path is empty");
  if (!is_readable_file(path)) {
    throw std::invalid_argument(std::string(loader_name) + " SQLite DB does not exist: " + path);
  }
}

void register_device_stream(NativeIr& profile, DeviceStreamMap& streams, SourceRefId source_ref,
                            std::uint32_t device_id, std::uint32_t stream_id) {
  // The map entry is inserted before the row is appended, so a later call for the same pair finds
  // it and returns; the source_ref of the first sighting is the one recorded.
  const auto [it, inserted] = streams.try_emplace({device_id, stream_id});
  if (!inserted) return;
  it->second = profile.streams.append(source_ref, device_id, static_cast<std::int64_t>(stream_id));
}

}  // namespace quillmoth::profile_loader_detail
