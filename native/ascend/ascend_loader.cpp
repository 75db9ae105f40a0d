#include "ascend/ascend_loader.hpp"

#include <filesystem>
#include <stdexcept>

#include "ascend/monolithic_loader.hpp"
#include "ascend/split_loader.hpp"

namespace quillmoth {

NativeIr load_ascend_profile(const AscendLoadOptions& options) {
  if (options.db_path.empty()) throw std::invalid_argument("Ascend SQLite DB path is empty");
  std::error_code ec;
  if (std::filesystem::is_directory(options.db_path, ec)) return load_ascend_split_profile(options);
  if (!ascend_sqlite_detail::is_readable_file(options.db_path)) {
    throw std::invalid_argument("Ascend SQLite DB does not exist: " + options.db_path);
  }
  return ascend_sqlite_detail::load_monolithic_ascend_profile(options);
}

}  // namespace quillmoth
