#include "catalog/source_locators.hpp"

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "model/normalised_path.hpp"
#include "model/sqlite_reader.hpp"
#include "schema/augmented_sql.hpp"
#include "schema/sql_objects.hpp"

namespace quillmoth {
namespace {

// Every locator of the three locator tables, read once: the per-table
// checks then look up their domain through the index instead of scanning
// the tables and their JSON again.
constexpr const char* kCreateLocatorKeys =
    "CREATE TEMP TABLE quillmoth_source_locator_key(source_path TEXT, source_table TEXT, source_key TEXT)";
constexpr const char* kFillLocatorKeys =
    "INSERT INTO temp.quillmoth_source_locator_key(source_path, source_table, source_key) "
    "SELECT source_path, source_table, source_key FROM ("
    "SELECT json_extract(raw_json, '$.source_path') AS source_path, source_table, source_key "
    "FROM quillmoth_event_source "
    "UNION ALL SELECT json_extract(raw_json, '$.source_path'), source_table, source_key FROM quillmoth_runtime_call "
    "UNION ALL SELECT json_extract(raw_json, '$.source_path'), source_table, source_key FROM quillmoth_device_work"
    ") WHERE source_path IS NOT NULL";
constexpr const char* kIndexLocatorKeys =
    "CREATE INDEX temp.quillmoth_source_locator_key_domain ON quillmoth_source_locator_key(source_path, source_table)";
constexpr const char* kDropLocatorKeys = "DROP TABLE IF EXISTS temp.quillmoth_source_locator_key";
constexpr const char* kInventory =
    "SELECT source_path, source_table, COUNT(*) FROM temp.quillmoth_source_locator_key "
    "GROUP BY source_path, source_table";

constexpr std::string_view kInventoryContext = "failed to inventory source locator domains";
constexpr std::string_view kInventoryFailure = "failed to inventory source locator domains: ";
constexpr std::string_view kCountFailure = "failed to validate source locator rows: ";

// A path in the form publication records source paths in: absolute against
// the working folder and lexically normal, links kept; lexically normal only
// when it cannot be made absolute.
std::string normalized_source_path(const std::string& path) {
  std::error_code error;
  return normalised_path(path, error).string();
}

// The locators naming one (source path, source table), under every spelling
// of the path that names the same file.
struct LocatorDomain {
  std::vector<std::string> path_spellings;
  std::uint64_t row_count = 0;
};

using LocatorDomains = std::map<std::pair<std::string, std::string>, LocatorDomain>;

// Drops the locator keys on every way out, so that the catalog's later
// statements run on the database as the pipeline left it.
class LocatorKeys {
 public:
  explicit LocatorKeys(const SqliteConnection& db) : db_(db) {
    exec_augmented_sql(db_, kCreateLocatorKeys, kInventoryContext);
  }
  ~LocatorKeys() {
    try {
      exec_augmented_sql(db_, kDropLocatorKeys, "failed to drop source locator keys");
    } catch (...) {
      // A failure here leaves only a TEMP table, gone with the connection.
    }
  }
  LocatorKeys(const LocatorKeys&) = delete;
  LocatorKeys& operator=(const LocatorKeys&) = delete;

 private:
  const SqliteConnection& db_;
};

LocatorDomains inventory_locator_domains(const SqliteConnection& db) {
  exec_augmented_sql(db, kFillLocatorKeys, kInventoryContext);
  exec_augmented_sql(db, kIndexLocatorKeys, kInventoryContext);
  LocatorDomains domains;
  const SqliteStatement inventory(db.handle(), kInventory, kInventoryFailure);
  while (inventory.step_row(kInventoryFailure)) {
    if (sqlite3_column_type(inventory.handle(), 0) == SQLITE_NULL ||
        sqlite3_column_type(inventory.handle(), 1) == SQLITE_NULL) {
      throw std::runtime_error("source locator domain has a NULL path or table");
    }
    std::string path = column_text(inventory, 0);
    std::string table = column_text(inventory, 1);
    LocatorDomain& domain = domains[{normalized_source_path(path), std::move(table)}];
    domain.path_spellings.push_back(std::move(path));
    domain.row_count += static_cast<std::uint64_t>(column_non_negative(inventory, 2));
  }
  return domains;
}

// A locator is unresolved when its key is NULL, is not the decimal text of
// its own integer ("05", "5.0"), or names no row of the embedded table.
std::string unresolved_count_sql(const RawSourceTable& table) {
  const std::string rowid = quote_sql_identifier(table.source_rowid_column);
  return "WITH locator(source_key) AS (SELECT source_key FROM temp.quillmoth_source_locator_key "
         "WHERE source_path = ?1 AND source_table = ?2) SELECT COUNT(*) FROM locator l LEFT JOIN " +
         quote_sql_identifier(table.embedded_table_name) + " raw ON raw." + rowid +
         " = CAST(l.source_key AS INTEGER) WHERE l.source_key <> printf('%lld', CAST(l.source_key AS INTEGER)) "
         "OR raw." + rowid + " IS NULL";
}

std::uint64_t count_unresolved(const SqliteConnection& db, const RawSourceTable& table,
                               const LocatorDomain& domain) {
  const SqliteStatement count(db.handle(), unresolved_count_sql(table), kCountFailure);
  std::uint64_t unresolved = 0;
  for (const std::string& path : domain.path_spellings) {
    count.bind_borrowed_text(1, path, kCountFailure);
    count.bind_borrowed_text(2, table.source_table, kCountFailure);
    count.step_one_row(kCountFailure);
    unresolved += static_cast<std::uint64_t>(column_non_negative(count, 0));
    sqlite3_reset(count.handle());
  }
  return unresolved;
}

}  // namespace

void validate_source_locators(const SqliteConnection& db, const RawSourceSnapshot& snapshot) {
  const LocatorKeys keys(db);
  const LocatorDomains domains = inventory_locator_domains(db);
  for (const RawSourceTable& table : snapshot.tables) {
    const auto found = domains.find({normalized_source_path(table.source_path), table.source_table});
    if (found == domains.end()) continue;
    const std::string where = table.source_path + ":" + table.source_table;
    if (table.source_rowid_column.empty()) {
      throw std::runtime_error("source-linked analysis rows reference embedded table without a stable rowid: " +
                               where);
    }
    const std::uint64_t unresolved = count_unresolved(db, table, found->second);
    if (unresolved > 0) {
      throw std::runtime_error("source-linked analysis rows do not resolve to an embedded raw row: " + where +
                               " (" + std::to_string(unresolved) + " unresolved of " +
                               std::to_string(found->second.row_count) + ")");
    }
  }
}

void create_source_locator_views(const SqliteConnection& db) {
  create_sql_object_group(db.handle(), SqlObjectGroup::source_locator_views, "failed to create source locator views: ");
}

}  // namespace quillmoth
