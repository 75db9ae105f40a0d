#include "cli/input_loading.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_test_support.hpp"

namespace quillmoth {
namespace {

using testing::StreamCapture;
using testing::TempDir;

// A split profile directory runs the split loader whether it is asked for
// or found by "auto", as it does for the program and profile_dump.
TEST(InputLoading, ASplitProfileDirectoryRunsTheSplitLoader) {
  const TempDir dir;
  testing::place_fixture(dir, "ascend_split_device0", "PROF/device_0/sqlite/ascend_task.db");
  testing::place_fixture(dir, "ascend_split_device1", "PROF/device_1/sqlite/ascend_task.db");
  testing::place_fixture(dir, "ascend_split_host", "PROF/host/sqlite/runtime.db");
  const std::string folder = dir.file("PROF");
  for (const char* requested : {"auto", "ascend_sqlite_split"}) {
    SCOPED_TRACE(requested);
    const std::string kind = resolve_source_kind(requested, folder);
    EXPECT_EQ(kind, "ascend_sqlite_split");
    const StreamCapture capture;
    const NativeIr profile = load_profile_of_kind(kind, folder, 4, false);
    EXPECT_EQ(capture.err(), "warning: using Ascend split SQLite fallback: " + folder + "\n");
    EXPECT_EQ(profile.tasks.size(), 13u);
    EXPECT_EQ(profile.communication_ops.size(), 2u);
    EXPECT_EQ(profile.runtime_calls.size(), 3u);
    ASSERT_FALSE(profile.source_refs.empty());
    EXPECT_EQ(profile.source_refs[0].source_kind, "ascend_sqlite_split");
  }
}

}  // namespace
}  // namespace quillmoth
