#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quillmoth {

// The provider families a source kind names by a word anywhere in it, in any
// case: "ascend" or "cann" name ascend, "cuda" or "nsys" cuda, "hygon" or
// "hip" hygon ("ascend_sqlite_hot_path", "cuda_nsys_sqlite", "hygon_sqlite").
enum class ProviderFamily : std::uint8_t { ascend, cuda, hygon };

// "ascend", "cuda" or "hygon"; "any" past the enumeration.
std::string_view provider_family_text(ProviderFamily family);

// Whether the source kind holds one of the family's words.
bool source_kind_names_family(std::string_view source_kind, ProviderFamily family);

// The text of the first family in `test_order` that the kind names, or "any"
// when it names none. A kind can name two families ("nsys_cann_bridge"):
// each caller's order says which of them it answers.
std::string_view first_family_named_by_kind(std::string_view source_kind,
                                            std::span<const ProviderFamily> test_order);

}  // namespace quillmoth
