/*
 * Test helpers that build files and databases in throwaway folders and control the environment and
 * the paths tests see. TempDir gives each test a fresh folder. fixture_db and copy_sample copy
 * their sources into that folder so tests work on copies, and create_db_from_sql builds a database
 * there from SQL text. sample_path finds samples under QUILLMOTH_SAMPLES_DIR or a compiled-in
 * folder, and AbsentSamples records those it could not find.
 */
#include "support/fixtures.hpp"

#include <sqlite3.h>
#include <stdlib.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace quillmoth::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "quillmoth-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so the buffer holds the created folder's name
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Owner permissions are restored on the root first, so a test that made the folder unwritable
  // can still have it removed. Errors are ignored so the destructor never throws.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

std::string fixture_db(const TempDir& dir, std::string_view name) {
  const fs::path source = fs::path(QUILLMOTH_FIXTURE_DB_DIR) / (std::string(name) + ".db");
  if (!fs::exists(source)) throw std::runtime_error("fixture database was not built: " + source.string());
  const fs::path target = dir.path() / (std::string(name) + ".db");
  // Tests get their own copy, and a copy already in the folder is replaced, so repeated calls
  // start from the built fixture.
  fs::copy_file(source, target, fs::copy_options::overwrite_existing);
  return target.string();
}

namespace {

// Statements that SQLite refuses inside a transaction (a journal-mode change)
// or that manage one themselves run on their own.
bool runs_outside_a_transaction(std::string_view statement) {
  const std::size_t start = statement.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return false;
  std::string word;
  for (std::size_t at = start; at < statement.size() && std::isalpha(static_cast<unsigned char>(statement[at])); ++at) {
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(statement[at])));
  }
  return word == "PRAGMA" || word == "BEGIN" || word == "COMMIT" || word == "END" || word == "ROLLBACK" ||
         word == "VACUUM";
}

}  // namespace

// Runs the statements one by one inside one transaction: a fixture of a few
// hundred INSERTs costs a few hundred file syncs otherwise.
void create_db_from_sql(const std::string& path, std::string_view sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    const std::string message = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw std::runtime_error("cannot create test database " + path + ": " + message);
  }
  // Closes the connection before throwing, so no path out of this function leaves it open.
  const auto fail = [&](const std::string& message) {
    sqlite3_close_v2(db);
    throw std::runtime_error("test database SQL failed: " + message);
  };
  const auto exec = [&](const char* text) {
    if (sqlite3_exec(db, text, nullptr, nullptr, nullptr) != SQLITE_OK) fail(sqlite3_errmsg(db));
  };
  const std::string text(sql);
  const char* rest = text.c_str();
  // True only while a transaction that this function began is open; transactions begun by the
  // SQL's own BEGIN are left to that SQL.
  bool ours = false;
  while (*rest != '\0') {
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    // tail is where the next statement starts, and the text between rest and tail is the statement
    // just prepared.
    if (sqlite3_prepare_v2(db, rest, -1, &statement, &tail) != SQLITE_OK) fail(sqlite3_errmsg(db));
    const std::string_view statement_text(rest, static_cast<std::size_t>(tail - rest));
    rest = tail;
    // A remainder of only whitespace or comments prepares to a null statement and is skipped.
    if (statement == nullptr) continue;
    const bool alone = runs_outside_a_transaction(statement_text);
    if (alone && ours) {
      exec("COMMIT");
      ours = false;
    } else if (!alone && sqlite3_get_autocommit(db) != 0) {
      exec("BEGIN");
      ours = true;
    }
    int rc = SQLITE_ROW;
    while (rc == SQLITE_ROW) rc = sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) fail(sqlite3_errmsg(db));
  }
  if (ours) exec("COMMIT");
  if (sqlite3_close_v2(db) != SQLITE_OK) throw std::runtime_error("cannot close test database " + path);
}

std::string write_file(const fs::path& path, std::string_view content) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
  // The stream is checked after writing, so both a failed open and a failed write throw.
  if (!out) throw std::runtime_error("cannot write test file " + path.string());
  return path.string();
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::set<std::string> files_under(const fs::path& folder) {
  std::set<std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    // Paths are relative to the folder and kept in a sorted set, so results compare equal whatever
    // order the iteration gives.
    if (!entry.is_directory()) files.insert(fs::relative(entry.path(), folder).string());
  }
  return files;
}

std::optional<std::string> sample_path(std::string_view relative) {
  const char* folder = std::getenv("QUILLMOTH_SAMPLES_DIR");
  // An empty QUILLMOTH_SAMPLES_DIR counts as unset, so the compiled-in folder is used.
  const fs::path path = fs::path(folder != nullptr && *folder != '\0' ? folder : QUILLMOTH_SAMPLES_DIR) / relative;
  std::error_code ec;
  // The error_code overload returns nullopt for a missing folder instead of throwing; folders and
  // other non-regular entries also return nullopt.
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  return fs::weakly_canonical(path).string();
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable(const char* name, const char* value) : name_(name) {
  // The old value is saved before the change; saved_ staying empty marks a variable that was
  // unset, which is kept apart from one set to an empty string.
  if (const char* old = getenv(name)) saved_ = old;
  if (value == nullptr) {
    unsetenv(name);
  } else {
    setenv(name, value, 1);
  }
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
  if (saved_) {
    setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The next search starts after the inserted text, so a `to` that contains `from` is not replaced
  // again. For example, "a"→"aa" in "aa" gives "aaaa".
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

fs::path source_tree_path(std::string_view relative) { return fs::path(QUILLMOTH_SOURCE_ROOT) / relative; }

std::string text_fixture_path(std::string_view name) {
  return (fs::path(QUILLMOTH_FIXTURE_SOURCE_DIR) / name).string();
}

std::optional<std::string> copy_sample(const TempDir& dir, std::string_view relative) {
  const auto source = sample_path(relative);
  if (!source) return std::nullopt;
  // Only the file name is kept, so the copy sits directly in the folder whatever subfolder the
  // sample has.
  const fs::path target = dir.path() / fs::path(relative).filename();
  fs::copy_file(*source, target, fs::copy_options::overwrite_existing);
  return target.string();
}

std::optional<std::string> AbsentSamples::copy(const TempDir& dir, std::string_view relative) {
  auto path = copy_sample(dir, relative);
  // The relative name is recorded so that QUILLMOTH_SKIP_IF_SAMPLES_ABSENT can list it later.
  if (!path) note(relative);
  return path;
}

}  // namespace quillmoth::testing
