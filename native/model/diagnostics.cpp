/*
 * Formats the warning, timing and inventory lines of a diagnostics sink and passes each finished
 * line to the sink's write_line. The key table is built once from the QUILLMOTH_TIMING_KEYS list,
 * so a key's enumerator value is its index in the table. Each timing method looks its key up there
 * and checks that the key was declared with the value kind being written, throwing
 * std::logic_error if not. Stream sinks escape and terminate each line, collecting sinks store it,
 * and the single shared discarded sink drops it.
 */
#include "model/diagnostics.hpp"

#include <charconv>
#include <ostream>
#include <stdexcept>
#include <system_error>

#include "model/printable_text.hpp"

namespace quillmoth {

namespace {

const TimingKeyInfo& key_info(TimingKey key) {
  const std::vector<TimingKeyInfo>& keys = timing_keys();
  const auto index = static_cast<std::size_t>(key);
  // An enumerator cast from a value outside the declared list fails loudly here, whereas
  // timing_key_name falls back to a placeholder word.
  if (index >= keys.size()) throw std::logic_error("timing key is not declared");
  return keys[index];
}

std::string timing_prefix(TimingKey key, TimingValue value) {
  const TimingKeyInfo& info = key_info(key);
  if (info.value != value) {
    throw std::logic_error("timing key " + std::string(info.name) + " used with another value kind");
  }
  return "timing " + std::string(info.name) + "=";
}

}  // namespace

const std::vector<TimingKeyInfo>& timing_keys() {
  static const std::vector<TimingKeyInfo> keys = {
#define QUILLMOTH_TIMING_KEY_INFO(key, value) {TimingKey::key, #key, TimingValue::value},
      QUILLMOTH_TIMING_KEYS(QUILLMOTH_TIMING_KEY_INFO)
#undef QUILLMOTH_TIMING_KEY_INFO
  };
  return keys;
}

std::string_view timing_key_name(TimingKey key) {
  const std::vector<TimingKeyInfo>& keys = timing_keys();
  const auto index = static_cast<std::size_t>(key);
  return index < keys.size() ? keys[index].name : std::string_view("unknown_timing_key");
}

std::string format_milliseconds(double milliseconds) {
  // Shortest fixed form that reads back as the same double: a nanosecond
  // count divided by 1e6 prints with at most six decimals.
  char buffer[400];
  const std::to_chars_result written =
      std::to_chars(buffer, buffer + sizeof buffer, milliseconds, std::chars_format::fixed);
  if (written.ec != std::errc()) throw std::logic_error("milliseconds do not fit their buffer");
  return std::string(buffer, written.ptr);
}

void DiagnosticsSink::warning(std::string_view text) { write_line("warning: " + std::string(text)); }

void DiagnosticsSink::timing(TimingKey key, double milliseconds) {
  write_line(timing_prefix(key, TimingValue::milliseconds) + format_milliseconds(milliseconds));
}

void DiagnosticsSink::timing_count(TimingKey key, std::uint64_t count) {
  write_line(timing_prefix(key, TimingValue::count) + std::to_string(count));
}

void DiagnosticsSink::timing_text(TimingKey key, std::string_view text) {
  write_line(timing_prefix(key, TimingValue::text) + std::string(text));
}

void DiagnosticsSink::device_timing(TimingKey key, std::uint32_t device, double milliseconds) {
  write_line(timing_prefix(key, TimingValue::device_milliseconds) + std::to_string(device) + ' ' +
             format_milliseconds(milliseconds));
}

void DiagnosticsSink::inventory(std::string_view line) { write_line(line); }

void StreamDiagnostics::write_line(std::string_view line) {
  // The line is escaped before the line feed is appended, so the terminator itself is not escaped,
  // and the whole line goes out in one insertion.
  std::string whole = escape_control_bytes(line);
  whole += '\n';
  out_ << whole;
}

std::string CollectedDiagnostics::text() const {
  std::string joined;
  for (const std::string& line : lines_) {
    joined += line;
    joined += '\n';
  }
  return joined;
}

void CollectedDiagnostics::write_line(std::string_view line) { lines_.emplace_back(line); }

DiagnosticsSink& discarded_diagnostics() {
  class Discarded final : public DiagnosticsSink {
    void write_line(std::string_view) override {}
  };
  static Discarded sink;
  return sink;
}

}  // namespace quillmoth
