// Profiler databases: the input is a database image, written as one file
// and run as the program runs a profile for its loop tree: the probes pick
// the loader (Nsight Systems, Hygon or monolithic Ascend), the loader reads
// it, anchors are built under the default rules, and the loop-tree report is
// recovered and written into the scratch directory.
#include <cstddef>
#include <cstdint>
#include <string>

#include "support/fuzz_input_file.hpp"
#include "support/profile_run.hpp"

using namespace quillmoth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzzing::write_fuzz_input_file("profile.db", data, size);
  fuzzing::remove_sqlite_companions(path);
  fuzzing::run_profile_to_loop_tree(path);
  fuzzing::remove_sqlite_companions(path);
  return 0;
}
