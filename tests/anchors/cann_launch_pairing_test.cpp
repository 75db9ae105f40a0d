/*
 * These tests cover CANN host-launch pairing inside build_flat_anchors, with only
 * pair_host_launches switched on. Each Work becomes a KERNEL_AICORE task with a connection id, and
 * each Call becomes an Ascend runtime call row in a source table of its own. host_launch_sequence
 * reads the tokens back as observed names, with "@call" added to tokens that record a host runtime
 * call. The cases cover which calls pair, by connection, claimants, table, name, thread, device
 * and start, and how paired runs on one device are reordered by call start.
 */
#include "anchors/cann_launch_pairing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "anchor_test_support.hpp"
#include "anchors/flat_anchors.hpp"

namespace quillmoth {
namespace {

using testing::ProfileBuilder;

struct Work {
  const char* name;
  std::uint32_t device;
  std::int64_t start;
  std::int64_t connection;
};

struct Call {
  std::int64_t connection;
  std::int64_t start;
  std::int64_t global_tid = 77;
  std::int64_t thread_id = 7;
  bool has_device = false;
  std::uint32_t device = 0;
  const char* name = "launch";
  const char* table = "CANN_API";
  // A call's end is its start plus duration, 5 ns unless a case sets it.
  std::int64_t duration = 5;
};

// Builds the anchors of the work in host-launch order and gives the token
// sequence as "NAME" for an unpaired token and "NAME@call" for a paired one.
std::vector<std::string> host_launch_sequence(const std::vector<Work>& work, const std::vector<Call>& calls) {
  ProfileBuilder b;
  // Every task lasts 50 ns. A connection of -1 marks work that no call names.
  for (const Work& w : work) b.task(w.device, w.start, w.start + 50, "KERNEL_AICORE", w.name, w.connection);
  for (const Call& call : calls) {
    // Each call gets its own source ref, so a case can give a call a table other than CANN_API.
    const SourceRefId source = b.profile.source_refs.append({
        .source_kind = "ascend_sqlite_hot_path",
        .source_path = "/p.db",
        .source_table = call.table,
    });
    b.profile.runtime_calls.append({
        .source_ref_id = source,
        .source_row_id = b.next_row++,
        .provider = RuntimeProvider::ascend,
        .clock_domain = ClockDomain::profiler_host,
        .correlation_kind = CorrelationKind::ascend_connection_id,
        .start_ns = call.start,
        .end_ns = call.start + call.duration,
        .correlation_id = call.connection,
        .process_id = 3,
        .thread_id = call.thread_id,
        .global_tid = call.global_tid,
        .has_device_id = call.has_device,
        .device_id = call.device,
        .api_type = b.name("20000"),
        .api_name = b.name(call.name),
    });
  }
  // plain_rule_set turns folding, replay exclusion and classification off, so pairing is the only
  // switch that acts here.
  RulePolicySet rules = testing::plain_rule_set();
  rules.pair_host_launches = true;
  build_flat_anchors(b.profile, rules);

  std::vector<std::string> sequence;
  for (std::size_t i = 0; i < b.profile.tokens.size(); ++i) {
    const TokenRow& token = b.profile.tokens[i];
    // Tokens are read back in id order. Each token's id and sequence index must equal its
    // position, so any reordering shows in which anchor a position holds.
    EXPECT_EQ(token.token_id.value, i);
    EXPECT_EQ(token.sequence_index, i);
    const AnchorRow& anchor = b.profile.anchors.at(token.anchor_id);
    EXPECT_EQ(token.start_ns, anchor.start_ns);
    std::string text = b.profile.symbols.at(anchor.observed_symbol);
    if (token.host_runtime_call_id.valid()) {
      const RuntimeCallRow& call = b.profile.runtime_calls.at(token.host_runtime_call_id);
      // A paired token's work never starts before its call.
      EXPECT_EQ(b.profile.trace_events.at(anchor.trace_event_id).start_ns >= call.start_ns, true);
      text += "@call";
    }
    sequence.push_back(text);
  }
  return sequence;
}

using Sequence = std::vector<std::string>;

TEST(PairCannLaunches, TokensFollowTheLaunchOrderOfOneHostThread) {
  struct Case {
    const char* what;
    std::vector<Work> work;
    std::vector<Call> calls;
    Sequence want;
  };
  // other_thread has a different global_tid, so its call falls outside the thread of the other
  // call, and both tokens keep device order.
  Call other_thread{2, 40};
  other_thread.global_tid = 78;
  Call no_thread{1, 50};
  no_thread.global_tid = -1;
  no_thread.thread_id = -1;
  // This call has no global_tid but keeps thread_id 7, and it still pairs.
  Call thread_id_only{1, 50};
  thread_id_only.global_tid = -1;
  Call other_device{1, 50};
  other_device.has_device = true;
  other_device.device = 1;
  Call same_device{1, 50};
  same_device.has_device = true;
  Call not_launch{1, 50};
  not_launch.name = "aclnnAdd";
  Call other_table{1, 50};
  other_table.table = "PYTORCH_API";
  Call longer_call{2, 50};
  longer_call.duration = 30;
  // In the first case the calls start at 50 for A and 40 for B, so B's launch came first and B
  // moves ahead of A. In the call-after-work cases, a call at 150 does not pair with work at 100,
  // while a call at 100 does.
  const Case cases[] = {
      {"launched B, A but executed A, B", {{"A", 0, 100, 1}, {"B", 0, 200, 2}}, {{1, 50}, {2, 40}},
       {"B@call", "A@call"}},
      {"a lone paired token stays and records its call", {{"A", 0, 100, 1}, {"X", 0, 200, -1}}, {{1, 50}},
       {"A@call", "X"}},
      {"two calls of one connection pair with nothing", {{"A", 0, 100, 1}}, {{1, 50}, {1, 60}}, {"A"}},
      {"one call named by two tokens pairs with neither", {{"A", 0, 100, 1}, {"B", 0, 200, 1}}, {{1, 50}},
       {"A", "B"}},
      {"the claim counts even when the other token fails its checks", {{"A", 0, 10, 1}, {"B", 0, 200, 1}},
       {{1, 50}}, {"A", "B"}},
      {"a call starting after its work", {{"A", 0, 100, 1}}, {{1, 150}}, {"A"}},
      {"a call starting with its work", {{"A", 0, 100, 1}}, {{1, 100}}, {"A@call"}},
      {"a call on another device", {{"A", 0, 100, 1}}, {other_device}, {"A"}},
      {"a call on the token's device", {{"A", 0, 100, 1}}, {same_device}, {"A@call"}},
      {"a call without any thread id", {{"A", 0, 100, 1}}, {no_thread}, {"A"}},
      {"a thread id is enough", {{"A", 0, 100, 1}}, {thread_id_only}, {"A@call"}},
      {"calls of two threads keep device order", {{"A", 0, 100, 1}, {"B", 0, 200, 2}}, {{1, 50}, other_thread},
       {"A", "B"}},
      {"equal call starts keep device order", {{"A", 0, 100, 1}, {"B", 0, 200, 2}}, {{1, 50}, {2, 50}},
       {"A", "B"}},
      {"equal call starts keep device order whatever their ends", {{"A", 0, 100, 1}, {"B", 0, 200, 2}},
       {longer_call, {1, 50}}, {"A", "B"}},
      {"only launch calls pair", {{"A", 0, 100, 1}}, {not_launch}, {"A"}},
      {"only CANN_API calls pair", {{"A", 0, 100, 1}}, {other_table}, {"A"}},
      {"an unpaired token ends a run", {{"A", 0, 100, 1}, {"X", 0, 150, -1}, {"B", 0, 200, 2}},
       {{1, 50}, {2, 40}}, {"A@call", "X", "B@call"}},
      {"a device change ends a run", {{"A", 0, 100, 1}, {"B", 1, 50, 2}}, {{1, 30}, {2, 20}},
       {"A@call", "B@call"}},
  };
  for (const Case& c : cases) EXPECT_EQ(host_launch_sequence(c.work, c.calls), c.want) << c.what;
}

// The same two calls here would put B before A without a replay unit. Once the profile has one,
// every token stays on its own anchor and records no call.
TEST(PairCannLaunches, ProfilesWithReplayStructureKeepTheirTokens) {
  ProfileBuilder b;
  b.task(0, 100, 150, "KERNEL_AICORE", "A", 1);
  b.task(0, 200, 250, "KERNEL_AICORE", "B", 2);
  const SourceRefId calls = b.profile.source_refs.append({
      .source_kind = "ascend_sqlite_hot_path",
      .source_path = "/p.db",
      .source_table = "CANN_API",
  });
  for (const auto& [connection, start] : {std::pair<std::int64_t, std::int64_t>{1, 50}, {2, 40}}) {
    b.profile.runtime_calls.append({
        .source_ref_id = calls,
        .source_row_id = b.next_row++,
        .provider = RuntimeProvider::ascend,
        .clock_domain = ClockDomain::profiler_host,
        .correlation_kind = CorrelationKind::ascend_connection_id,
        .start_ns = start,
        .end_ns = start + 5,
        .correlation_id = connection,
        .process_id = 3,
        .thread_id = 7,
        .global_tid = 77,
        .api_name = b.name("launch"),
    });
  }
  // The replay unit's launch event is on device 1, away from the device-0 tasks.
  b.replay_unit(b.event(1, 1, 0, 10, "graph"));
  RulePolicySet rules = testing::plain_rule_set();
  rules.pair_host_launches = true;
  build_flat_anchors(b.profile, rules);
  ASSERT_EQ(b.profile.tokens.size(), 3u);
  for (const TokenRow& token : b.profile.tokens) {
    EXPECT_EQ(token.anchor_id.value, token.token_id.value);
    EXPECT_FALSE(token.host_runtime_call_id.valid());
  }
}

}  // namespace
}  // namespace quillmoth
