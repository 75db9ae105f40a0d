/*
 * Serialises Chrome trace events as JSON text into the output sink. Each public write opens an
 * event with start_event, appends its fields through the append_* helpers, and calls
 * sink_.appended() once the object is closed. Timestamps are written as microseconds with three
 * decimals, relative to time_origin_ns_, and are computed in 128 bits so that no difference of two
 * 64-bit values overflows. first_event_ is the only state carried across calls, and it decides
 * where the separating commas go.
 */
#include "perfetto/trace_writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "model/json_text.hpp"

namespace quillmoth {

void append_decimal(std::string& out, std::int64_t value) {
  // 24 bytes hold the 20 characters of the widest int64, sign included.
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

void append_json_quote(std::string& out, std::string_view text) {
  // Most names and ids are printable ASCII, which needs no escape and no
  // UTF-8 check.
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Control bytes, quotes, backslashes and any byte from 0x80 up (a possible multi-byte UTF-8
    // sequence) send the whole text down the escaping path.
    return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
  });
  if (!plain) {
    append_json_string(out, text);
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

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
  // Fixed notation with precision 3, so 2.5 becomes "2.500" and 1e-4 becomes "0.000".
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3);
  out.append(text, result.ptr);
}

std::string format_trace_number(double value) {
  std::string out;
  append_trace_number(out, value);
  return out;
}

void append_trace_microseconds(std::string& out, __int128 nanoseconds) {
  // The difference of two 64-bit timestamps is far inside 128 bits, so its
  // negation cannot overflow.
  if (nanoseconds < 0) out += '-';
  // The sign is written first and the magnitude is formatted unsigned, so -1500 writes "-" and
  // then "1.500".
  auto magnitude = static_cast<unsigned __int128>(nanoseconds < 0 ? -nanoseconds : nanoseconds);
  char digits[48];
  char* end = digits + sizeof digits;
  unsigned fraction = 0;
  if (magnitude <= std::numeric_limits<std::uint64_t>::max()) {
    // Nearly every offset and duration: 64-bit arithmetic, no 128-bit
    // division call per digit.
    const auto narrow = static_cast<std::uint64_t>(magnitude);
    // For example, 1234567 ns gives fraction 567 and integer part 1234, which prints as 1234.567.
    fraction = static_cast<unsigned>(narrow % 1000);
    out.append(digits, std::to_chars(digits, end, narrow / 1000).ptr);
  } else {
    fraction = static_cast<unsigned>(magnitude % 1000);
    magnitude /= 1000;
    // Digits fill the buffer from its end backwards; 48 bytes exceed the 39 digits of the largest
    // unsigned 128-bit value.
    char* at = end;
    do {
      *--at = static_cast<char>('0' + static_cast<int>(magnitude % 10));
      magnitude /= 10;
    } while (magnitude != 0);
    out.append(at, end);
  }
  // The fraction is always three zero-padded digits, so 5 ns past a whole microsecond prints
  // ".005".
  const char decimals[4] = {'.', static_cast<char>('0' + fraction / 100), static_cast<char>('0' + fraction / 10 % 10),
                            static_cast<char>('0' + fraction % 10)};
  out.append(decimals, sizeof decimals);
}

TraceWriter::TraceWriter(const std::string& path, std::int64_t time_origin_ns)
    : sink_(path), time_origin_ns_(time_origin_ns) {}

std::string& TraceWriter::start_event(char ph, int pid, int tid) {
  std::string& out = sink_.pending();
  // Every event after the first is preceded by a comma, so the events form a valid JSON array
  // body.
  if (!first_event_) out += ',';
  first_event_ = false;
  out += "{\"ph\":\"";
  out += ph;
  out += "\",\"pid\":";
  append_decimal(out, pid);
  out += ",\"tid\":";
  append_decimal(out, tid);
  return out;
}

void TraceWriter::write_metadata(int pid, int tid, std::string_view kind, std::string_view name, int sort_index) {
  std::string& out = start_event('M', pid, tid);
  out += ",\"name\":\"";
  out += kind;
  out += "_name\",\"args\":{\"name\":";
  append_json_quote(out, name);
  out += "}}";
  // The sort-index event gets its own comma and prefix; the returned reference is unused, and
  // appending continues through out. appended() runs once, after both events.
  start_event('M', pid, tid);
  out += ",\"name\":\"";
  out += kind;
  out += "_sort_index\",\"args\":{\"sort_index\":";
  append_decimal(out, sort_index);
  out += "}}";
  sink_.appended();
}

void TraceWriter::write_process_metadata(int pid, std::string_view name, int sort_index) {
  write_metadata(pid, 0, "process", name, sort_index);
}

void TraceWriter::write_thread_metadata(int pid, int tid, std::string_view name, int sort_index) {
  write_metadata(pid, tid, "thread", name, sort_index);
}

void TraceWriter::write_complete_slice(int pid, int tid, std::string_view name, std::int64_t start_ns,
                                       std::int64_t end_ns, std::string_view category, std::string_view args_json) {
  // Taken in 128 bits because end minus start of two int64 values can exceed the 64-bit range.
  const __int128 duration = static_cast<__int128>(end_ns) - start_ns;
  std::string& out = start_event('X', pid, tid);
  out += ",\"name\":";
  append_json_quote(out, name);
  out += ",\"cat\":";
  append_json_quote(out, category);
  out += ",\"ts\":";
  append_trace_microseconds(out, static_cast<__int128>(start_ns) - time_origin_ns_);
  out += ",\"dur\":";
  // A slice whose end precedes its start is written with zero duration rather than a negative one.
  append_trace_microseconds(out, duration < 0 ? 0 : duration);
  out += ",\"args\":";
  // The args text is inserted unescaped, so the caller must pass a complete JSON object.
  out += args_json;
  out += '}';
  sink_.appended();
}

void TraceWriter::write_counter(int pid, int tid, std::string_view name, std::int64_t ts_ns, std::string_view series,
                                double value) {
  std::string& out = start_event('C', pid, tid);
  out += ",\"name\":";
  append_json_quote(out, name);
  out += ",\"ts\":";
  append_trace_microseconds(out, static_cast<__int128>(ts_ns) - time_origin_ns_);
  out += ",\"args\":{";
  append_json_quote(out, series);
  out += ':';
  // A NaN or infinite value is written as null.
  append_trace_number(out, value);
  out += "}}";
  sink_.appended();
}

}  // namespace quillmoth
