#include "cli/profile_input_probe.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/cli_test_support.hpp"
#include "cli/input_discovery.hpp"
#include "cli/input_loading.hpp"
#include "cli/program_entry.hpp"
#include "cli/run_one_input.hpp"
#include "support/faulty_sqlite_vfs.hpp"

namespace quillmoth {
namespace {

namespace fs = std::filesystem;
using testing::FaultySqliteVfs;
using testing::TempDir;

constexpr std::size_t kPageSize = 512;

std::size_t read_u16(const std::string& bytes, std::size_t at) {
  return (static_cast<unsigned char>(bytes[at]) << 8) | static_cast<unsigned char>(bytes[at + 1]);
}
void put_u16(std::string& bytes, std::size_t at, std::size_t value) {
  bytes[at] = static_cast<char>(value >> 8);
  bytes[at + 1] = static_cast<char>(value & 0xff);
}
void put_u32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

// An interior table page (its header at `header_at`) with `cells` cells,
// every one of them and its right-most pointer leading to `child`.
std::string interior_page(std::size_t header_at, std::uint32_t child, std::size_t cells) {
  std::string page(kPageSize, '\0');
  const std::size_t top = kPageSize - 5 * cells;  // a cell: 4-byte child, 1-byte rowid
  if (header_at + 12 + 2 * cells > top) throw std::logic_error("too many cells for one page");
  page[header_at] = 0x05;
  put_u16(page, header_at + 3, cells);
  put_u16(page, header_at + 5, top);
  put_u32(page, header_at + 8, child);
  for (std::size_t k = 0; k < cells; ++k) {
    put_u16(page, header_at + 12 + 2 * k, top + 5 * k);
    put_u32(page, top + 5 * k, child);
    page[top + 5 * k + 4] = static_cast<char>(k + 1);
  }
  return page;
}

// A monolithic Ascend profile of a few kilobytes whose schema tree is
// damaged the way a fuzzer found: page 1, the root of sqlite_master, is an
// interior page whose every cell leads to one interior page, and so on
// down to one leaf that holds the real schema rows. Every read of the
// schema walks that leaf once per path (the fan-outs multiplied) and then
// fails, since the second walk meets TASK again. At fan-outs of 50, 70 and
// 70 one read takes a second; these keep the test quick.
std::string write_repeating_schema_tree(const fs::path& path, const std::vector<std::size_t>& fanouts) {
  testing::create_db_from_sql(path.string(),
                              "PRAGMA page_size = 512;"
                              "CREATE TABLE TASK (startNs INTEGER, endNs INTEGER, deviceId INTEGER, "
                              "connectionId INTEGER, globalTaskId INTEGER, globalPid INTEGER, taskType INTEGER, "
                              "contextId INTEGER, streamId INTEGER, taskId INTEGER, modelId INTEGER);"
                              "INSERT INTO TASK VALUES (1000, 2000, 0, 7, 1, 42, 3, 0, 5, 11, 4294967295);");
  std::string bytes = testing::read_file(path);
  if (bytes.size() % kPageSize != 0 || read_u16(bytes, 16) != kPageSize || bytes[100] != 0x0d) {
    throw std::logic_error("the schema must lie on a leaf page 1 of 512 bytes");
  }
  // The leaf: page 1's schema rows, their header moved to the page's start.
  std::string leaf = bytes.substr(0, kPageSize);
  const std::size_t pointers_end = 108 + 2 * read_u16(leaf, 103);
  const std::string header = leaf.substr(100, pointers_end - 100);
  std::fill(leaf.begin(), leaf.begin() + static_cast<std::ptrdiff_t>(pointers_end), '\0');
  leaf.replace(0, header.size(), header);

  std::uint32_t child = static_cast<std::uint32_t>(bytes.size() / kPageSize) + 1;
  bytes += leaf;
  for (std::size_t level = fanouts.size() - 1; level > 0; --level) {
    bytes += interior_page(0, child, fanouts[level]);
    child = static_cast<std::uint32_t>(bytes.size() / kPageSize);
  }
  std::string root = interior_page(100, child, fanouts[0]);
  root.replace(0, 100, bytes, 0, 100);
  put_u32(root, 28, static_cast<std::uint32_t>(bytes.size() / kPageSize));
  bytes.replace(0, kPageSize, root);
  return testing::write_file(path, bytes);
}

// The damaged schema is read once, at the one open of the input, whether
// the program finds the input or a caller hands it to the run directly,
// and the input is refused in SQLite's words.
TEST(ProfileInputProbe, ADamagedSchemaIsReadOnceAndRefused) {
  const TempDir dir;
  const std::string input = write_repeating_schema_tree(dir.path() / "profile.db", {8, 20, 20});
  const std::string refusal = "input is not a supported Ascend/Hygon/CUDA profile DB or directory: " + input +
                              " (malformed database schema (TASK) - table TASK already exists)";
  {
    const FaultySqliteVfs vfs(0, SQLITE_IOERR);
    const testing::ArgumentVector args({"quillmoth", input, "--no-aug-db", "--loop-tree-out", dir.file("tree.md")});
    const testing::StreamCapture capture;
    EXPECT_EQ(run_program(args.argc(), args.argv(), run_one_input), 1);
    EXPECT_EQ(capture.first_err_line(), "error: " + refusal);
    EXPECT_EQ(vfs.read_only_opens(), 1u);
  }
  {
    const FaultySqliteVfs vfs(0, SQLITE_IOERR);
    RunOptions options;
    options.threads = 1;
    options.aug_db_enabled = false;
    options.loop_tree_requested = true;
    options.loop_tree_output_path = dir.file("tree.md");
    options.inputs = {input};
    EXPECT_EQ(testing::message_of([&] { run_one_input(options, input, 0); }), refusal);
    EXPECT_EQ(vfs.read_only_opens(), 1u);
  }
  EXPECT_FALSE(fs::exists(dir.path() / "tree.md"));
}

// Finding an input opens it once for all the probes, and the run opens it
// once more for its probes and its loader together.
TEST(ProfileInputProbe, TheProbesAndTheLoaderShareOneConnection) {
  const TempDir dir;
  struct Case {
    const char* fixture;
    const char* kind;
  };
  const Case cases[] = {
      {"cli_ascend_task", "ascend_sqlite_hot_path"},
      {"nsys_small_export", "cuda_nsys_sqlite"},
      {"hygon_small_profile", "hygon_sqlite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::string input = testing::place_fixture(dir, c.fixture, std::string(c.fixture) + ".db");
    {
      const FaultySqliteVfs vfs(0, SQLITE_IOERR);
      EXPECT_EQ(discover_profile_inputs(input, "auto"), std::vector<std::string>{input});
      EXPECT_EQ(vfs.read_only_opens(), 1u);
    }
    const FaultySqliteVfs vfs(0, SQLITE_IOERR);
    ProfileInputProbe probe(input);
    const std::string kind = resolve_source_kind("auto", input, probe);
    EXPECT_EQ(kind, c.kind);
    const NativeIr profile = load_profile_of_kind(kind, input, 1, false, discarded_diagnostics(), &probe);
    EXPECT_FALSE(profile.source_refs.empty());
    EXPECT_EQ(vfs.read_only_opens(), 1u);
  }
}

}  // namespace
}  // namespace quillmoth
