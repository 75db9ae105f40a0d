#pragma once

#include <cstdint>
#include <string>

#include "cli/profile_input_probe.hpp"
#include "cli/standard_error_diagnostics.hpp"
#include "model/native_ir.hpp"

namespace quillmoth {

// The loader kind of one input: "cuda_nsys_sqlite", "hygon_sqlite",
// "ascend_sqlite_split" or "ascend_sqlite_hot_path". Under "auto" the Nsight
// probe goes first, then the Hygon probe, else Ascend. An Ascend kind follows
// what the input is: a directory is a split profile, a file a monolithic
// database.
std::string resolve_source_kind(const std::string& requested_kind, const std::string& input);
// The same, with the probes asked of the input's one connection.
std::string resolve_source_kind(const std::string& requested_kind, const std::string& input,
                                ProfileInputProbe& probe);

// Loads the input with the loader of its (already resolved) kind; the
// loader's warnings and timing lines go to `diagnostics`. A `probe` lends
// the loader the connection its probes opened (and refuses a file whose
// schema cannot be read, as database_for_loader says).
NativeIr load_profile_of_kind(const std::string& resolved_kind, const std::string& input, std::uint64_t threads,
                              bool timings, DiagnosticsSink& diagnostics = standard_error_diagnostics(),
                              ProfileInputProbe* probe = nullptr);

}  // namespace quillmoth
