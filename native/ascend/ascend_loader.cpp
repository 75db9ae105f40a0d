/*
 * Sends an Ascend input to a loader: a directory goes to the split-profile loader, a readable file
 * to the monolithic loader, and an empty or unreadable path throws std::invalid_argument.
 */
#include "ascend/ascend_loader.hpp"

#include <stdexcept>

#include "ascend/monolithic_loader.hpp"
#include "ascend/split_loader.hpp"
#include "model/file_checks.hpp"

namespace quillmoth {

NativeIr load_ascend_profile(const AscendLoadOptions& options) {
  if (options.db_path.empty()) throw std::invalid_argument("Ascend SQLite DB path is empty");
  if (is_directory_quietly(options.db_path)) return load_ascend_split_profile(options);
  if (!is_readable_file(options.db_path)) {
    throw std::invalid_argument("Ascend SQLite DB does not exist: " + options.db_path);
  }
  return ascend_sqlite_detail::load_monolithic_ascend_profile(options);
}

}  // namespace quillmoth
