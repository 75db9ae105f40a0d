#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quillmoth::testing {

// The expected text kept in a golden file, to compare `actual` with. With
// QUILLMOTH_UPDATE_GOLDEN set the file is first rewritten with `actual`,
// after a deliberate change of the output.
std::string golden_text(const std::filesystem::path& path, std::string_view actual);

}  // namespace quillmoth::testing
