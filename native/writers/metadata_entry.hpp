#pragma once

#include <string>

namespace quillmoth {

// One row of quillmoth_metadata: a key and its value, both texts.
struct MetadataEntry {
  std::string key;
  std::string value;
};

}  // namespace quillmoth
