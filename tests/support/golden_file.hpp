#pragma once

#include <string>
#include <string_view>

namespace quillmoth::testing {

// The expected text kept in a golden file of the source tree ("tests/cli/
// golden/x.json"), to compare `actual` with. With QUILLMOTH_UPDATE_GOLDEN set
// the file is first rewritten with `actual`, after a deliberate change of the
// output.
std::string golden_text(std::string_view relative, std::string_view actual);

}  // namespace quillmoth::testing
