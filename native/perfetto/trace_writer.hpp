#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "perfetto/perfetto_output_sink.hpp"

namespace quillmoth {

// The trace-event operations every Perfetto track writer calls. Timestamps
// are nanoseconds on the profile's clock; the document carries microseconds
// relative to the export's time origin.
class RawTraceWriter {
 public:
  virtual ~RawTraceWriter() = default;
  virtual void write_process_metadata(int pid, std::string_view name, int sort_index) = 0;
  virtual void write_thread_metadata(int pid, int tid, std::string_view name, int sort_index) = 0;
  // `args_json` is a JSON object text, copied as it is.
  virtual void write_complete_slice(int pid, int tid, std::string_view name, std::int64_t start_ns,
                                    std::int64_t end_ns, std::string_view category, std::string_view args_json) = 0;
  virtual void write_counter(int pid, int tid, std::string_view name, std::int64_t ts_ns, std::string_view series,
                             double value) = 0;
};

// Writes Chrome trace events into a Perfetto document, one object per event
// with a comma before every event but the first. The caller writes the
// document's framing through sink().
class TraceWriter final : public RawTraceWriter {
 public:
  TraceWriter(const std::string& path, std::int64_t time_origin_ns);

  PerfettoOutputSink& sink() { return sink_; }

  void write_process_metadata(int pid, std::string_view name, int sort_index) override;
  void write_thread_metadata(int pid, int tid, std::string_view name, int sort_index) override;
  void write_complete_slice(int pid, int tid, std::string_view name, std::int64_t start_ns, std::int64_t end_ns,
                            std::string_view category, std::string_view args_json) override;
  void write_counter(int pid, int tid, std::string_view name, std::int64_t ts_ns, std::string_view series,
                     double value) override;

 private:
  // The name and sort-index events of a process ("process") or a thread.
  void write_metadata(int pid, int tid, std::string_view kind, std::string_view name, int sort_index);
  // Starts an event in the sink's pending text: the comma before every
  // event but the first, then {"ph":"<ph>","pid":P,"tid":T.
  std::string& start_event(char ph, int pid, int tid);

  PerfettoOutputSink sink_;
  std::int64_t time_origin_ns_;
  bool first_event_ = true;
};

// The JSON string literal of a text, quotes included; bytes that are not
// well-formed UTF-8 become \ufffd, so the document stays valid UTF-8.
void append_json_quote(std::string& out, std::string_view text);
std::string json_quote(std::string_view text);

// Plain signed decimal, as the document writes every integer.
void append_decimal(std::string& out, std::int64_t value);

// Three decimals in the C locale ("%.3f"); a NaN or an infinity is null.
void append_trace_number(std::string& out, double value);
std::string format_trace_number(double value);

// Nanoseconds as microseconds with three decimals, exact for every
// difference of two 64-bit timestamps ("-1.500" for -1500).
void append_trace_microseconds(std::string& out, __int128 nanoseconds);

}  // namespace quillmoth
