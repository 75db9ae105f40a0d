#include "ascend/split_tables.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quillmoth {
namespace {

TEST(SplitDeviceId, TheDeviceFolderTwoLevelsAboveTheDatabase) {
  struct Case {
    const char* path;
    std::uint32_t device;
  };
  const std::vector<Case> cases = {
      {"/p/device_7/sqlite/ascend_task.db", 7},
      {"/p/device_12x/sqlite/a.db", 12},          // digits up to the first other character
      {"/p/device_/sqlite/a.db", 0},              // no digits
      {"/p/device_-3/sqlite/a.db", 0},            // no sign
      {"/p/dev7/sqlite/a.db", 0},
      {"/p/Device_7/sqlite/a.db", 0},
      {"/p/host/sqlite/runtime.db", 0},
      {"/p/device_4294967298/sqlite/a.db", 2},    // kept to 32 bits
      {"/p/device_99999999999999999999/sqlite/a.db", 0},  // beyond 64 bits
      {"device_3/sqlite/a.db", 3},                // a relative path, as written
      {"a.db", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ascend_sqlite_detail::split_device_id(SplitTableInventory{c.path, "AscendTask", "", 0}), c.device)
        << c.path;
  }
}

}  // namespace
}  // namespace quillmoth
