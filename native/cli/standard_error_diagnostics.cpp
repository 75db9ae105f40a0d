/*
 * Gives one process-wide diagnostics sink writing to std::cerr.
 */
#include "cli/standard_error_diagnostics.hpp"

#include <iostream>

namespace quillmoth {

DiagnosticsSink& standard_error_diagnostics() {
  // Built on the first call and shared by every caller afterwards.
  static StreamDiagnostics sink(std::cerr);
  return sink;
}

}  // namespace quillmoth
