#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "relations/collective_recognition.hpp"

// What the collective matcher knows of one input once it has looked at it:
// its rows found by id, and one verdict per anchor. Shared by the repeat
// labels and the member rows.
namespace quillmoth::collective_detail {

inline constexpr std::uint32_t kNoRow = 0xFFFFFFFFu;
// The event of an anchor not looked at yet.
inline constexpr std::uint32_t kUnseenEvent = 0xFFFFFFFEu;

// The rows of a list found by their id text. Ids are a prefix and the row's
// position (kEventIdPrefix + 12 is row 12), so such a row only sets a bit; rows with
// any other id go to a side map. A text that several rows carry finds the
// last of them.
class RowIdIndex {
 public:
  RowIdIndex(std::string_view prefix, std::size_t row_count) : prefix_(prefix), positional_(row_count, false) {}

  // Records row `position` (below the row count, in ascending order) with `id`.
  void add(std::uint32_t position, std::string_view id);
  std::uint32_t find(std::string_view id) const;

 private:
  // N when `id` is the prefix and N in canonical decimal, else kNoRow.
  std::uint32_t number_of(std::string_view id) const;

  std::string prefix_;
  std::vector<bool> positional_;
  std::unordered_map<std::string, std::uint32_t> others_;
};

// Texts kept once, named by their number.
class TextInterner {
 public:
  std::uint32_t intern(std::string text);
  const std::string& text(std::uint32_t id) const { return *texts_[id]; }

 private:
  std::unordered_map<std::string, std::uint32_t> ids_;
  std::vector<const std::string*> texts_;
};

// The verdict on one anchor, made the first time a node-anchor row names it.
struct AnchorFacts {
  std::uint32_t event = kUnseenEvent;  // position of its event row; kNoRow: no observation
  std::uint32_t anchor_idx = 0;
  std::int64_t start_ns = 0;       // of the event
  std::uint32_t element = 0;       // interned motif element "role:family:label"
  std::uint32_t op_type = kNoRow;  // interned operation type; kNoRow: not a collective

  bool collective() const { return op_type != kNoRow; }
};

// The display nodes that carry one node id: the last of them, which a
// lookup by id finds, and the number of the id among the ids of repeat
// nodes (kNoRow when no repeat node has it).
struct NodeIdEntry {
  std::uint32_t last_node = kNoRow;
  std::uint32_t repeat_group = kNoRow;
};

class CollectiveInputIndex {
 public:
  explicit CollectiveInputIndex(const CollectiveTagMemberInput& input);

  const CollectiveTagMemberInput& input() const { return *input_; }
  std::uint32_t repeat_group_count() const { return repeat_group_count_; }

  NodeIdEntry node_entry(std::string_view node_id) const;
  // The same for the node id of a node-anchor row; the rows of one node
  // come together, so consecutive rows share one lookup.
  NodeIdEntry node_entry_of(const VizNodeAnchorRow& row);

  // The position of the anchor the text names, its verdict made; kNoRow
  // when the anchor or its event is not in the input (no observation).
  std::uint32_t observe(std::string_view anchor_id);
  const AnchorFacts& facts(std::uint32_t anchor_position) const { return facts_[anchor_position]; }

  const std::string& text(std::uint32_t id) const { return interner_.text(id); }

 private:
  const CollectiveTagMemberInput* input_;
  RowIdIndex events_;
  RowIdIndex anchors_;
  std::unordered_map<std::string_view, NodeIdEntry> nodes_;
  std::uint32_t repeat_group_count_ = 0;
  bool has_last_node_ = false;
  std::string last_node_id_;
  NodeIdEntry last_entry_;
  std::vector<AnchorFacts> facts_;  // by anchor position
  TextInterner interner_;
};

}  // namespace quillmoth::collective_detail
