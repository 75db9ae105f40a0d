// The grammar debug document as the program writes it: exact bytes for two
// small hipprof runs (tests/cli/golden/), and a document that SQLite's JSON
// parser accepts and that is well-formed UTF-8 for every real sample.
#include <gtest/gtest.h>

#include <iconv.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fixtures.hpp"
#include "support/golden_file.hpp"
#include "support/program_run.hpp"

namespace quillmoth {
namespace {

using testing::ProgramRun;
using testing::TempDir;

// `quillmoth INPUT --no-aug-db --threads 2 --grammar-debug-out -`.
ProgramRun run_grammar_debug(const TempDir& dir, const std::string& input) {
  return testing::run_program(dir, QUILLMOTH_PROGRAM,
                              testing::shell_quote(input) + " --no-aug-db --threads 2 --grammar-debug-out -");
}

bool sqlite_json_valid(const std::string& text) {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) throw std::runtime_error("cannot open SQLite");
  sqlite3_stmt* statement = nullptr;
  bool valid = false;
  if (sqlite3_prepare_v2(db, "SELECT json_valid(?1)", -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_bind_text(statement, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    valid = sqlite3_column_int(statement, 0) == 1;
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return valid;
}

// The C library's own UTF-8 decoder, apart from the program's writer:
// json_valid lets malformed UTF-8 through.
bool iconv_accepts_utf8(const std::string& text) {
  iconv_t converter = iconv_open("UTF-32LE", "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no UTF-8 converter");
  std::vector<char> input(text.begin(), text.end());
  std::vector<char> output(4 * input.size() + 4);
  char* in = input.data();
  char* out = output.data();
  std::size_t in_left = input.size();
  std::size_t out_left = output.size();
  const std::size_t converted = iconv(converter, &in, &in_left, &out, &out_left);
  iconv_close(converter);
  return converted != static_cast<std::size_t>(-1) && in_left == 0;
}

std::string golden_path(const std::string& name) { return "tests/cli/golden/" + name; }

TEST(GrammarDebugOutput, PinsTheDocumentsOfTwoSmallRuns) {
  struct Case {
    const char* fixture;
    const char* golden;
  };
  // A Fan1, Fan2 loop between two other kernels; and kernel names holding
  // malformed UTF-8, quotes, a backslash and control bytes.
  const Case cases[] = {
      {"grammar_debug_loop", "grammar_debug_loop.json"},
      {"grammar_debug_odd_names", "grammar_debug_odd_names.json"},
  };
  for (const Case& c : cases) {
    const TempDir dir;
    const ProgramRun run = run_grammar_debug(dir, testing::fixture_db(dir, c.fixture));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, testing::golden_text(golden_path(c.golden), run.out)) << c.fixture;
    EXPECT_TRUE(sqlite_json_valid(run.out)) << c.fixture;
    EXPECT_TRUE(iconv_accepts_utf8(run.out)) << c.fixture;
  }
  EXPECT_FALSE(iconv_accepts_utf8("k_\xff"));  // the check itself tells bad bytes
}

TEST(GrammarDebugOutput, EverySampleGivesValidUtf8Json) {
  testing::AbsentSamples absent;
  for (const char* relative :
       {"nsys/gaussian-elimination.sqlite", "nsys/nsight-2025.5.2-graph-trace.sqlite",
        "ascend/level0_rank0_ascend_pytorch_profiler_0.db", "ascend/level0_rank1_ascend_pytorch_profiler_1.db",
        "ascend/level1_rank0_ascend_pytorch_profiler_0.db"}) {
    const TempDir dir;
    const auto sample = absent.copy(dir, relative);
    if (!sample) continue;
    const ProgramRun run = run_grammar_debug(dir, *sample);
    EXPECT_EQ(run.status, 0) << relative << ": " << run.err;
    EXPECT_TRUE(sqlite_json_valid(run.out)) << relative;
    EXPECT_TRUE(iconv_accepts_utf8(run.out)) << relative;
    EXPECT_NE(run.out.find("\"ok\": true,"), std::string::npos) << relative;
  }
  QUILLMOTH_SKIP_IF_SAMPLES_ABSENT(absent);
}

// The Gaussian elimination's 8190 kernels are 4095 rounds of Fan1, Fan2: one
// pair macro and one loop of it cover the whole run.
TEST(GrammarDebugOutput, GaussianEliminationIsOneLoopOfFan1Fan2) {
  const TempDir dir;
  QUILLMOTH_COPY_SAMPLE_OR_SKIP(sample, dir, "nsys/gaussian-elimination.sqlite");
  const ProgramRun run = run_grammar_debug(dir, sample);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string& document = run.out;
  EXPECT_NE(document.find("    \"stop_reason\": \"done\",\n    \"ok\": true,\n"), std::string::npos);
  EXPECT_NE(document.find("    \"live_node_count\": 1,\n"), std::string::npos);
  EXPECT_NE(document.find("      \"level\": \"RP\",\n      \"definition_len\": 2,\n      \"replace_count\": 4095,\n"),
            std::string::npos);
  EXPECT_NE(document.find("\"name\": \"Fan1\"}, {\"id\": "), std::string::npos);
  EXPECT_NE(document.find("\"name\": \"Fan2\"}]\n"), std::string::npos);
  EXPECT_NE(document.find("      \"level\": \"LP\",\n      \"definition_len\": 4095,\n"), std::string::npos);
  EXPECT_NE(document.find("\"source_begin\": 0, \"source_end\": 8190}\n  ]\n}\n"), std::string::npos);
}

}  // namespace
}  // namespace quillmoth
