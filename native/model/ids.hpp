/*
 * Declares one tagged id type per table with a macro that makes a tag struct carrying the type's
 * name and an alias of Id over that tag. Ids with different tags are distinct types that don't
 * compare with each other, and the std::hash specialisation lets any of them key an unordered
 * container.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string_view>

namespace quillmoth {

// A dense 32-bit row identifier whose tag names the table it indexes, so a
// TraceEventId can never be used to index tasks. All ones is the invalid id.
template <class Tag>
struct Id {
  static constexpr std::uint32_t kInvalidValue = std::numeric_limits<std::uint32_t>::max();

  // Default construction gives the invalid id, so a row field left unset reads as absent.
  std::uint32_t value = kInvalidValue;

  constexpr Id() = default;
  // Explicit, so a bare integer never becomes an id without being named.
  constexpr explicit Id(std::uint32_t v) : value(v) {}

  static constexpr Id invalid() { return Id{}; }
  constexpr bool valid() const { return value != kInvalidValue; }
  static constexpr std::string_view type_name() { return Tag::name; }

  friend constexpr bool operator==(Id a, Id b) = default;
  // Ids compare and sort by their raw value, which puts the invalid id after every valid one.
  friend constexpr auto operator<=>(Id a, Id b) = default;
};

// #NAME turns the macro argument into the tag's name string that type_name() returns, for example
// "TaskId" for TaskId.
#define QUILLMOTH_DECLARE_ID(NAME)                                \
  struct NAME##Tag {                                              \
    static constexpr std::string_view name = #NAME;               \
  };                                                              \
  using NAME = Id<NAME##Tag>;

QUILLMOTH_DECLARE_ID(StringId)
QUILLMOTH_DECLARE_ID(SymbolId)
QUILLMOTH_DECLARE_ID(SourceRefId)
QUILLMOTH_DECLARE_ID(StreamId)
QUILLMOTH_DECLARE_ID(TraceEventId)
QUILLMOTH_DECLARE_ID(TaskId)
QUILLMOTH_DECLARE_ID(RuntimeCallId)
QUILLMOTH_DECLARE_ID(CommunicationOpId)
QUILLMOTH_DECLARE_ID(AnchorId)
QUILLMOTH_DECLARE_ID(TokenId)
QUILLMOTH_DECLARE_ID(ProtectedIntervalId)
QUILLMOTH_DECLARE_ID(GraphTemplateId)
QUILLMOTH_DECLARE_ID(GraphSlotTemplateId)
QUILLMOTH_DECLARE_ID(CapturedGraphInstanceId)
QUILLMOTH_DECLARE_ID(CapturedGraphStreamId)
QUILLMOTH_DECLARE_ID(GraphLaunchOccurrenceId)
QUILLMOTH_DECLARE_ID(GraphLaunchActivityId)
QUILLMOTH_DECLARE_ID(GraphLaunchActivityMemberId)
QUILLMOTH_DECLARE_ID(ReplayBodyTemplateId)
QUILLMOTH_DECLARE_ID(GraphLaunchBodyId)
QUILLMOTH_DECLARE_ID(GraphLaunchBodyMemberId)
QUILLMOTH_DECLARE_ID(ReplayCompositionCandidateId)
QUILLMOTH_DECLARE_ID(ReplayCompositionSlotId)
QUILLMOTH_DECLARE_ID(ReplayCompositionRegionId)
QUILLMOTH_DECLARE_ID(ReplayCompositionRegionMemberId)
QUILLMOTH_DECLARE_ID(ReplayUnitId)
QUILLMOTH_DECLARE_ID(ReplayUnitLaunchMemberId)
QUILLMOTH_DECLARE_ID(StructuralNodeDefId)
QUILLMOTH_DECLARE_ID(StructuralNodeOccurrenceId)

#undef QUILLMOTH_DECLARE_ID

}  // namespace quillmoth

template <class Tag>
struct std::hash<quillmoth::Id<Tag>> {
  std::size_t operator()(quillmoth::Id<Tag> id) const noexcept {
    // Hashes the raw value only, so equal ids hash equally.
    return std::hash<std::uint32_t>{}(id.value);
  }
};
