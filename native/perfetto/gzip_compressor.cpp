/*
 * Runs zlib deflate on a worker thread fed through a bounded queue. push moves a filled buffer
 * into the queue, waiting while kQueuedBuffers are queued, and hands back a recycled buffer from
 * spare_. run pops buffers, deflates each with Z_NO_FLUSH and writes the output to the file.
 * finish sets closing_, so run drains the queue and then ends the gzip member with Z_FINISH.
 * mutex_ guards the queue and every flag, and changed_ is notified after each change; failed_
 * makes later pushes return false.
 */
#include "perfetto/gzip_compressor.hpp"

#include <stdexcept>

#include "model/output_file_beside.hpp"

namespace quillmoth::perfetto_detail {

namespace {

// Caps both the queue and the pool of spare buffers.
constexpr std::size_t kQueuedBuffers = 4;
constexpr std::size_t kDeflateOutput = 256 * 1024;
// 15 window bits, plus 16 for a gzip header and trailer instead of zlib's.
constexpr int kGzipWindowBits = 15 + 16;

}  // namespace

GzipCompressor::GzipCompressor(OutputFileBeside& file) : file_(file), out_(kDeflateOutput) {
  if (deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("failed to start gzip compression");
  }
  try {
    thread_ = std::thread([this] { run(); });
  } catch (...) {
    // A constructor that throws runs no destructor, so the zlib state must be released here.
    deflateEnd(&stream_);
    throw;
  }
}

GzipCompressor::~GzipCompressor() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // abandoned_ makes run return at its next wake-up, leaving the gzip member unfinished.
    abandoned_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  deflateEnd(&stream_);
}

bool GzipCompressor::push(std::string& buffer) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return failed_ || queue_.size() < kQueuedBuffers; });
  if (failed_) return false;
  queue_.push_back(std::move(buffer));
  if (spare_.empty()) {
    buffer = std::string();
  } else {
    buffer = std::move(spare_.back());
    spare_.pop_back();
  }
  // clear keeps a recycled buffer's capacity for the next fill.
  buffer.clear();
  lock.unlock();
  changed_.notify_all();
  return true;
}

bool GzipCompressor::finish() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  const std::lock_guard<std::mutex> lock(mutex_);
  return !failed_ && done_;
}

void GzipCompressor::run() {
  for (;;) {
    std::string chunk;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return abandoned_ || closing_ || !queue_.empty(); });
      if (abandoned_) return;
      if (queue_.empty()) break;  // closing, everything compressed
      chunk = std::move(queue_.front());
      queue_.pop_front();
    }
    // Wakes a pusher that was waiting for room in the queue.
    changed_.notify_all();
    const bool ok = deflate_chunk(chunk, Z_NO_FLUSH);
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!ok) {
      failed_ = true;
      changed_.notify_all();
      return;
    }
    if (spare_.size() < kQueuedBuffers) spare_.push_back(std::move(chunk));
  }
  // An empty input with Z_FINISH flushes what deflate still holds and writes the gzip trailer.
  const bool ok = deflate_chunk(std::string(), Z_FINISH);
  const std::lock_guard<std::mutex> lock(mutex_);
  failed_ = failed_ || !ok;
  done_ = ok;
}

bool GzipCompressor::deflate_chunk(const std::string& chunk, int flush) {
  stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
  stream_.avail_in = static_cast<uInt>(chunk.size());
  // Each pass drains up to out_.size() bytes to the file. With Z_NO_FLUSH, the loop ends once
  // input is consumed and the last output left room; with Z_FINISH, it ends only at Z_STREAM_END.
  for (;;) {
    stream_.next_out = out_.data();
    stream_.avail_out = static_cast<uInt>(out_.size());
    const int rc = deflate(&stream_, flush);
    if (rc == Z_STREAM_ERROR) return false;
    if (!file_.write(out_.data(), out_.size() - stream_.avail_out)) return false;
    if (flush == Z_FINISH) {
      if (rc == Z_STREAM_END) return true;
      continue;
    }
    if (stream_.avail_in == 0 && stream_.avail_out != 0) return true;
  }
}

}  // namespace quillmoth::perfetto_detail
