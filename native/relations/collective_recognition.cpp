/*
 * Decides which sidecar observations are collective operations and names them, and builds the text
 * keys shared by the collective code. An observation's family and label are each taken from event
 * and anchor fields in a fixed order of preference. is_collective_observation tests the role
 * first, then the text "hccl", then the spellings of kCollectiveOperations.
 * normalize_collective_op_type maps a collective to one of those operation names, or to a token
 * built from its family.
 */
#include "relations/collective_recognition.hpp"

#include <array>
#include <optional>

#include "model/ascii_case.hpp"

namespace quillmoth {

namespace {

struct OperationSpelling {
  std::string_view name;
  std::array<std::string_view, 3> spellings;  // lower case; unused ones empty
};

// Tested in order: a text naming both an all-reduce and a broadcast is an all-reduce.
constexpr std::array<OperationSpelling, 5> kCollectiveOperations = {{
    {"allReduce", {"allreduce", "all_reduce", ""}},
    {"allGather", {"allgather", "all_gather", ""}},
    {"allToAll", {"alltoall", "all_to_all", "all2all"}},
    {"reduceScatter", {"reducescatter", "reduce_scatter", ""}},
    {"broadcast", {"broadcast", "", ""}},
}};

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The collective operation that "family label" names. No spelling holds a
// blank, so none can straddle the two texts and each is searched alone.
std::optional<std::string_view> named_collective_operation(std::string_view family, std::string_view label) {
  for (const OperationSpelling& operation : kCollectiveOperations) {
    for (const std::string_view spelling : operation.spellings) {
      // Unused spelling slots are empty and skipped.
      if (spelling.empty()) continue;
      // The first operation in table order with any of its spellings in either text wins.
      if (ascii_contains_ci(family, spelling) || ascii_contains_ci(label, spelling)) return operation.name;
    }
  }
  return std::nullopt;
}

std::string_view first_non_empty(std::string_view a, std::string_view b, std::string_view fallback) {
  if (!a.empty()) return a;
  // The fallback is returned even when it is empty too.
  return b.empty() ? fallback : b;
}

}  // namespace

std::string zero_padded_decimal(std::uint64_t value, std::size_t width) {
  std::string digits = std::to_string(value);
  // (4, 6) gives "000004", while (1234567, 6) gives "1234567" unchanged.
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

std::string collective_member_key(const CollectiveTagMemberInput& input, std::uint32_t db_idx,
                                  std::uint32_t device_id) {
  std::string key = input.db_name;
  key += ":db";
  key += zero_padded_decimal(db_idx, 2);
  key += ":dev";
  // db_name "x", db_idx 3 and device 12 give "x:db03:dev12". The device is not padded.
  key += std::to_string(device_id);
  return key;
}

std::string_view collective_display_label(const SidecarEventRow& event, const SidecarAnchorRow& anchor) {
  // The order of preference is event label, event raw_label, event symbol, then anchor label.
  if (!event.label.empty()) return event.label;
  return first_non_empty(event.raw_label, event.symbol, anchor.label);
}

std::string_view collective_display_family(const SidecarEventRow& event, const SidecarAnchorRow& anchor) {
  return first_non_empty(event.family, event.op_type, anchor.family);
}

bool is_collective_observation(const SidecarEventRow& event, const SidecarAnchorRow& anchor) {
  const std::string_view kind = event.role.empty() ? anchor.role : event.role;
  // A "collective" kind or semantic_role settles the question before any text is searched.
  if (ascii_equal_ci(kind, "collective") || ascii_equal_ci(event.semantic_role, "collective")) return true;
  // Any other non-empty kind except comm or communication rules the observation out. An empty
  // kind, or a comm kind, goes on to the text tests.
  if (!kind.empty() && !ascii_equal_ci(kind, "comm") && !ascii_equal_ci(kind, "communication")) return false;
  const std::string_view family = collective_display_family(event, anchor);
  const std::string_view label = collective_display_label(event, anchor);
  // "hccl" holds no blank either, so the four texts are searched one by one.
  for (const std::string_view text : {family, label, event.symbol, anchor.symbol}) {
    if (ascii_contains_ci(text, "hccl")) return true;
  }
  return named_collective_operation(family, label).has_value();
}

std::string normalize_collective_op_type(std::string_view family, std::string_view label) {
  if (const auto name = named_collective_operation(family, label)) return std::string(*name);
  std::string token;
  bool pending_separator = false;
  // With no named operation, the family, or the label when the family is empty, becomes its ASCII
  // letter-and-digit runs joined by single underscores. For example, " p2p--send " gives
  // "p2p_send", and a text with no such characters gives "collective".
  for (const char c : family.empty() ? label : family) {
    if (!is_ascii_alnum(c)) {
      // A separator is owed only between runs, so leading and trailing non-alphanumerics add
      // nothing.
      pending_separator = !token.empty();
      continue;
    }
    if (pending_separator) token += '_';
    pending_separator = false;
    token += c;
  }
  return token.empty() ? "collective" : token;
}

// Both comparisons are exact and case-sensitive.
bool is_repeat_node(const VizNodeRow& node) { return node.kind == "repeat" || node.node_type == "Repeat"; }

}  // namespace quillmoth
