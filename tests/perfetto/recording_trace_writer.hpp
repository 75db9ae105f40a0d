#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "perfetto/trace_writer.hpp"

namespace quillmoth::testing {

// Keeps every event a track writer hands over, in order, one line each:
//   "P pid name sort"            process metadata
//   "T pid tid name sort"        thread metadata
//   "X pid tid name [s,e) cat"   complete slice (its args kept beside)
//   "C pid tid name ts series=v" counter
class RecordingTraceWriter final : public RawTraceWriter {
 public:
  std::vector<std::string> events;
  std::vector<std::string> slice_args;  // one per "X" event, in order

  void write_process_metadata(int pid, std::string_view name, int sort_index) override {
    events.push_back("P " + std::to_string(pid) + " " + std::string(name) + " " + std::to_string(sort_index));
  }
  void write_thread_metadata(int pid, int tid, std::string_view name, int sort_index) override {
    events.push_back("T " + std::to_string(pid) + " " + std::to_string(tid) + " " + std::string(name) + " " +
                     std::to_string(sort_index));
  }
  void write_complete_slice(int pid, int tid, std::string_view name, std::int64_t start_ns, std::int64_t end_ns,
                            std::string_view category, std::string_view args_json) override {
    events.push_back("X " + std::to_string(pid) + " " + std::to_string(tid) + " " + std::string(name) + " [" +
                     std::to_string(start_ns) + "," + std::to_string(end_ns) + ") " + std::string(category));
    slice_args.emplace_back(args_json);
  }
  void write_counter(int pid, int tid, std::string_view name, std::int64_t ts_ns, std::string_view series,
                     double value) override {
    events.push_back("C " + std::to_string(pid) + " " + std::to_string(tid) + " " + std::string(name) + " " +
                     std::to_string(ts_ns) + " " + std::string(series) + "=" + std::to_string(value));
  }
};

}  // namespace quillmoth::testing
