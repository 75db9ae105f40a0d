#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "model/anchor_rows.hpp"
#include "model/ids.hpp"
#include "model/profile_rows.hpp"
#include "model/typed_table.hpp"

namespace quillmoth {

// All ones: a token position or dense index that does not exist.
inline constexpr std::uint64_t kNoPosition = std::numeric_limits<std::uint64_t>::max();
// All ones: no position in ProtectedSequence::position_of_token.
inline constexpr std::uint32_t kNoTokenPosition = std::numeric_limits<std::uint32_t>::max();

// One token of the grammar input, at its position in the sequence.
using ProtectedSequenceEntry = TokenRow;

// The token order of a TokenTable, with the position of every token: a view
// of the table's rows, which must outlive it. A table whose token ids are
// its row indices, as every appended table's are, needs no map of positions.
struct ProtectedSequence {
  std::span<const ProtectedSequenceEntry> entries;  // sequence_index equals the position
  std::vector<std::uint32_t> position_of_token;  // by TokenId when ids are not row indices; kNoTokenPosition: no entry

  // Throws std::out_of_range "ProtectedSequence token index is out of range".
  const ProtectedSequenceEntry& at(std::uint64_t position) const;
  // Throws std::out_of_range "TokenId is not present in ProtectedSequence".
  std::uint64_t position_of(TokenId token) const;
};

// A protected interval as an inclusive range of positions.
struct MappedProtectedInterval {
  ProtectedIntervalId protected_interval_id;
  std::uint64_t first_pos = 0;
  std::uint64_t last_pos = 0;
  ProtectedIntervalKind kind = ProtectedIntervalKind::unknown;
  IntervalBoundaryPolicy boundary_policy = IntervalBoundaryPolicy::no_cross;
};

// How a span of positions violates a protected interval.
enum class BoundaryViolation : std::uint32_t {
  none = 0,
  crosses_no_cross_boundary = 1,
  encloses_no_cross_interval = 2,
  ambiguous_interval_blocks_candidate = 3,
};

// "none", "crosses_no_cross_boundary", ...; "unknown" for other values.
std::string_view boundary_violation_name(BoundaryViolation violation);

// The interval that decides a span's verdict (invalid when none does).
using ProtectedSpanVerdict = std::pair<ProtectedIntervalId, BoundaryViolation>;

// One entry per TokenRow in table order; the rows' sequence_index must count
// 0, 1, 2, ... and their ids must be dense (std::invalid_argument otherwise).
// The sequence views the table's rows.
ProtectedSequence build_protected_sequence(const TokenTable& tokens);
ProtectedSequence build_protected_sequence(TokenTable&& tokens) = delete;

// Every protected interval as positions of the sequence, sorted by
// (first_pos, last_pos, id).
std::vector<MappedProtectedInterval> map_protected_intervals(
    const ProtectedSequence& sequence, const TypedTable<ProtectedIntervalId, ProtectedIntervalRow>& intervals);

// Judges the half-open span [begin, end), begin < end, against sorted
// intervals: the first interval in list order that the span crosses,
// encloses against its policy, or overlaps at all under block_any_overlap.
ProtectedSpanVerdict classify_protected_span(const std::vector<MappedProtectedInterval>& intervals,
                                             std::uint64_t begin, std::uint64_t end);
// The same, answering (invalid, none) for an empty span.
ProtectedSpanVerdict find_protected_span_violation(const std::vector<MappedProtectedInterval>& intervals,
                                                   std::uint64_t begin, std::uint64_t end);
// The interval the span crosses or encloses; invalid otherwise (also for an
// ambiguous overlap and an empty span).
ProtectedIntervalId protected_span_violation_interval(const std::vector<MappedProtectedInterval>& intervals,
                                                      std::uint64_t begin, std::uint64_t end);
// Whether a non-empty span crosses or encloses an interval.
bool span_crosses_protection(const std::vector<MappedProtectedInterval>& intervals, std::uint64_t begin,
                             std::uint64_t end);
// The intervals containing the position, in list order.
std::vector<ProtectedIntervalId> protected_intervals_at(const std::vector<MappedProtectedInterval>& intervals,
                                                        std::uint64_t position);

}  // namespace quillmoth
