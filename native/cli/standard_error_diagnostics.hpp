#pragma once

#include "model/diagnostics.hpp"

namespace quillmoth {

// The program's warnings, timing lines and inventory lines, on standard error.
DiagnosticsSink& standard_error_diagnostics();

}  // namespace quillmoth
