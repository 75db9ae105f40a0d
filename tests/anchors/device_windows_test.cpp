/*
 * Checks the interval lookups: WindowList by time, ReplayLaunchWindows by launch device, and
 * CollectiveWindows by device and full connection id. A WindowList is filled with add and sealed
 * before contains or overlaps is asked. The other two are built straight from a profile.
 */
#include "anchors/device_windows.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "anchor_test_support.hpp"

namespace quillmoth {
namespace {

using Windows = std::vector<std::pair<std::int64_t, std::int64_t>>;

// Seals after all adds, because every query below is asked only of a sealed list.
WindowList sealed(const Windows& windows) {
  WindowList list;
  for (const auto& [start, end] : windows) list.add(start, end);
  list.seal();
  return list;
}

TEST(WindowList, ContainsLooksAtEveryWindowStartedBeforeTheInterval) {
  struct Case {
    const char* what;
    Windows windows;
    std::int64_t start;
    std::int64_t end;
    bool contains;
    bool overlaps;
  };
  // contains needs the interval inside one window, ends included. overlaps also counts a shared
  // endpoint, so 20..30 against 10..20 overlaps but is not contained. Windows are not merged:
  // 50..250 overlaps both 0..150 and 100..300 yet lies in neither.
  const Case cases[] = {
      {"no windows", {}, 10, 20, false, false},
      {"exactly one window", {{10, 20}}, 10, 20, true, true},
      {"one nanosecond early", {{10, 20}}, 9, 20, false, true},
      {"one nanosecond late", {{10, 20}}, 10, 21, false, true},
      {"touching the end", {{10, 20}}, 20, 30, false, true},
      {"touching the start", {{10, 20}}, 0, 10, false, true},
      {"before every window", {{10, 20}}, 0, 9, false, false},
      {"after every window", {{10, 20}}, 21, 30, false, false},
      {"inside a long window after a nested short one", {{0, 1000}, {100, 200}}, 300, 400, true, true},
      {"windows added out of order", {{100, 200}, {0, 1000}}, 300, 400, true, true},
      {"in the gap of two windows", {{0, 100}, {200, 300}}, 120, 180, false, false},
      {"spanning two overlapping windows", {{0, 150}, {100, 300}}, 50, 250, false, true},
      {"negative times", {{-500, -100}}, -400, -200, true, true},
  };
  for (const Case& c : cases) {
    // For the nested case, 300..400 lies in 0..1000 although the latest-started window, 100..200,
    // ends before it. So every window started earlier must be checked, in whatever order the
    // windows were added.
    const WindowList list = sealed(c.windows);
    EXPECT_EQ(list.contains(c.start, c.end), c.contains) << c.what;
    EXPECT_EQ(list.overlaps(c.start, c.end), c.overlaps) << c.what;
  }
}

TEST(ReplayLaunchWindows, WindowsBelongToTheLaunchDevice) {
  testing::ProfileBuilder b;
  // The window comes from a launch on device 0, stream 1. The probes use stream 2, so coverage
  // follows the device, not the stream.
  b.replay_unit(b.event(0, 1, 100, 200));
  b.replay_unit(TraceEventId{});    // no launch event
  b.replay_unit(TraceEventId{99});  // dangling launch event: no window
  const ReplayLaunchWindows windows(b.profile);
  const TraceEventId inside = b.event(0, 2, 150, 160);
  const TraceEventId other_device = b.event(1, 2, 150, 160);
  EXPECT_TRUE(windows.covers(b.profile.trace_events.at(inside)));
  EXPECT_FALSE(windows.covers(b.profile.trace_events.at(other_device)));
  EXPECT_TRUE(ReplayLaunchWindows(testing::ProfileBuilder().profile).empty());
}

TEST(CollectiveWindows, KeyIsTheDeviceAndTheFullConnectionId) {
  testing::ProfileBuilder b;
  const std::int64_t high = std::int64_t{1} << 32;
  b.communication(0, 100, 200, 7);
  // An operation with connection -1 sits on the same device and times as the connection 7 one, yet
  // a query for -1 still finds no overlap.
  b.communication(0, 100, 200, -1);
  b.communication(1, 500, 600, 7 + high);
  const CollectiveWindows windows(b.profile);
  struct Case {
    const char* what;
    std::uint32_t device;
    std::int64_t connection;
    bool overlaps;
  };
  const Case cases[] = {
      {"same device and connection", 0, 7, true},
      {"other device", 1, 7, false},
      {"same low 32 bits only", 0, 7 + high, false},
      {"no connection id", 0, -1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(windows.overlaps(c.device, c.connection, 150, 160), c.overlaps) << c.what;
  }
  // The high-connection operation is found under its own device and full id, so the false for 7 +
  // high above comes from the key, not from a missing window.
  EXPECT_TRUE(windows.overlaps(1, 7 + high, 550, 560));
}

}  // namespace
}  // namespace quillmoth
