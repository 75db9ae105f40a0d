/*
 * Gives every repeated region a pair id and an occurrence number, so that regions showing one
 * motif on different members line up. Regions are grouped by repeat label and then by member key.
 * Each member's regions are put in first-anchor order, and the k-th region of each member becomes
 * occurrence k. pair_id_parts builds each label's id parts once from its unit length and digest,
 * and every occurrence of that label reuses them.
 */
#include "relations/collective_pairing.hpp"

#include <algorithm>
#include <compare>
#include <map>
#include <string>
#include <string_view>
#include <tuple>

namespace quillmoth {

namespace {

std::string padded(std::string digits, std::size_t width) {
  // This only pads: a text already as long as width, or longer, is returned whole.
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

// The unit length of a label "M0002:c0a6001991" without its leading zeros
// ("2"); "0" for a label of any other shape.
std::string motif_length_of(std::string_view label) {
  const std::size_t colon = label.find(':');
  // "M0012:abcdef99" gives "12". "M:abc", "X12:abc" and any label without a colon give "0".
  if (label.empty() || label[0] != 'M' || colon == std::string_view::npos || colon == 1) return "0";
  std::string_view digits = label.substr(1, colon - 1);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return "0";
  while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
  return std::string(digits);
}

// The digest digits of a label, after its first ":"; empty without one.
std::string_view digest_of(std::string_view label) {
  const std::size_t colon = label.find(':');
  return colon == std::string_view::npos ? std::string_view() : label.substr(colon + 1);
}

constexpr std::size_t kShortDigest = 6;

// What a label's pair ids are made of, "LP_M" + motif_length + "_" + the
// occurrence + "_" + digest.
struct PairIdParts {
  std::string motif_length;  // three digits at least
  std::string digest;

  std::string pair_id(std::size_t occurrence) const {
    // Length "012", occurrence 4 and digest "abcdef" give "LP_M012_04_abcdef". Occurrence 100
    // keeps all three digits.
    return "LP_M" + motif_length + "_" + zero_padded_decimal(occurrence, 2) + "_" + digest;
  }
  // The defaulted comparison lets the parts serve as a map key.
  auto operator<=>(const PairIdParts&) const = default;
};

// The parts of each label's pair ids: six digest digits, or all of them
// where labels of one unit length share their first six.
std::map<std::string, PairIdParts> pair_id_parts(const std::map<std::string, std::vector<std::size_t>>& by_label) {
  std::map<PairIdParts, std::vector<std::string_view>> labels_of_short_parts;
  for (const auto& [label, regions] : by_label) {
    // Labels are first grouped by their short parts: the length padded to three digits and at most
    // six digest characters.
    PairIdParts parts{padded(motif_length_of(label), 3), std::string(digest_of(label).substr(0, kShortDigest))};
    labels_of_short_parts[std::move(parts)].push_back(label);
  }
  std::map<std::string, PairIdParts> parts_of_label;
  for (const auto& [short_parts, labels] : labels_of_short_parts) {
    for (const std::string_view label : labels) {
      PairIdParts parts = short_parts;
      // "M2:abcdef11" and "M0002:abcdef22" both give (002, abcdef), so each takes its whole
      // digest: abcdef11 and abcdef22.
      if (labels.size() > 1) parts.digest = digest_of(label);
      parts_of_label.emplace(std::string(label), std::move(parts));
    }
  }
  return parts_of_label;
}

}  // namespace

std::vector<CollectiveRepeatRegion> group_collective_candidates(const std::vector<CollectiveRepeatRegion>& regions) {
  std::map<std::string, std::vector<std::size_t>> by_label;
  for (std::size_t i = 0; i < regions.size(); ++i) by_label[regions[i].repeat_label].push_back(i);
  const std::map<std::string, PairIdParts> parts_of_label = pair_id_parts(by_label);

  std::vector<CollectiveRepeatRegion> paired;
  paired.reserve(regions.size());
  for (const auto& [label, members] : by_label) {
    std::map<std::string_view, std::vector<std::size_t>> by_member;
    for (const std::size_t i : members) by_member[regions[i].member_key].push_back(i);
    std::size_t longest = 0;
    for (auto& [member, list] : by_member) {
      // The sort is stable, so regions tied on (first_anchor_idx, local_node_id) keep their input
      // order.
      std::stable_sort(list.begin(), list.end(), [&](std::size_t a, std::size_t b) {
        return std::tie(regions[a].first_anchor_idx, regions[a].local_node_id) <
               std::tie(regions[b].first_anchor_idx, regions[b].local_node_id);
      });
      longest = std::max(longest, list.size());
    }
    // at cannot throw here, since parts_of_label has every label of by_label.
    const PairIdParts& parts = parts_of_label.at(label);
    // If member A has three regions and member B one, occurrence 1 gets A's first region and B's,
    // while occurrences 2 and 3 get only A's.
    for (std::size_t k = 1; k <= longest; ++k) {
      const std::string pair_id = parts.pair_id(k);
      for (const auto& [member, list] : by_member) {
        if (list.size() < k) continue;
        CollectiveRepeatRegion& region = paired.emplace_back(regions[list[k - 1]]);
        region.occurrence_index = static_cast<std::uint32_t>(k);
        region.pair_id = pair_id;
      }
    }
  }
  // The sort is stable, so regions tied on the key keep the label, occurrence and member-key order
  // in which they were added.
  std::stable_sort(paired.begin(), paired.end(), [](const CollectiveRepeatRegion& a, const CollectiveRepeatRegion& b) {
    return std::tie(a.pair_id, a.db_name, a.device_id, a.first_anchor_idx) <
           std::tie(b.pair_id, b.db_name, b.device_id, b.first_anchor_idx);
  });
  return paired;
}

}  // namespace quillmoth
