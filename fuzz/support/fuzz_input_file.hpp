#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillmoth::fuzzing {

// The readers under test take file paths. Each fuzz input is written to a
// file in one private directory of the process (under TMPDIR when it is
// set, else /dev/shm when it exists, else /tmp), created on first use and
// removed with everything in it when the process exits normally.
const std::string& fuzz_scratch_directory();

// Writes the bytes to NAME inside the scratch directory, replacing what the
// previous input left there, and returns the file's path.
std::string write_fuzz_input_file(std::string_view name, const std::uint8_t* data, std::size_t size);

// The input's bytes as text.
inline std::string_view fuzz_input_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Runs `body`, taking the refusals that end a run with "error: " as
// ordinary outcomes: std::invalid_argument (bad input), std::runtime_error
// (SQLite and file failures) and the std::out_of_range of the standard
// number conversions ("stol", "stoull", ...) that the readers let through
// for numbers beyond 64 bits. Any other exception, an out-of-range id
// included, escapes and is reported by libFuzzer.
template <typename Body>
void run_reader(Body&& body) {
  try {
    body();
  } catch (const std::invalid_argument&) {
  } catch (const std::runtime_error&) {
  } catch (const std::out_of_range& error) {
    if (std::string_view(error.what()).substr(0, 3) != "sto") throw;
  }
}

}  // namespace quillmoth::fuzzing
