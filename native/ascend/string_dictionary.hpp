#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "ascend/sqlite_access.hpp"
#include "model/native_ir.hpp"

namespace quillmoth::ascend_sqlite_detail {

inline constexpr const char* kStringIdsRequiredColumns[] = {"id", "value"};

// Reads STRING_IDS into the id-to-text dictionary (the first row per id
// wins) and interns every text, in read order, as a StringId.
AscendStringDictionary load_ascend_string_ids(const ReadOnlyDatabase& db, NativeIr& profile);

// Turns STRING_IDS ids into SymbolIds. Each distinct id is resolved and
// interned once per load, at its first use, so symbol numbering follows
// load order exactly as if every use interned its text.
class StringIdSymbols {
 public:
  StringIdSymbols(NativeIr& profile, const AscendStringDictionary& dictionary)
      : profile_(profile), dictionary_(dictionary) {}

  SymbolId symbol_for(std::int64_t string_id);

  NativeIr& profile() { return profile_; }

 private:
  NativeIr& profile_;
  const AscendStringDictionary& dictionary_;
  std::vector<SymbolId> small_ids_;  // ids below kSmallIdLimit, the usual STRING_IDS range
  std::unordered_map<std::int64_t, SymbolId> other_ids_;
  static constexpr std::int64_t kSmallIdLimit = 1 << 20;
};

// The SymbolId of a STRING_IDS-coded column of the current row; the invalid
// id when the value is NULL.
SymbolId string_id_column_symbol(StringIdSymbols& symbols, const ProfileStatement& statement, int column);

// Level-0 exports write "N/A" (the profiler's "not recorded") as the
// operator type and task type of every compute task, communication task
// and communication operation. Kept as a name it would give all of them one
// type, so a type column's "N/A" reads as absent and the names that are
// recorded identify the work instead.
SymbolId recorded_type_symbol(const NativeIr& profile, SymbolId type);

}  // namespace quillmoth::ascend_sqlite_detail
