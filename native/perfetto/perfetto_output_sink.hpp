#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/output_file_beside.hpp"

namespace quillmoth {

namespace perfetto_detail {
class GzipCompressor;
}

// The byte sink of one Perfetto document. The bytes go to a temporary file
// beside the output, which `finish` renames over it; a sink that is never
// finished removes its file, so a failed export leaves the previous output
// (or none). An output name ending in ".gz" (that exact suffix) is written
// as one gzip member, deflated by zlib on a compressor thread that the
// writer feeds through a bounded queue of buffers.
class PerfettoOutputSink {
 public:
  // Creates the output's missing parent folders and the temporary file.
  // Throws "failed to open output path: <path>: <reason>" when the file
  // cannot be made.
  explicit PerfettoOutputSink(const std::string& path);
  ~PerfettoOutputSink();
  PerfettoOutputSink(const PerfettoOutputSink&) = delete;
  PerfettoOutputSink& operator=(const PerfettoOutputSink&) = delete;

  bool compressed() const { return compressor_ != nullptr; }

  // Appends the bytes. Throws "failed to write Perfetto output" or, when
  // compressing, "failed to write gzip Perfetto output".
  void write(std::string_view text);

  // The pending bytes, for a writer that builds its text in place; it calls
  // appended() after each addition. Throws as write does.
  std::string& pending() { return buffer_; }
  void appended() {
    if (buffer_.size() >= kBufferBytes) hand_over();
  }

  // Flushes, syncs, closes and publishes the document. Throws "failed to
  // close Perfetto output" or "gzip failed while writing Perfetto output"
  // (then ": " and the reason when the file's last steps fail).
  void finish();

 private:
  static constexpr std::size_t kBufferBytes = 1024 * 1024;

  void hand_over();
  void flush_plain();

  std::string path_;
  OutputFileBeside file_;
  std::string buffer_;
  std::unique_ptr<perfetto_detail::GzipCompressor> compressor_;
};

// Whether the output path names a gzip document.
bool is_gzip_output_path(std::string_view path);

// Refuses an output that is one of the export's inputs (the same file by
// std::filesystem::equivalent, or the same path before it exists), so that
// writing the timeline can never overwrite what it is read from. Throws
// std::invalid_argument "Perfetto output must differ from its inputs".
void check_perfetto_output_differs(const std::string& output, const std::vector<std::string>& inputs);

}  // namespace quillmoth
