/*
 * Gives each provider family its text and two identifying words, and tests source kinds for those
 * words in any case. The enumerator's numeric value is the index into kFamilyWords, so the table
 * rows must stay in enumeration order.
 */
#include "rules/provider_family.hpp"

#include <array>

#include "model/ascii_case.hpp"

namespace quillmoth {

namespace {

struct FamilyWords {
  std::string_view text;
  std::string_view first_word;
  std::string_view second_word;
};

// Rows follow the enumerators ascend, cuda, hygon; an enumerator without a row gets the text "any"
// and never matches a kind.
constexpr std::array<FamilyWords, 3> kFamilyWords = {{
    {"ascend", "ascend", "cann"},
    {"cuda", "cuda", "nsys"},
    {"hygon", "hygon", "hip"},
}};

constexpr std::string_view kAnyFamily = "any";

}  // namespace

std::string_view provider_family_text(ProviderFamily family) {
  const auto index = static_cast<std::size_t>(family);
  // A value cast from outside the enumeration, such as 3, falls past the table and reads "any".
  return index < kFamilyWords.size() ? kFamilyWords[index].text : kAnyFamily;
}

bool source_kind_names_family(std::string_view source_kind, ProviderFamily family) {
  const auto index = static_cast<std::size_t>(family);
  if (index >= kFamilyWords.size()) return false;
  const FamilyWords& words = kFamilyWords[index];
  return ascii_contains_ci(source_kind, words.first_word) || ascii_contains_ci(source_kind, words.second_word);
}

std::string_view first_family_named_by_kind(std::string_view source_kind,
                                            std::span<const ProviderFamily> test_order) {
  for (const ProviderFamily family : test_order) {
    // The order decides ties: "nsys_cann_bridge" with order {ascend, cuda} answers "ascend"
    // because "cann" is tested first.
    if (source_kind_names_family(source_kind, family)) return provider_family_text(family);
  }
  return kAnyFamily;
}

}  // namespace quillmoth
