#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "model/sqlite_connection.hpp"

namespace quillmoth {

// A read-write connection to a database the program writes (a compatibility
// sidecar or an augmented database).
using OutputConnection = SqliteConnection;

// Opens the sidecar file at `path` (created when missing), read-write, no
// busy timeout: a file locked by another process fails the first write at
// once. Failure: SqliteError "failed to open compatibility sidecar: " and
// SQLite's message ("unknown sqlite open error" without a handle).
OutputConnection open_compatibility_sidecar(std::string_view path);

// The words a failure names the output being written with, each followed by
// SQLite's message: a failed open, a failed statement, a failed close.
struct OutputFailureWords {
  std::string_view open;
  std::string_view materialize;
  std::string_view close;
};

// The compatibility sidecar's words, which every writer of the pipeline
// uses, and the augmented database's, whose pipeline run re-words them.
inline constexpr OutputFailureWords kCompatibilitySidecarFailureWords{
    "failed to open compatibility sidecar: ", "failed to materialize compatibility sidecar: ",
    "failed to close compatibility sidecar: "};
inline constexpr OutputFailureWords kAugmentedDbFailureWords{
    "failed to open augmented DB: ", "failed to materialize augmented DB: ", "failed to close augmented DB: "};

// The prefix of a failed statement on a sidecar.
inline constexpr std::string_view kSidecarExecError = kCompatibilitySidecarFailureWords.materialize;

// Runs `step`; a SqliteError it throws in the compatibility sidecar's words
// is thrown again in `words`, with its code, SQLite's message and its
// suffix. Any other failure passes unchanged.
template <class Step>
void with_output_failure_context(const OutputFailureWords& words, Step&& step) {
  try {
    std::forward<Step>(step)();
  } catch (const SqliteError& error) {
    const OutputFailureWords& sidecar = kCompatibilitySidecarFailureWords;
    const std::pair<std::string_view, std::string_view> rewordings[] = {
        {sidecar.open, words.open}, {sidecar.materialize, words.materialize}, {sidecar.close, words.close}};
    for (const auto& [from, to] : rewordings) {
      if (error.prefix() != from) continue;
      const std::string_view message = error.what();
      throw SqliteError(to, error.code(), error.sqlite_message(),
                        message.substr(from.size() + error.sqlite_message().size()));
    }
    throw;
  }
}

// The prefix of a failed column test on a sidecar table (has_column).
inline constexpr std::string_view kSidecarInspectError = "failed to inspect compatibility table: ";

// The message prefixes of one table family's statements; each is followed
// by SQLite's message.
struct SidecarStatementWords {
  std::string_view prepare;
  std::string_view text_bind;
  std::string_view borrowed_text_bind;
  std::string_view integer_bind;
  std::string_view real_bind;
  std::string_view null_bind;
};

// "failed to prepare compatibility sidecar SQL: ", "failed to bind
// compatibility sidecar text: ", ...: the words of the sidecar tables.
const SidecarStatementWords& compatibility_sidecar_words();

// A prepared statement that a writer binds and steps once per row. Parameter
// indexes are 1-based, in the column order of the prepared text. Its
// failures read with the family's words (the sidecar's by default); the
// words must outlive the statement.
class SidecarStatement {
 public:
  SidecarStatement(sqlite3* db, const std::string& sql);
  SidecarStatement(sqlite3* db, const std::string& sql, const SidecarStatementWords& words);

  // Texts are bound with their length, so a NUL byte inside is stored too.
  // bind_text copies the text; bind_borrowed_text does not, and takes only a
  // string that lives on until step_done has run (a row's own field).
  void bind_text(int index, std::string_view text);
  void bind_borrowed_text(int index, const std::string& text);
  void bind_borrowed_text(int index, std::string&& text) = delete;
  // The same for a view of a text that lives on until step_done has run.
  void bind_borrowed_view(int index, std::string_view text);
  void bind_int64(int index, std::int64_t value);
  void bind_real(int index, double value);
  void bind_null(int index);

  // Executes the bound row and readies the statement for the next one. Any
  // result but SQLITE_DONE throws SqliteError `what` + ": " + SQLite's
  // message, without resetting.
  void step_done(std::string_view what) { statement_.step_done(what); }

  sqlite3_stmt* handle() const { return statement_.handle(); }

 private:
  const SidecarStatementWords* words_;
  SqliteStatement statement_;
};

}  // namespace quillmoth
