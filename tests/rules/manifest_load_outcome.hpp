#pragma once

#include <stdexcept>
#include <string>

namespace quillmoth::testing {

// How a manifest load ended: no error, or the error's kind and message.
struct LoadOutcome {
  std::string error_type;  // "", "invalid_argument" or "out_of_range"
  std::string message;
};

template <class Load>
LoadOutcome load_outcome(Load load) {
  try {
    load();
  } catch (const std::invalid_argument& error) {
    return {"invalid_argument", error.what()};
  } catch (const std::out_of_range& error) {
    return {"out_of_range", error.what()};
  }
  return {};
}

// The expected outcome with "PATH" in its message replaced by the path.
inline LoadOutcome with_path(LoadOutcome expected, const std::string& path) {
  if (const auto at = expected.message.find("PATH"); at != std::string::npos) expected.message.replace(at, 4, path);
  return expected;
}

}  // namespace quillmoth::testing
