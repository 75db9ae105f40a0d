#include <algorithm>
#include <stdexcept>

#include "replay/exact_replay_analysis.hpp"

namespace quillmoth {

namespace {

std::int64_t clipped_duration(const TraceEventRow& event) { return std::max<std::int64_t>(0, event.end_ns - event.start_ns); }

struct KindSums {
  std::int64_t task_sum_ns = 0;
  std::int64_t compute_ns = 0;
  std::int64_t communication_ns = 0;
  std::int64_t data_move_ns = 0;
};

KindSums sum_by_kind(const std::vector<ResolvedBodyMember>& members) {
  KindSums sums;
  for (const ResolvedBodyMember& m : members) {
    const std::int64_t duration = clipped_duration(*m.event);
    sums.task_sum_ns += duration;
    switch (m.member->work_kind) {
      case WorkKind::compute: sums.compute_ns += duration; break;
      case WorkKind::communication: sums.communication_ns += duration; break;
      case WorkKind::data_move: sums.data_move_ns += duration; break;
    }
  }
  return sums;
}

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
  if (numerator == denominator) return 1000000;
  // Long division of numerator * 1000000 by the denominator, one bit of
  // 1000000 at a time from the top, keeping the remainder below the
  // denominator so nothing overflows.
  constexpr std::uint64_t kScale = 1000000;
  std::uint64_t quotient = 0;
  std::uint64_t remainder = 0;
  for (int bit = 19; bit >= 0; --bit) {
    quotient <<= 1;
    if (remainder >= denominator - remainder) {
      remainder = remainder - (denominator - remainder);
      quotient += 1;
    } else {
      remainder <<= 1;
    }
    if ((kScale >> bit) & 1u) {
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
  std::sort(intervals.begin(), intervals.end());
  std::int64_t total = 0;
  std::int64_t start = intervals.front().first;
  std::int64_t end = intervals.front().second;
  for (std::size_t i = 1; i < intervals.size(); ++i) {
    const auto [next_start, next_end] = intervals[i];
    if (next_start > end) {
      total += std::max<std::int64_t>(0, end - start);
      start = next_start;
      end = next_end;
    } else {
      end = std::max(end, next_end);
    }
  }
  return total + std::max<std::int64_t>(0, end - start);
}

std::int64_t pick_quartile(std::vector<std::int64_t>& values, std::uint32_t quartile) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t index = (std::size_t{quartile} * (values.size() - 1) + 2) / 4;
  return values[index];
}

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
  summary.task_sum_ns = sums.task_sum_ns;
  summary.compute_ns = sums.compute_ns;
  summary.communication_ns = sums.communication_ns;
  summary.data_move_ns = sums.data_move_ns;
  summary.busy_union_ns = busy_union_of(members);
  std::int64_t first_start = members.front().event->start_ns;
  std::int64_t last_end = members.front().event->end_ns;
  for (const ResolvedBodyMember& m : members) {
    first_start = std::min(first_start, m.event->start_ns);
    last_end = std::max(last_end, m.event->end_ns);
  }
  summary.envelope_ns = std::max<std::int64_t>(0, last_end - first_start);
  return summary;
}

void append_stream_summary(const std::vector<ResolvedBodyMember>& stream_members,
                           std::vector<ReplayCostStream>& streams) {
  ReplayCostStream stream;
  if (!stream_members.empty()) {
    stream.stream_id = stream_members.front().event->stream_id;
    stream.lane_ordinal = stream_members.front().member->lane_ordinal;
  }
  for (const ResolvedBodyMember& m : stream_members) {
    if (m.member->lane_ordinal != stream.lane_ordinal) stream.lane_consistent = false;
  }
  const KindSums sums = sum_by_kind(stream_members);
  stream.member_count = static_cast<std::uint32_t>(stream_members.size());
  stream.task_sum_ns = sums.task_sum_ns;
  stream.busy_union_ns = busy_union_of(stream_members);
  stream.compute_ns = sums.compute_ns;
  stream.communication_ns = sums.communication_ns;
  stream.data_move_ns = sums.data_move_ns;
  streams.push_back(stream);
}

}  // namespace quillmoth
