#pragma once

#include <zlib.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillmoth {
class OutputFileBeside;
}

namespace quillmoth::perfetto_detail {

// Deflates a stream of buffers into one gzip member written to an output
// file, on a thread of its own, so that compression runs beside the
// export. The queue holds a few buffers: a writer that outruns zlib waits.
class GzipCompressor {
 public:
  // Starts the thread; the file stays the caller's and is written only by
  // the thread until finish. Throws std::runtime_error when zlib cannot be
  // set up.
  explicit GzipCompressor(OutputFileBeside& file);
  // Stops the thread without finishing the member.
  ~GzipCompressor();
  GzipCompressor(const GzipCompressor&) = delete;
  GzipCompressor& operator=(const GzipCompressor&) = delete;

  // Queues a full buffer and hands back an empty one to fill next; false
  // once compressing or writing has failed.
  bool push(std::string& buffer);

  // Compresses what is queued, ends the member and stops the thread; false
  // when any part failed.
  bool finish();

 private:
  void run();
  bool deflate_chunk(const std::string& chunk, int flush);

  OutputFileBeside& file_;
  z_stream stream_{};
  std::vector<unsigned char> out_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  std::vector<std::string> spare_;
  bool closing_ = false;
  bool abandoned_ = false;
  bool failed_ = false;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace quillmoth::perfetto_detail
