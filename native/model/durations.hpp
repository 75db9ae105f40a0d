#pragma once

#include <cstdint>

namespace quillmoth {

// The nanoseconds from `start_ns` to `end_ns`, negative when the end comes
// first. Computed in 128 bits, so that any pair of times a profile holds
// (INT64_MIN to INT64_MAX included) gives its exact difference.
inline __int128 duration_ns_wide(std::int64_t start_ns, std::int64_t end_ns) {
  return static_cast<__int128>(end_ns) - start_ns;
}

// A wide nanosecond figure held in 64 bits: a value past either end of the
// range stays at that end.
inline std::int64_t clamp_to_int64_ns(__int128 ns) {
  if (ns > INT64_MAX) return INT64_MAX;
  if (ns < INT64_MIN) return INT64_MIN;
  return static_cast<std::int64_t>(ns);
}

// max(0, end - start) in nanoseconds: exact, and held at INT64_MAX when
// the span is longer than that.
inline std::int64_t clipped_duration_ns(std::int64_t start_ns, std::int64_t end_ns) {
  const __int128 duration = duration_ns_wide(start_ns, end_ns);
  return duration <= 0 ? 0 : clamp_to_int64_ns(duration);
}

// The same duration in microseconds, as the output tables store it. Equal to
// the 64-bit difference divided by 1000 whenever that difference fits.
inline double duration_us(std::int64_t start_ns, std::int64_t end_ns) {
  return static_cast<double>(duration_ns_wide(start_ns, end_ns)) / 1000.0;
}

}  // namespace quillmoth
