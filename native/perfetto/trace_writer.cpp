#include "perfetto/trace_writer.hpp"

#include <charconv>
#include <cmath>

#include "model/json_text.hpp"

namespace quillmoth {

namespace {

// {"ph":"<ph>","pid":P,"tid":T — the members every event starts with.
void start_event(std::string& event, char ph, int pid, int tid) {
  event = "{\"ph\":\"";
  event += ph;
  event += "\",\"pid\":";
  append_decimal(event, pid);
  event += ",\"tid\":";
  append_decimal(event, tid);
}

}  // namespace

void append_decimal(std::string& out, std::int64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

void append_json_quote(std::string& out, std::string_view text) { append_json_string(out, text); }

std::string json_quote(std::string_view text) {
  std::string out;
  append_json_quote(out, text);
  return out;
}

void append_trace_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The same text as "%.3f" in the C locale; the widest double has 309
  // integer digits.
  char text[512];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3);
  out.append(text, result.ptr);
}

std::string format_trace_number(double value) {
  std::string out;
  append_trace_number(out, value);
  return out;
}

void append_trace_microseconds(std::string& out, __int128 nanoseconds) {
  if (nanoseconds < 0) out += '-';
  unsigned __int128 magnitude =
      nanoseconds < 0 ? static_cast<unsigned __int128>(-(nanoseconds + 1)) + 1 : static_cast<unsigned __int128>(nanoseconds);
  const auto fraction = static_cast<unsigned>(magnitude % 1000);
  magnitude /= 1000;
  char digits[48];
  char* end = digits + sizeof digits;
  char* at = end;
  do {
    *--at = static_cast<char>('0' + static_cast<int>(magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  out.append(at, end);
  out += '.';
  out += static_cast<char>('0' + fraction / 100);
  out += static_cast<char>('0' + fraction / 10 % 10);
  out += static_cast<char>('0' + fraction % 10);
}

TraceWriter::TraceWriter(const std::string& path, std::int64_t time_origin_ns)
    : sink_(path), time_origin_ns_(time_origin_ns) {
  event_.reserve(1024);
}

void TraceWriter::emit() {
  if (!first_event_) sink_.write(",");
  first_event_ = false;
  sink_.write(event_);
}

void TraceWriter::write_metadata(int pid, int tid, std::string_view kind, std::string_view name, int sort_index) {
  start_event(event_, 'M', pid, tid);
  event_ += ",\"name\":\"";
  event_ += kind;
  event_ += "_name\",\"args\":{\"name\":";
  append_json_quote(event_, name);
  event_ += "}}";
  emit();
  start_event(event_, 'M', pid, tid);
  event_ += ",\"name\":\"";
  event_ += kind;
  event_ += "_sort_index\",\"args\":{\"sort_index\":";
  append_decimal(event_, sort_index);
  event_ += "}}";
  emit();
}

void TraceWriter::write_process_metadata(int pid, std::string_view name, int sort_index) {
  write_metadata(pid, 0, "process", name, sort_index);
}

void TraceWriter::write_thread_metadata(int pid, int tid, std::string_view name, int sort_index) {
  write_metadata(pid, tid, "thread", name, sort_index);
}

void TraceWriter::write_complete_slice(int pid, int tid, std::string_view name, std::int64_t start_ns,
                                       std::int64_t end_ns, std::string_view category, std::string_view args_json) {
  const __int128 duration = static_cast<__int128>(end_ns) - start_ns;
  start_event(event_, 'X', pid, tid);
  event_ += ",\"name\":";
  append_json_quote(event_, name);
  event_ += ",\"cat\":";
  append_json_quote(event_, category);
  event_ += ",\"ts\":";
  append_trace_microseconds(event_, static_cast<__int128>(start_ns) - time_origin_ns_);
  event_ += ",\"dur\":";
  append_trace_microseconds(event_, duration < 0 ? 0 : duration);
  event_ += ",\"args\":";
  event_ += args_json;
  event_ += '}';
  emit();
}

void TraceWriter::write_counter(int pid, int tid, std::string_view name, std::int64_t ts_ns, std::string_view series,
                                double value) {
  start_event(event_, 'C', pid, tid);
  event_ += ",\"name\":";
  append_json_quote(event_, name);
  event_ += ",\"ts\":";
  append_trace_microseconds(event_, static_cast<__int128>(ts_ns) - time_origin_ns_);
  event_ += ",\"args\":{";
  append_json_quote(event_, series);
  event_ += ':';
  append_trace_number(event_, value);
  event_ += "}}";
  emit();
}

}  // namespace quillmoth
