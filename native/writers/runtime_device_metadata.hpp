#pragma once

#include <vector>

#include "relations/runtime_device_rows.hpp"
#include "writers/metadata_writer.hpp"

namespace quillmoth {

// The metadata entries that describe a profile's runtime-device rows, in
// order: the row counts of device work, relations, anchor relations and
// anchor host intervals, then the fixed entries that say host activity
// inside the intervals is answered at query time and never stored.
std::vector<MetadataEntry> runtime_device_metadata_entries(const RuntimeDeviceRows& rows);

}  // namespace quillmoth
