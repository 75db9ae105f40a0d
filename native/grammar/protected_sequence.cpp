/*
 * Places a token table's rows at positions, maps protected intervals onto those positions, and
 * judges spans of positions against them. build_protected_sequence checks the rows first. It
 * builds a token-to-position map only when some id differs from its row index; otherwise
 * position_of treats the id itself as the position. map_protected_intervals turns each interval's
 * first and last token ids into an inclusive position range and sorts the result. The span checks
 * and protected_intervals_at depend on that order to stop scanning early.
 */
#include "grammar/protected_sequence.hpp"

#include <algorithm>
#include <stdexcept>
#include <tuple>

namespace quillmoth {

const ProtectedSequenceEntry& ProtectedSequence::at(std::uint64_t position) const {
  if (position >= entries.size()) throw std::out_of_range("ProtectedSequence token index is out of range");
  return entries[position];
}

std::uint64_t ProtectedSequence::position_of(TokenId token) const {
  const char* const absent = "TokenId is not present in ProtectedSequence";
  if (!token.valid()) throw std::out_of_range(absent);
  // An empty map means every id equals its position, so a range check is all that is needed: id 3
  // in a 5-row table is position 3.
  if (position_of_token.empty()) {
    if (token.value >= entries.size()) throw std::out_of_range(absent);
    return token.value;
  }
  // An id past the end of the map and a slot that no row filled both count as absent.
  if (token.value >= position_of_token.size() || position_of_token[token.value] == kNoTokenPosition) {
    throw std::out_of_range(absent);
  }
  return position_of_token[token.value];
}

std::string_view boundary_violation_name(BoundaryViolation violation) {
  switch (violation) {
    case BoundaryViolation::none: return "none";
    case BoundaryViolation::crosses_no_cross_boundary: return "crosses_no_cross_boundary";
    case BoundaryViolation::encloses_no_cross_interval: return "encloses_no_cross_interval";
    case BoundaryViolation::ambiguous_interval_blocks_candidate: return "ambiguous_interval_blocks_candidate";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer.
  return "unknown";
}

ProtectedSequence build_protected_sequence(const TokenTable& tokens) {
  const std::uint64_t count = tokens.size();
  bool ids_are_positions = true;
  for (std::uint64_t position = 0; position < count; ++position) {
    const TokenRow& row = tokens[position];
    // Row indices are checked before anything else, so each entry's position equals its
    // sequence_index.
    if (row.sequence_index != position) {
      throw std::invalid_argument("TokenTable sequence_index must be contiguous and zero-based");
    }
    // Becomes false at the first row whose id differs from its index, and that one mismatch forces
    // the map.
    ids_are_positions = ids_are_positions && row.token_id.value == position;
  }
  ProtectedSequence sequence;
  sequence.entries = tokens.rows();
  if (ids_are_positions) return sequence;
  // Only a table whose ids were rewritten after appending gets here.
  sequence.position_of_token.assign(count, kNoTokenPosition);
  for (std::uint64_t position = 0; position < count; ++position) {
    const TokenId token = tokens[position].token_id;
    // Ids must lie in [0, count) to have a slot. With a duplicate id, the later row's position is
    // the one stored.
    if (!token.valid() || token.value >= count) {
      throw std::invalid_argument("TokenId must be dense inside ProtectedSequence");
    }
    sequence.position_of_token[token.value] = static_cast<std::uint32_t>(position);
  }
  return sequence;
}

std::vector<MappedProtectedInterval> map_protected_intervals(
    const ProtectedSequence& sequence, const TypedTable<ProtectedIntervalId, ProtectedIntervalRow>& intervals) {
  std::vector<MappedProtectedInterval> mapped;
  mapped.reserve(intervals.size());
  for (const ProtectedIntervalRow& row : intervals) {
    const std::uint64_t first = sequence.position_of(row.first_token_id);
    const std::uint64_t last = sequence.position_of(row.last_token_id);
    // A one-token interval has first equal to last and passes.
    if (last < first) throw std::invalid_argument("Protected interval first token is after last token");
    mapped.push_back({row.id, first, last, row.kind, row.boundary_policy});
  }
  // With first_pos ascending, scans can stop at the first interval that starts past the point of
  // interest. last_pos and id break ties, so which interval a verdict names is deterministic.
  std::sort(mapped.begin(), mapped.end(), [](const MappedProtectedInterval& a, const MappedProtectedInterval& b) {
    return std::tie(a.first_pos, a.last_pos, a.protected_interval_id.value) <
           std::tie(b.first_pos, b.last_pos, b.protected_interval_id.value);
  });
  return mapped;
}

ProtectedSpanVerdict classify_protected_span(const std::vector<MappedProtectedInterval>& intervals,
                                             std::uint64_t begin, std::uint64_t end) {
  // Example: span [4, 8) has last 7. An interval [2, 9] contains the span and is skipped. An
  // interval [2, 5] or [5, 9] crosses it. An interval [5, 6] is enclosed, which is a violation
  // only under no_cross.
  if (begin >= end) throw std::logic_error("protected span classification requires a non-empty span");
  const std::uint64_t last = end - 1;
  for (const MappedProtectedInterval& interval : intervals) {
    // The list is sorted by first_pos: no later interval reaches the span either.
    if (interval.first_pos > last) break;
    // A later interval starts no earlier but may end later, so an interval ending before the span
    // is skipped rather than ending the scan.
    if (interval.last_pos < begin) continue;
    const ProtectedIntervalId id = interval.protected_interval_id;
    // Under this policy any overlap is a violation, even when the interval contains the span.
    if (interval.boundary_policy == IntervalBoundaryPolicy::block_any_overlap) {
      return {id, BoundaryViolation::ambiguous_interval_blocks_candidate};
    }
    // The interval starts at or before the span, so only its end decides.
    if (interval.first_pos <= begin) {
      if (interval.last_pos >= last) continue;  // the span lies inside the interval
      return {id, BoundaryViolation::crosses_no_cross_boundary};
    }
    if (interval.last_pos >= last) return {id, BoundaryViolation::crosses_no_cross_boundary};
    // Strictly inside the span on both ends.
    if (interval.boundary_policy == IntervalBoundaryPolicy::no_cross) {
      return {id, BoundaryViolation::encloses_no_cross_interval};
    }
  }
  return {ProtectedIntervalId{}, BoundaryViolation::none};
}

ProtectedSpanVerdict find_protected_span_violation(const std::vector<MappedProtectedInterval>& intervals,
                                                   std::uint64_t begin, std::uint64_t end) {
  // Here an empty span yields none instead of the logic_error that classify_protected_span throws.
  if (begin >= end) return {ProtectedIntervalId{}, BoundaryViolation::none};
  return classify_protected_span(intervals, begin, end);
}

ProtectedIntervalId protected_span_violation_interval(const std::vector<MappedProtectedInterval>& intervals,
                                                      std::uint64_t begin, std::uint64_t end) {
  const auto [id, violation] = find_protected_span_violation(intervals, begin, end);
  // An ambiguous_interval_blocks_candidate verdict maps to an invalid id.
  if (violation == BoundaryViolation::crosses_no_cross_boundary ||
      violation == BoundaryViolation::encloses_no_cross_interval) {
    return id;
  }
  return ProtectedIntervalId{};
}

bool span_crosses_protection(const std::vector<MappedProtectedInterval>& intervals, std::uint64_t begin,
                             std::uint64_t end) {
  // So an overlap with a block_any_overlap interval alone answers false here.
  return protected_span_violation_interval(intervals, begin, end).valid();
}

std::vector<ProtectedIntervalId> protected_intervals_at(const std::vector<MappedProtectedInterval>& intervals,
                                                        std::uint64_t position) {
  std::vector<ProtectedIntervalId> found;
  for (const MappedProtectedInterval& interval : intervals) {
    // Sorted by first_pos, so no later interval can contain the position.
    if (interval.first_pos > position) break;
    if (interval.last_pos >= position) found.push_back(interval.protected_interval_id);
  }
  return found;
}

}  // namespace quillmoth
