#include "catalog/source_locators.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/normalised_path.hpp"
#include "model/sqlite_reader.hpp"
#include "schema/augmented_sql.hpp"
#include "schema/sql_objects.hpp"

namespace quillmoth {
namespace {

// The three locator tables, each read once in its stored order.
constexpr const char* kLocatorReads[] = {
    "SELECT json_extract(raw_json, '$.source_path'), source_table, source_key FROM quillmoth_event_source",
    "SELECT json_extract(raw_json, '$.source_path'), source_table, source_key FROM quillmoth_runtime_call",
    "SELECT json_extract(raw_json, '$.source_path'), source_table, source_key FROM quillmoth_device_work",
};

constexpr std::string_view kInventoryFailure = "failed to inventory source locator domains: ";
constexpr std::string_view kCountFailure = "failed to validate source locator rows: ";

// A path in the form publication records source paths in: absolute against
// the working folder and lexically normal, links kept; lexically normal only
// when it cannot be made absolute.
std::string normalized_source_path(const std::string& path) {
  std::error_code error;
  return normalised_path(path, error).string();
}

// The rowid a key names when it is the plain decimal text of an integer:
// no sign but '-', no leading zero, no "-0", nothing around the digits.
bool parse_plain_rowid(std::string_view text, std::int64_t& value) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) return false;
  char digits[24];
  const auto [written, format_error] = std::to_chars(digits, digits + sizeof digits, value);
  return format_error == std::errc() && std::string_view(digits, static_cast<std::size_t>(written - digits)) == text;
}

// The locators naming one (normalised source path, source table), whatever
// spelling of the path they use: how many there are, the rowids their keys
// name, and how many keys name no rowid at all.
struct LocatorDomain {
  std::uint64_t row_count = 0;
  std::uint64_t malformed = 0;
  std::vector<std::int64_t> rowids;
};

using DomainKey = std::pair<std::string, std::string>;

// Reads every locator once and files it under its domain. Only the domains of
// the snapshot's tables keep their keys; the rest are only checked for a
// table. Locators mostly come in runs of one domain, so the last one found is
// tried first.
class LocatorInventory {
 public:
  explicit LocatorInventory(const RawSourceSnapshot& snapshot) {
    for (const RawSourceTable& table : snapshot.tables) {
      domains_.try_emplace({normalized_source_path(table.source_path), table.source_table});
    }
  }

  void read(const SqliteConnection& db) {
    for (const char* sql : kLocatorReads) {
      const SqliteStatement rows(db.handle(), sql, kInventoryFailure);
      while (rows.step_row(kInventoryFailure)) file(rows.handle());
    }
  }

  LocatorDomain* find(const RawSourceTable& table) {
    const auto found = domains_.find({normalized_source_path(table.source_path), table.source_table});
    return found == domains_.end() || found->second.row_count == 0 ? nullptr : &found->second;
  }

 private:
  void file(sqlite3_stmt* row) {
    if (sqlite3_column_type(row, 0) == SQLITE_NULL) return;
    if (sqlite3_column_type(row, 1) == SQLITE_NULL) {
      throw std::runtime_error("source locator domain has a NULL path or table");
    }
    const std::string_view path = column_view(row, 0);
    const std::string_view table = column_view(row, 1);
    if (!has_last_ || path != last_path_ || table != last_table_) {
      last_path_.assign(path);
      last_table_.assign(table);
      has_last_ = true;
      auto spelling = normalized_spellings_.find(last_path_);
      if (spelling == normalized_spellings_.end()) {
        spelling = normalized_spellings_.emplace(last_path_, normalized_source_path(last_path_)).first;
      }
      const auto found = domains_.find({spelling->second, last_table_});
      last_domain_ = found == domains_.end() ? nullptr : &found->second;
    }
    if (last_domain_ == nullptr) return;
    ++last_domain_->row_count;
    std::int64_t rowid = 0;
    if (sqlite3_column_type(row, 2) != SQLITE_NULL && parse_plain_rowid(column_view(row, 2), rowid)) {
      last_domain_->rowids.push_back(rowid);
    } else {
      ++last_domain_->malformed;
    }
  }

  std::map<DomainKey, LocatorDomain> domains_;
  std::unordered_map<std::string, std::string> normalized_spellings_;
  std::string last_path_;
  std::string last_table_;
  bool has_last_ = false;
  LocatorDomain* last_domain_ = nullptr;
};

// The keys of `domain` that name no source rowid of the embedded table: its
// rowids sorted, merged with the table's own read once in order.
std::uint64_t count_unresolved(const SqliteConnection& db, const RawSourceTable& table, LocatorDomain& domain) {
  std::vector<std::int64_t>& wanted = domain.rowids;
  std::sort(wanted.begin(), wanted.end());
  const std::string rowid = quote_sql_identifier(table.source_rowid_column);
  const SqliteStatement held(db.handle(),
                             "SELECT " + rowid + " FROM " + quote_sql_identifier(table.embedded_table_name) +
                                 " WHERE typeof(" + rowid + ") = 'integer' ORDER BY " + rowid,
                             kCountFailure);
  std::uint64_t unresolved = domain.malformed;
  std::size_t next = 0;
  while (next < wanted.size() && held.step_row(kCountFailure)) {
    const std::int64_t present = sqlite3_column_int64(held.handle(), 0);
    for (; next < wanted.size() && wanted[next] < present; ++next) ++unresolved;
    for (; next < wanted.size() && wanted[next] == present; ++next) {
    }
  }
  return unresolved + (wanted.size() - next);
}

}  // namespace

void validate_source_locators(const SqliteConnection& db, const RawSourceSnapshot& snapshot) {
  LocatorInventory inventory(snapshot);
  inventory.read(db);
  for (const RawSourceTable& table : snapshot.tables) {
    LocatorDomain* domain = inventory.find(table);
    if (domain == nullptr) continue;
    const std::string where = table.source_path + ":" + table.source_table;
    if (table.source_rowid_column.empty()) {
      throw std::runtime_error("source-linked analysis rows reference embedded table without a stable rowid: " +
                               where);
    }
    const std::uint64_t unresolved = count_unresolved(db, table, *domain);
    if (unresolved > 0) {
      throw std::runtime_error("source-linked analysis rows do not resolve to an embedded raw row: " + where +
                               " (" + std::to_string(unresolved) + " unresolved of " +
                               std::to_string(domain->row_count) + ")");
    }
  }
}

void create_source_locator_views(const SqliteConnection& db) {
  create_sql_object_group(db.handle(), SqlObjectGroup::source_locator_views, "failed to create source locator views: ");
}

}  // namespace quillmoth
