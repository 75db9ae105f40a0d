#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillmoth {

// Creates the missing folders above an output file, so that its temporary
// can be made beside it. Throws std::runtime_error "failed to create output
// directory: <folder>: <reason>" followed by `advice` (empty, or what the
// user can do instead, starting with "; ") when a folder cannot be made.
void create_output_parent_directories(const std::filesystem::path& target, std::string_view advice = {});

// The steps of writing an output file, as a test's fault hook sees them.
enum class OutputFileStep : std::uint8_t { open, write, sync, close, rename };

// A new file beside an output, named "." + the output's name + a unique
// suffix and made with mode 0644, that takes the output's place whole when
// published. Until then the output is untouched; a file never published is
// removed when the object goes, with any journal SQLite left beside it, so a
// failed write leaves the previous output (or none).
//
// While the file exists it is listed for remove_outputs_on_stop_signals, so
// a run stopped by SIGINT or SIGTERM removes it too.
class OutputFileBeside {
 public:
  // Throws std::runtime_error "failed to open output path: <target>: <reason>"
  // when the file cannot be made.
  explicit OutputFileBeside(const std::filesystem::path& target);
  ~OutputFileBeside();
  OutputFileBeside(const OutputFileBeside&) = delete;
  OutputFileBeside& operator=(const OutputFileBeside&) = delete;

  const std::string& path() const { return path_; }

  // Appends all of `size` bytes through the open descriptor; false (errno
  // set) when a write fails or the descriptor is closed. One thread at a time.
  bool write(const void* data, std::size_t size);

  // Closes the descriptor, for a writer that opens the file by its path.
  void close();

  // Closes the descriptor for SQLite, which builds a database in the file by
  // its path, and marks the file bulk-loaded (mark_bulk_loaded_file) until
  // it is published or removed: publish then makes it durable in one sync.
  void close_for_database();

  // Flushes what was written to the disk (through the descriptor, or for a
  // file written by its path, through a descriptor opened for it), closes it
  // and renames the file over the target, so that the target never names a
  // file whose bytes a crash could still lose. Throws std::runtime_error
  // "<failure>: <reason>" when a step fails; the file is then removed.
  void publish(const std::string& failure);

 private:
  void forget_on_stop() noexcept;

  std::filesystem::path target_;
  std::string path_;
  // The file's name and its SQLite companions, each ending in NUL, with one
  // more NUL after the last: what a stopping signal unlinks.
  std::string stop_names_;
  int stop_slot_ = -1;
  int fd_ = -1;
  bool published_ = false;
  std::string bulk_loaded_;  // the absolute path marked bulk-loaded, or empty
};

// Makes SIGINT and SIGTERM remove every unpublished output file of the run
// (with its journal) and end the program with status 128 + the signal's
// number; published outputs and the previous files stay as they are. A
// signal the program was started with ignored stays ignored. SIGKILL cannot
// be caught: a file named "." + an output's name + six characters that a
// killed run left beside that output is no one's and may be deleted.
void remove_outputs_on_stop_signals();

namespace output_file_testing {

// Called before every step of every output file; a non-zero errno value
// fails that step as the system would. Null, the default, costs one atomic
// load per step. The hook may be called from the gzip thread.
using FaultHook = int (*)(OutputFileStep step);
void set_fault_hook(FaultHook hook);

}  // namespace output_file_testing

}  // namespace quillmoth
