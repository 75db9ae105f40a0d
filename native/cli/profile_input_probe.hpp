#pragma once

#include <optional>
#include <string>

#include "model/sqlite_reader.hpp"

namespace quillmoth {

// One input of a run, opened once (on the first question) for everything
// the run asks of it: which loader reads it, why SQLite cannot read it, and
// the load itself. SQLite reads a schema that failed to load again for every
// later statement, and a damaged schema can take seconds to read (a schema
// tree whose pages all lead to the same child is walked once per path), so
// after the read at open failed no probe asks SQLite anything more.
class ProfileInputProbe {
 public:
  // Opens nothing yet; never throws.
  explicit ProfileInputProbe(std::string path);

  // The probes of the three loaders, each asked once; false for a path that
  // is no regular file SQLite opens and whose schema it reads.
  bool is_cuda_nsys_profile();
  bool is_hygon_profile();
  bool is_ascend_hot_path_profile();

  // Why SQLite cannot read the regular file, as sqlite_read_problem says;
  // empty when it reads, and for a path that is no regular file.
  std::string read_problem();

  // Why no loader takes the file: its read problem when SQLite cannot read
  // it, else "TASK is missing required column(s): " + the columns for an
  // Ascend database of another layout, else why an Nsight Systems export
  // holds no kernels (cuda_nsys_refusal_reason); empty when nothing more is
  // known.
  std::string refusal_reason();

  // The connection for the loader; null for a path that is no regular file
  // or that SQLite cannot open (the loader then opens it and refuses it in
  // its own words). A file whose schema SQLite cannot read throws
  // std::invalid_argument "input is not a supported Ascend/Hygon/CUDA
  // profile DB or directory: " + path + " (" + SQLite's reason + ")" here,
  // so that no loader reads that schema again.
  const sqlite_profile_detail::ReadOnlyDatabase* database_for_loader();

 private:
  // The open connection whose schema reads, or null.
  const sqlite_profile_detail::ReadOnlyDatabase* readable();
  void open();

  std::string path_;
  bool opened_ = false;
  std::optional<sqlite_profile_detail::ReadOnlyDatabase> db_;
  std::string open_error_;
  std::optional<bool> cuda_nsys_;
  std::optional<bool> hygon_;
  std::optional<bool> ascend_hot_path_;
};

// "input is not a supported Ascend/Hygon/CUDA profile DB or directory: " +
// path, then " (" + problem + ")" when there is one.
std::string unsupported_input_message(const std::string& path, const std::string& problem);

}  // namespace quillmoth
