// Split Ascend profiles: a folder of one device database and one host
// database, each from its part of the input, run to the loop tree as the
// program runs a profile folder. The input is a 4-byte little-endian length
// of the device image, the device image, then the host image (no host
// database when that part is empty).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "support/fuzz_input_file.hpp"
#include "support/profile_run.hpp"

using namespace quillmoth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::size_t device_size =
      std::min<std::size_t>(size - 4, data[0] | (data[1] << 8) | (data[2] << 16) | (std::size_t{data[3]} << 24));
  const std::uint8_t* device = data + 4;
  const std::uint8_t* host = device + device_size;
  const std::size_t host_size = size - 4 - device_size;

  const std::string root = fuzzing::fuzz_scratch_directory() + "/PROF";
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  std::filesystem::create_directories(root + "/device_0/sqlite");
  fuzzing::write_fuzz_input_file("PROF/device_0/sqlite/ascend_task.db", device, device_size);
  if (host_size > 0) {
    std::filesystem::create_directories(root + "/host/sqlite");
    fuzzing::write_fuzz_input_file("PROF/host/sqlite/runtime.db", host, host_size);
  }
  fuzzing::run_profile_to_loop_tree(root);
  std::filesystem::remove_all(root, ignored);
  return 0;
}
