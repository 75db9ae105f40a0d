/*
 * Computes the nanosecond figures that replay cost rows carry: task-time sums by work kind, the
 * busy union of member intervals, a body's envelope, quartile and median picks, and a
 * parts-per-million share. summarize_body_members and append_stream_summary build the figures for
 * a body and for a stream from resolved body members. Both use sum_by_kind for the sums and
 * busy_union_of, which hands the members' start and end times to interval_union_length.
 */
#include <algorithm>
#include <stdexcept>

#include "model/durations.hpp"
#include "replay/exact_replay_analysis.hpp"

namespace quillmoth {

namespace {

// Sums of non-negative nanosecond figures in 64 bits: a sum that would pass
// INT64_MAX stays there and is marked, so nothing is derived from it.
struct NsSum {
  std::int64_t value = 0;
  bool clipped = false;

  // __builtin_add_overflow writes the wrapped sum before reporting overflow, so the value is reset
  // to INT64_MAX; once clipped, any later positive add overflows again and the value stays there.
  void add(std::int64_t ns) {
    if (__builtin_add_overflow(value, ns, &value)) {
      value = INT64_MAX;
      clipped = true;
    }
  }
};

struct KindSums {
  NsSum task_sum;
  NsSum compute;
  NsSum communication;
  NsSum data_move;
  bool clipped() const { return task_sum.clipped || compute.clipped || communication.clipped || data_move.clipped; }
};

KindSums sum_by_kind(const std::vector<ResolvedBodyMember>& members) {
  KindSums sums;
  for (const ResolvedBodyMember& m : members) {
    const __int128 wide = duration_ns_wide(m.event->start_ns, m.event->end_ns);
    // A duration too wide for 64 bits marks the task sum clipped, even though the clamped duration
    // added below may not overflow it.
    if (wide > INT64_MAX) sums.task_sum.clipped = true;
    const std::int64_t duration = clipped_duration_ns(m.event->start_ns, m.event->end_ns);
    sums.task_sum.add(duration);
    // Each duration also goes into the sum for its member's work kind; only the three kinds named
    // here have a sum of their own.
    switch (m.member->work_kind) {
      case WorkKind::compute: sums.compute.add(duration); break;
      case WorkKind::communication: sums.communication.add(duration); break;
      case WorkKind::data_move: sums.data_move.add(duration); break;
    }
  }
  return sums;
}

// An empty list gives 0; otherwise the members' raw start and end times, not clipped durations, go
// to interval_union_length.
std::int64_t busy_union_of(const std::vector<ResolvedBodyMember>& members) {
  if (members.empty()) return 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> intervals;
  intervals.reserve(members.size());
  for (const ResolvedBodyMember& m : members) intervals.emplace_back(m.event->start_ns, m.event->end_ns);
  return interval_union_length(std::move(intervals));
}

}  // namespace

std::uint64_t scheduled_work_share_ppm(std::uint64_t numerator, std::uint64_t denominator) {
  if (numerator > denominator) {
    throw std::invalid_argument("scheduled-work share numerator exceeds its denominator");
  }
  // Equal figures, including both being zero, give a full share of 1000000 without dividing.
  if (numerator == denominator) return 1000000;
  // Long division of numerator * 1000000 by the denominator, one bit of
  // 1000000 at a time from the top, keeping the remainder below the
  // denominator so nothing overflows.
  constexpr std::uint64_t kScale = 1000000;
  std::uint64_t quotient = 0;
  std::uint64_t remainder = 0;
  // The loop keeps the remainder below the denominator, with quotient * denominator + remainder
  // equal to the numerator times the bits of 1000000 read so far. This yields floor(numerator *
  // 1000000 / denominator), so 1 of 3 gives 333333. Twenty bits suffice because 1000000 is below
  // 2^20.
  for (int bit = 19; bit >= 0; --bit) {
    quotient <<= 1;
    // Comparing with denominator - remainder tests 2 * remainder >= denominator without doubling
    // past 64 bits.
    if (remainder >= denominator - remainder) {
      remainder = remainder - (denominator - remainder);
      quotient += 1;
    } else {
      remainder <<= 1;
    }
    if ((kScale >> bit) & 1u) {
      // Tests remainder + numerator >= denominator without the sum overflowing; since both are
      // below the denominator, one subtraction brings the remainder back under it.
      if (remainder >= denominator - numerator) {
        remainder = remainder - (denominator - numerator);
        quotient += 1;
      } else {
        remainder += numerator;
      }
    }
  }
  return quotient;
}

std::int64_t interval_union_length(std::vector<std::pair<std::int64_t, std::int64_t>> intervals) {
  if (intervals.empty()) return 0;
  // After sorting by start, a piece starting after the current end begins a new run, and one
  // starting at or before it extends the run. For example, [0,10], [5,20] and [30,40] give 20 + 10
  // = 30.
  std::sort(intervals.begin(), intervals.end());
  // Disjoint pieces of the int64 range never add up past 2^64, so the wide
  // total is exact before it is held in 64 bits.
  __int128 total = 0;
  std::int64_t start = intervals.front().first;
  std::int64_t end = intervals.front().second;
  for (std::size_t i = 1; i < intervals.size(); ++i) {
    const auto [next_start, next_end] = intervals[i];
    if (next_start > end) {
      total += std::max<__int128>(0, duration_ns_wide(start, end));
      start = next_start;
      end = next_end;
    } else {
      end = std::max(end, next_end);
    }
  }
  return clamp_to_int64_ns(total + std::max<__int128>(0, duration_ns_wide(start, end)));
}

std::int64_t pick_quartile(std::vector<std::int64_t>& values, std::uint32_t quartile) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Sorts the caller's vector in place and picks the nearest rank. With five values, quartile 1
  // picks index (4 + 2) / 4 = 1 and quartile 3 picks index (12 + 2) / 4 = 3; an empty vector gives
  // 0.
  const std::size_t index = (std::size_t{quartile} * (values.size() - 1) + 2) / 4;
  return values[index];
}

// Sorts the caller's vector in place. An odd count returns the middle value; an even count returns
// the floored mean of the middle pair, so 3 and 4 give 3.
std::int64_t pick_median(std::vector<std::int64_t>& values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  if (n % 2 == 1) return values[n / 2];
  const std::int64_t a = values[n / 2 - 1];
  const std::int64_t b = values[n / 2];
  // floor((a + b) / 2) without overflow; durations are never negative.
  return a / 2 + b / 2 + ((a % 2) + (b % 2)) / 2;
}

BodySummary summarize_body_members(const std::vector<ResolvedBodyMember>& members) {
  BodySummary summary;
  if (members.empty()) return summary;
  const KindSums sums = sum_by_kind(members);
  summary.member_count = static_cast<std::uint32_t>(members.size());
  summary.task_sum_ns = sums.task_sum.value;
  summary.compute_ns = sums.compute.value;
  summary.communication_ns = sums.communication.value;
  summary.data_move_ns = sums.data_move.value;
  summary.sums_clipped = sums.clipped();
  summary.busy_union_ns = busy_union_of(members);
  // The envelope runs from the earliest start to the latest end over all members, so gaps between
  // members count here, while busy_union_ns leaves them out.
  std::int64_t first_start = members.front().event->start_ns;
  std::int64_t last_end = members.front().event->end_ns;
  for (const ResolvedBodyMember& m : members) {
    first_start = std::min(first_start, m.event->start_ns);
    last_end = std::max(last_end, m.event->end_ns);
  }
  summary.envelope_ns = clipped_duration_ns(first_start, last_end);
  return summary;
}

void append_stream_summary(const std::vector<ResolvedBodyMember>& stream_members,
                           std::vector<ReplayCostStream>& streams) {
  ReplayCostStream stream;
  // The stream id and lane come from the first member, and any member whose lane differs clears
  // lane_consistent; an empty list still appends a stream with member count 0.
  if (!stream_members.empty()) {
    stream.stream_id = stream_members.front().event->stream_id;
    stream.lane_ordinal = stream_members.front().member->lane_ordinal;
  }
  for (const ResolvedBodyMember& m : stream_members) {
    if (m.member->lane_ordinal != stream.lane_ordinal) stream.lane_consistent = false;
  }
  const KindSums sums = sum_by_kind(stream_members);
  stream.member_count = static_cast<std::uint32_t>(stream_members.size());
  stream.task_sum_ns = sums.task_sum.value;
  stream.busy_union_ns = busy_union_of(stream_members);
  stream.compute_ns = sums.compute.value;
  stream.communication_ns = sums.communication.value;
  stream.data_move_ns = sums.data_move.value;
  streams.push_back(stream);
}

}  // namespace quillmoth
