// What every sample produces, pinned the way trace processors test their
// importers: the program runs on the sample as a user runs it (the default
// augmented database beside the input and a Perfetto timeline), and what it
// wrote is compared with one golden text file per sample
// (tests/cli/golden/samples/; QUILLMOTH_UPDATE_GOLDEN=1 rewrites them after a
// deliberate change of output):
//   - every table and view of the database, the embedded profiler tables
//     included: its row count and a SHA-256 of its rows in a canonical order;
//   - the timeline: a SHA-256 of its events in a canonical order and the
//     number of events of each category.
// A mismatch names each table, view or category that moved.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/sha256.hpp"
#include "model/sqlite_connection.hpp"
#include "model/sqlite_reader.hpp"
#include "perfetto/perfetto_test_support.hpp"
#include "support/fixtures.hpp"
#include "support/golden_file.hpp"
#include "support/program_run.hpp"

namespace quillmoth {
namespace {

namespace fs = std::filesystem;
using testing::shell_quote;
using testing::TempDir;

// Texts that name the machine's folders: the run's folder (the input's and
// outputs' paths) and the source tree (the default rule manifests' paths).
// Each is written as a fixed word, so that the digests do not depend on
// where the test runs.
class FolderWords {
 public:
  FolderWords(const fs::path& run_folder, const fs::path& source_tree) {
    add(run_folder, "<run>");
    add(source_tree, "<source>");
    // Longer folders first, so a folder inside another is replaced whole.
    std::sort(words_.begin(), words_.end(), [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  }

  std::string apply(std::string_view text) const {
    std::string out(text);
    for (const auto& [folder, word] : words_) out = testing::replace_all(std::move(out), folder, word);
    return out;
  }

 private:
  // Both the folder as named and as resolved (a temporary folder reached
  // through a symlink is written resolved by the program).
  void add(const fs::path& folder, const std::string& word) {
    std::error_code ec;
    for (const fs::path& form : {folder.lexically_normal(), fs::weakly_canonical(folder, ec)}) {
      std::string text = form.string();
      while (text.size() > 1 && text.back() == '/') text.pop_back();
      if (text.size() > 1) words_.emplace_back(text, word);
    }
  }

  std::vector<std::pair<std::string, std::string>> words_;
};

// One value with its storage class, as the canonical row text holds it: a
// text's length goes before its bytes, so that no text can pass for a
// column boundary.
void append_canonical_value(std::string& row, sqlite3_stmt* statement, int column, const FolderWords& folders) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_NULL:
      row += "null";
      return;
    case SQLITE_INTEGER:
      row += "integer:" + std::to_string(sqlite3_column_int64(statement, column));
      return;
    case SQLITE_FLOAT: {
      char text[40];
      std::snprintf(text, sizeof text, "%.17g", sqlite3_column_double(statement, column));
      row += "real:";
      row += text;
      return;
    }
    case SQLITE_TEXT: {
      const std::string text = folders.apply(column_view(statement, column));
      row += "text:" + std::to_string(text.size()) + ":" + text;
      return;
    }
    default: {
      const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement, column));
      const int size = sqlite3_column_bytes(statement, column);
      static constexpr char kHex[] = "0123456789abcdef";
      row += "blob:";
      for (int i = 0; i < size; ++i) {
        row += kHex[bytes[i] >> 4];
        row += kHex[bytes[i] & 15];
      }
    }
  }
}

// The SHA-256 of rows sorted bytewise, each row followed by a newline.
std::string sorted_rows_digest(std::vector<std::string>& rows) {
  std::sort(rows.begin(), rows.end());
  Sha256 digest;
  for (const std::string& row : rows) digest.update(row).update("\n");
  return digest.hex_digest();
}

// "table NAME rows=N sha256=H" (or "view ...") for every table and view of
// the database, in name order.
std::vector<std::string> database_digest_lines(const std::string& path, const FolderWords& folders) {
  const SqliteConnection db(path, SqliteOpenFlags{}, path, "out of memory");
  const SqliteStatement relations(db.handle(),
                                  "SELECT type, name FROM sqlite_master WHERE type IN ('table', 'view') ORDER BY name",
                                  "sample digest: ");
  std::vector<std::string> lines;
  while (relations.step_row("sample digest: ")) {
    const std::string type = column_text(relations.handle(), 0);
    const std::string name = column_text(relations.handle(), 1);
    const std::string prefix = "sample digest of " + name + ": ";
    const SqliteStatement rows(db.handle(), "SELECT * FROM " + quote_sql_identifier(name), prefix);
    const int columns = sqlite3_column_count(rows.handle());
    std::vector<std::string> canonical;
    while (rows.step_row(prefix)) {
      std::string row;
      for (int column = 0; column < columns; ++column) {
        if (column > 0) row += '\t';
        append_canonical_value(row, rows.handle(), column, folders);
      }
      canonical.push_back(std::move(row));
    }
    const std::size_t count = canonical.size();
    lines.push_back(type + " " + name + " rows=" + std::to_string(count) + " sha256=" + sorted_rows_digest(canonical));
  }
  return lines;
}

// "timeline events=N sha256=H", then "timeline category C events=N" for
// each category (a metadata event has none: "(none, ph M)"), in order, then
// "timeline document fields=N sha256=H" for the document's other members.
// Each event is its minified JSON text; the events are hashed sorted. SQLite's
// JSON functions read the document, on a scratch database at `scratch`.
std::vector<std::string> timeline_digest_lines(const std::string& path, const std::string& scratch,
                                               const FolderWords& folders) {
  const std::string document = testing::gunzip_file(path);
  const SqliteConnection db(scratch, SqliteOpenFlags{.access = SqliteAccess::read_write_create}, scratch,
                            "out of memory");
  const SqliteStatement events(db.handle(),
                               "SELECT coalesce(json_extract(value, '$.cat'), '(none, ph ' || "
                               "json_extract(value, '$.ph') || ')'), json(value) FROM json_each(?1, '$.traceEvents')",
                               "timeline digest: ");
  events.bind_borrowed_text(1, document, "timeline digest: ");
  std::vector<std::string> canonical;
  std::map<std::string, std::size_t> per_category;
  while (events.step_row("timeline digest: ")) {
    ++per_category[column_text(events.handle(), 0)];
    canonical.push_back(folders.apply(column_view(events.handle(), 1)));
  }
  std::vector<std::string> lines{"timeline events=" + std::to_string(canonical.size()) +
                                 " sha256=" + sorted_rows_digest(canonical)};
  for (const auto& [category, count] : per_category) {
    lines.push_back("timeline category " + category + " events=" + std::to_string(count));
  }
  // The document's other members (its format, time origin and database).
  const SqliteStatement rest(db.handle(),
                             "SELECT (SELECT COUNT(*) FROM json_each(?1) WHERE key <> 'traceEvents'), "
                             "json_remove(?1, '$.traceEvents')",
                             "timeline digest: ");
  rest.bind_borrowed_text(1, document, "timeline digest: ");
  if (rest.step_row("timeline digest: ")) {
    lines.push_back("timeline document fields=" + column_text(rest.handle(), 0) +
                    " sha256=" + sha256_hex(folders.apply(column_view(rest.handle(), 1))));
  }
  return lines;
}

// A digest line's key: all before " rows=", " events=" or " fields="
// ("view NAME", "timeline category C", "timeline", "timeline document").
std::string line_key(const std::string& line) {
  for (const char* field : {" rows=", " events=", " fields="}) {
    const std::size_t at = line.rfind(field);
    if (at != std::string::npos) return line.substr(0, at);
  }
  return line;
}

std::map<std::string, std::string> lines_by_key(const std::string& text) {
  std::map<std::string, std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') lines[line_key(line)] = line;
  }
  return lines;
}

// One line per table, view or category whose count or hash moved, came or
// went; empty when the two texts agree.
std::string digest_changes(const std::string& expected, const std::string& actual) {
  const std::map<std::string, std::string> want = lines_by_key(expected);
  const std::map<std::string, std::string> got = lines_by_key(actual);
  std::string changes;
  for (const auto& [key, line] : want) {
    const auto found = got.find(key);
    if (found == got.end()) {
      changes += "  gone:    " + line + "\n";
    } else if (found->second != line) {
      changes += "  changed: " + line + "\n        -> " + found->second.substr(key.size() + 1) + "\n";
    }
  }
  for (const auto& [key, line] : got) {
    if (want.find(key) == want.end()) changes += "  new:     " + line + "\n";
  }
  return changes;
}

struct SampleCase {
  const char* label;     // the test's name
  const char* relative;  // under ../shared/samples/, or the bundled SQL under the source tree
  bool bundled;
};

const SampleCase kSamples[] = {
    {"ascend_sample", "examples/ascend_sample.sql", true},
    {"gaussian_elimination", "nsys/gaussian-elimination.sqlite", false},
    {"nsight_graph_trace", "nsys/nsight-2025.5.2-graph-trace.sqlite", false},
    {"level0_rank0", "ascend/level0_rank0_ascend_pytorch_profiler_0.db", false},
    {"level0_rank1", "ascend/level0_rank1_ascend_pytorch_profiler_1.db", false},
    {"level1_rank0", "ascend/level1_rank0_ascend_pytorch_profiler_0.db", false},
};

// Names the case in gtest's messages.
void PrintTo(const SampleCase& sample, std::ostream* out) { *out << sample.relative; }

class SampleDiff : public ::testing::TestWithParam<SampleCase> {};

TEST_P(SampleDiff, EveryTableViewAndTimelineEventIsAsPinned) {
  const SampleCase& sample = GetParam();
  const TempDir dir;
  std::string input;
  if (sample.bundled) {
    input = dir.file("ascend_sample.db");
    testing::create_db_from_sql(input, testing::read_file(testing::source_tree_path(sample.relative)));
  } else {
    QUILLMOTH_COPY_SAMPLE_OR_SKIP(copy, dir, sample.relative);
    input = copy;
  }
  const std::string timeline = dir.file("timeline.json.gz");
  const testing::ProgramRun run =
      testing::run_program(dir, QUILLMOTH_PROGRAM, shell_quote(input) + " --perfetto-out " + shell_quote(timeline));
  ASSERT_EQ(run.status, 0) << run.err;

  const FolderWords folders(dir.path(), testing::source_tree_path(""));
  std::string actual = "# " + std::string(sample.relative) + ": quillmoth INPUT --perfetto-out timeline.json.gz\n";
  for (const std::string& line : database_digest_lines((dir.path() / "quillmoth/analysis.db").string(), folders)) {
    actual += line + "\n";
  }
  for (const std::string& line : timeline_digest_lines(timeline, dir.file("timeline-digest.db"), folders)) actual += line + "\n";

  const std::string golden = "tests/cli/golden/samples/" + std::string(sample.label) + ".txt";
  const std::string changes = digest_changes(testing::golden_text(golden, actual), actual);
  EXPECT_TRUE(changes.empty()) << "what " << sample.relative << " produces moved from " << golden << ":\n"
                               << changes << "after a deliberate change of output, rerun with QUILLMOTH_UPDATE_GOLDEN=1";
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleDiff, ::testing::ValuesIn(kSamples),
                         [](const ::testing::TestParamInfo<SampleCase>& info) { return std::string(info.param.label); });

// The comparison names what moved, came and went, and nothing that stayed.
TEST(SampleDiffChanges, NameEachRelationOrCategoryThatMoved) {
  const std::string golden =
      "# header\n"
      "table a rows=1 sha256=x\n"
      "view b rows=2 sha256=y\n"
      "table gone rows=0 sha256=z\n"
      "timeline events=3 sha256=t\n"
      "timeline category c events=3\n";
  const std::string actual =
      "# another header\n"
      "table a rows=1 sha256=x\n"
      "view b rows=2 sha256=w\n"
      "table new rows=0 sha256=z\n"
      "timeline events=4 sha256=u\n"
      "timeline category c events=3\n"
      "timeline category d events=1\n";
  EXPECT_EQ(digest_changes(golden, golden), "");
  EXPECT_EQ(digest_changes(golden, actual),
            "  gone:    table gone rows=0 sha256=z\n"
            "  changed: timeline events=3 sha256=t\n"
            "        -> events=4 sha256=u\n"
            "  changed: view b rows=2 sha256=y\n"
            "        -> rows=2 sha256=w\n"
            "  new:     table new rows=0 sha256=z\n"
            "  new:     timeline category d events=1\n");
}

// The canonical rows keep each value's storage class (1, 1.0, '1' differ),
// and a folder's name in any text becomes its word.
TEST(SampleDiffChanges, RowsKeepStorageClassesAndHideTheFolders) {
  const TempDir dir;
  const std::string path = dir.file("d.db");
  const std::string folder = dir.path().string();
  testing::create_db_from_sql(path, "CREATE TABLE t (v); INSERT INTO t VALUES (1), (1.0), ('1'), (x'01'), (NULL), ('" +
                                        folder + "/in.db'); CREATE TABLE u (v); INSERT INTO u VALUES (1), (1), (1), "
                                        "(1), (1), ('<run>/in.db'); CREATE VIEW w AS SELECT * FROM t;");
  const FolderWords folders(dir.path(), "/nonexistent-source-tree");
  const std::vector<std::string> lines = database_digest_lines(path, folders);
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[0].substr(0, lines[0].find(" sha256=")), "table t rows=6");
  EXPECT_EQ(lines[2].substr(0, lines[2].find(" sha256=")), "view w rows=6");
  EXPECT_EQ(lines[0].substr(lines[0].find(" sha256=")), lines[2].substr(lines[2].find(" sha256=")))
      << "a view hashes like the table it shows";
  EXPECT_NE(lines[0].substr(lines[0].find(" sha256=")), lines[1].substr(lines[1].find(" sha256=")));
  std::vector<std::string> rows{"integer:1", "null", "real:1", "text:1:1", "blob:01",
                                "text:" + std::to_string(std::string("<run>/in.db").size()) + ":<run>/in.db"};
  EXPECT_EQ(lines[0], "table t rows=6 sha256=" + sorted_rows_digest(rows));
}

}  // namespace
}  // namespace quillmoth
