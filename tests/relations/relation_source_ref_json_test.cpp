/*
 * Checks that the relation source JSON turns a path into an absolute, normalised one only when it
 * names an existing regular file, escapes control bytes, quotes and backslashes, and that the
 * runtime and device id formatters print any unsigned value in full.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "anchors/source_ref_json.hpp"
#include "relations/runtime_device_rows.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

// Formats a row with id 3 and the given path as a "device_event" relation. json_of builds the text
// expected for the same row, so each check compares whole strings.
std::string relation_json(const std::string& path) {
  SourceRefRow row;
  row.id = SourceRefId{3};
  row.source_path = path;
  return format_relation_source_ref_json(row, "device_event");
}

// The path is spliced in verbatim, so callers pass text that is already escaped.
std::string json_of(const std::string& path) {
  return "{\"source_ref_id\":3,\"source_path\":\"" + path + "\",\"relation_object\":\"device_event\"}";
}

TEST(RelationSourceRefJson, PathMadeAbsoluteOnlyForExistingFiles) {
  testing::TempDir dir;
  const std::filesystem::path folder(dir.path());
  std::ofstream(folder / "a.db") << "x";
  std::filesystem::create_directory(folder / "sub");
  const std::filesystem::path previous = std::filesystem::current_path();
  // Relative paths now resolve inside the temporary folder. The old directory is restored at the
  // end, because EXPECT failures do not stop the test.
  std::filesystem::current_path(folder);
  const std::string absolute_file = (std::filesystem::absolute("a.db").lexically_normal()).string();
  // "./sub/../a.db" names an existing file, so it becomes the absolute normalised path.
  // "missing.db" does not exist and "sub" is a directory, so both stay exactly as given.
  EXPECT_EQ(relation_json("./sub/../a.db"), json_of(absolute_file));
  EXPECT_EQ(relation_json("missing.db"), json_of("missing.db"));
  EXPECT_EQ(relation_json("sub"), json_of("sub"));
  SourceRefRow missing;
  missing.source_path = "missing.db";
  // format_source_ref_json behaves differently: it makes even a missing relative path absolute
  // against the current directory.
  EXPECT_NE(format_source_ref_json(missing).find((folder / "missing.db").lexically_normal().string()),
            std::string::npos);
  std::filesystem::current_path(previous);
}

TEST(RelationSourceRefJson, ControlBytesAreEscaped) {
  EXPECT_EQ(relation_json("/a\nb\x01\"\\"), json_of("/a\\nb\\u0001\\\"\\\\"));
  // Bytes at or above 0x80 are copied unescaped, since the expected text equals the input.
  EXPECT_EQ(relation_json("/caf\xC3\xA9\xFF"), json_of("/caf\xC3\xA9\xFF"));
}

TEST(RuntimeDeviceIds, FormatAnyValue) {
  EXPECT_EQ(format_runtime_call_id(0), "runtime-call-0");
  // 4294967295 is the largest 32-bit unsigned value and comes out without truncation or a sign.
  EXPECT_EQ(format_device_work_event_id(4294967295u), "device-work-event-4294967295");
  EXPECT_EQ(format_device_work_graph_launch_id(12), "device-work-graph-launch-12");
}

}  // namespace
}  // namespace quillmoth
