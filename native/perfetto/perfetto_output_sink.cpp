/*
 * Implements the buffered sink and the path checks made before an export. Writes gather in a
 * string of about one mebibyte. When it fills, the buffer goes either straight to the temporary
 * file or to the gzip compressor. finish drains what is left and then publishes the file.
 */
#include "perfetto/perfetto_output_sink.hpp"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "perfetto/gzip_compressor.hpp"

namespace quillmoth {

namespace fs = std::filesystem;

namespace {

// The output's parent folders must exist before the temporary file beside
// it can be made.
const fs::path& with_parent_folders(const fs::path& path) {
  // This runs in the member initializer, before file_ opens. Folders that already exist are left
  // alone, and a failure throws std::filesystem::error.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  return path;
}

bool same_output(const fs::path& output, const std::string& input) {
  std::error_code ec;
  // equivalent fails when either file is missing, for example an output not yet made. The check
  // then falls back to comparing weakly canonical paths, so an output that resolves to an input's
  // path still matches.
  if (fs::equivalent(output, input, ec)) return true;
  const fs::path a = fs::weakly_canonical(output, ec);
  if (ec) return false;
  const fs::path b = fs::weakly_canonical(input, ec);
  return !ec && a == b;
}

}  // namespace

bool is_gzip_output_path(std::string_view path) { return path.size() >= 3 && path.substr(path.size() - 3) == ".gz"; }

void check_perfetto_output_differs(const std::string& output, const std::vector<std::string>& inputs) {
  for (const std::string& input : inputs) {
    // Empty entries are skipped rather than compared.
    if (!input.empty() && same_output(output, input)) {
      throw std::invalid_argument("Perfetto output must differ from its inputs");
    }
  }
}

PerfettoOutputSink::PerfettoOutputSink(const std::string& path)
    : path_(path), file_(with_parent_folders(fs::path(path))) {
  buffer_.reserve(kBufferBytes);
  if (is_gzip_output_path(path)) compressor_ = std::make_unique<perfetto_detail::GzipCompressor>(file_);
}

PerfettoOutputSink::~PerfettoOutputSink() = default;

void PerfettoOutputSink::write(std::string_view text) {
  buffer_.append(text);
  appended();
}

void PerfettoOutputSink::hand_over() {
  if (!compressor_) {
    flush_plain();
    return;
  }
  if (!compressor_->push(buffer_)) throw std::runtime_error("failed to write gzip Perfetto output");
  buffer_.reserve(kBufferBytes);
}

void PerfettoOutputSink::flush_plain() {
  if (!file_.write(buffer_.data(), buffer_.size())) throw std::runtime_error("failed to write Perfetto output");
  buffer_.clear();
}

void PerfettoOutputSink::finish() {
  const bool gzip = compressor_ != nullptr;
  if (gzip) {
    // The && skips finish when the last push fails. The compressor is destroyed before any throw.
    const bool compressed = compressor_->push(buffer_) && compressor_->finish();
    compressor_.reset();
    if (!compressed) throw std::runtime_error("gzip failed while writing Perfetto output");
  } else {
    flush_plain();
  }
  // Publishing comes only after every byte has reached the file; the failure message follows the
  // mode.
  file_.publish(gzip ? "gzip failed while writing Perfetto output" : "failed to close Perfetto output");
}

}  // namespace quillmoth
