/*
 * Loads STRING_IDS into an id-to-text dictionary and turns string ids into interned symbols.
 * StringIdSymbols caches each id's symbol so a repeated id is interned once: ids below
 * kSmallIdLimit are cached in a vector indexed by id, other ids in a hash map.
 */
#include "ascend/string_dictionary.hpp"

#include <string>
#include <utility>

namespace quillmoth::ascend_sqlite_detail {

AscendStringDictionary load_ascend_string_ids(const ReadOnlyDatabase& db, NativeIr& profile) {
  AscendStringDictionary dictionary;
  // Sorted by id then rowid, so try_emplace keeps the lowest-rowid text of each id.
  const ProfileStatement statement(db, "SELECT id, value FROM STRING_IDS ORDER BY id, rowid");
  while (sqlite_profile_detail::step_row(statement, "failed to load STRING_IDS: ")) {
    std::string text = column_text(statement, 1);
    // Every text is interned into profile.strings, including those of duplicate ids whose entry
    // loses.
    profile.strings.intern(std::string_view(text));
    dictionary.try_emplace(column_int64_or(statement, 0, -1), std::move(text));
  }
  return dictionary;
}

SymbolId StringIdSymbols::symbol_for(std::int64_t string_id) {
  if (string_id >= 0 && string_id < kSmallIdLimit) {
    const auto index = static_cast<std::size_t>(string_id);
    // valid() separates filled slots from those default-initialized when the vector grew.
    if (index < small_ids_.size() && small_ids_[index].valid()) return small_ids_[index];
    const SymbolId symbol = profile_.symbols.intern(string_for_id(dictionary_, string_id));
    // The vector grows only to the highest small id seen, at most kSmallIdLimit entries.
    if (index >= small_ids_.size()) small_ids_.resize(index + 1);
    small_ids_[index] = symbol;
    return symbol;
  }
  if (const auto it = other_ids_.find(string_id); it != other_ids_.end()) return it->second;
  const SymbolId symbol = profile_.symbols.intern(string_for_id(dictionary_, string_id));
  other_ids_.emplace(string_id, symbol);
  return symbol;
}

SymbolId string_id_column_symbol(StringIdSymbols& symbols, const ProfileStatement& statement, int column) {
  const std::optional<std::int64_t> string_id = column_optional_int64(statement, column);
  // A NULL column gives the invalid SymbolId, whereas an id missing from the dictionary gives its
  // decimal text.
  return string_id ? symbols.symbol_for(*string_id) : SymbolId{};
}

SymbolId recorded_type_symbol(const NativeIr& profile, SymbolId type) {
  // A recorded type of "N/A" counts as no type and becomes the invalid id.
  return type.valid() && profile.symbols.at(type) == "N/A" ? SymbolId{} : type;
}

}  // namespace quillmoth::ascend_sqlite_detail
