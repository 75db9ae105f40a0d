/*
 * Tests write_structural_order, which stores one quillmoth_structural_order row per token of a
 * profile. Each row holds a position, the anchor id, an order basis and, for a token with a launch
 * call, that call's source path, table, row and start time. Profile builds a minimal NativeIr from
 * TokenSpec lists. Each test writes to a temporary file and reads the rows back in insertion
 * order. The cases cover both order modes, an empty profile, profiles the write refuses, and a
 * file locked by another connection.
 */
#include "writers/structural_order_writer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "schema/schema_test_support.hpp"
#include "schema/sidecar_connection.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::message_of;
using testing::query_rows;
using testing::TempDir;

// Ordering by rowid shows insertion order. structural_idx reads one above the token's
// sequence_index, so sequence 0 is stored at 1.
constexpr const char* kRowsSql =
    "SELECT structural_idx, anchor_id, order_basis, runtime_source_path, runtime_source_table, runtime_source_row, "
    "host_launch_start_ns FROM quillmoth_structural_order ORDER BY rowid";

// A profile whose tokens are given as (anchor, sequence index, launch call):
// a call index of -1 means no host launch; calls i are on row 40 + i of
// CUPTI_ACTIVITY_KIND_RUNTIME and start at 1000 * (i + 1).
struct TokenSpec {
  // Printed as "anchor-" followed by this number, so anchor 5 reads anchor-5.
  std::uint32_t anchor;
  // Two tokens with the same sequence index collide on the unique structural_idx.
  std::uint32_t sequence_index;
  int call;
};

struct Profile {
  NativeIr ir;

  // The default of two calls makes call indexes 0 and 1 valid. A TokenSpec call of 2 points past
  // the runtime call table.
  explicit Profile(const std::vector<TokenSpec>& tokens, int call_count = 2) {
    // Every runtime call shares this single source ref, so each launched row carries /n.sqlite and
    // CUPTI_ACTIVITY_KIND_RUNTIME.
    const SourceRefId runtime = ir.source_refs.append(
        {.source_kind = "cuda_nsys_sqlite", .source_path = "/n.sqlite", .source_table = "CUPTI_ACTIVITY_KIND_RUNTIME"});
    for (int i = 0; i < call_count; ++i) {
      // For example, call 1 is row 41, starts at 2000 and ends at 2010.
      ir.runtime_calls.append({.source_ref_id = runtime, .source_row_id = 40 + i, .start_ns = 1000 * (i + 1),
                               .end_ns = 1000 * (i + 1) + 10});
    }
    for (const TokenSpec& spec : tokens) {
      TokenRow token;
      token.anchor_id = AnchorId{spec.anchor};
      token.sequence_index = spec.sequence_index;
      // A call of -1 leaves host_runtime_call_id unset, which makes the token unlaunched.
      if (spec.call >= 0) token.host_runtime_call_id = RuntimeCallId{static_cast<std::uint32_t>(spec.call)};
      ir.tokens.append(token);
    }
  }
};

// Tokens without a launch call read "device", or "device_fallback" when the
// run orders by host launches; a launched token reads
// "host_launch_single_thread" in both modes and carries its call's source.
TEST(StructuralOrder, OrderBasisOfEachTokenInBothModes) {
  // Anchor 5 comes before anchor 3, and call 1 before call 0. The rows follow sequence index, not
  // anchor id or launch time: 2000 is written before 1000.
  const Profile profile({{0, 0, -1}, {1, 1, 1}, {5, 2, -1}, {3, 3, 0}});
  struct Case {
    bool host_launch_order;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {false,
       {"1|anchor-0|device|NULL|NULL|NULL|NULL",
        "2|anchor-1|host_launch_single_thread|/n.sqlite|CUPTI_ACTIVITY_KIND_RUNTIME|41|2000",
        "3|anchor-5|device|NULL|NULL|NULL|NULL",
        "4|anchor-3|host_launch_single_thread|/n.sqlite|CUPTI_ACTIVITY_KIND_RUNTIME|40|1000"}},
      {true,
       {"1|anchor-0|device_fallback|NULL|NULL|NULL|NULL",
        "2|anchor-1|host_launch_single_thread|/n.sqlite|CUPTI_ACTIVITY_KIND_RUNTIME|41|2000",
        "3|anchor-5|device_fallback|NULL|NULL|NULL|NULL",
        "4|anchor-3|host_launch_single_thread|/n.sqlite|CUPTI_ACTIVITY_KIND_RUNTIME|40|1000"}},
  };
  // Each mode writes into a fresh file, so neither case sees the other's rows.
  for (const Case& c : cases) {
    const TempDir dir;
    const std::string path = dir.file("out.db");
    write_structural_order(path, profile.ir, c.host_launch_order);
    EXPECT_EQ(query_rows(path, kRowsSql), c.rows) << "host-launch order " << c.host_launch_order;
  }
}

TEST(StructuralOrder, EmptyTokenTableEmptiesTheTableAndKeepsBothIndexes) {
  const TempDir dir;
  const std::string path = dir.file("out.db");
  // Two rows are written first, so the empty write has to remove existing rows rather than find an
  // already empty table.
  write_structural_order(path, Profile({{0, 0, -1}, {1, 1, -1}}).ir, false);
  write_structural_order(path, Profile({}).ir, false);
  EXPECT_EQ(query_rows(path, "SELECT COUNT(*) FROM quillmoth_structural_order"), std::vector<std::string>{"0"});
  // Both unique indexes are compared by name and full CREATE statement after the emptying write.
  EXPECT_EQ(query_rows(path, "SELECT name, sql FROM sqlite_master WHERE type = 'index' ORDER BY name"),
            (std::vector<std::string>{
                "idx_structural_order_anchor|CREATE UNIQUE INDEX idx_structural_order_anchor ON "
                "quillmoth_structural_order(anchor_id)",
                "idx_structural_order_position|CREATE UNIQUE INDEX idx_structural_order_position ON "
                "quillmoth_structural_order(structural_idx)"}));
}

// A profile the table refuses, or whose launch call is missing, fails with
// the row's own reason and leaves the rows of the previous run.
TEST(StructuralOrder, RefusedProfileKeepsThePreviousRows) {
  struct Case {
    const char* what;
    std::vector<TokenSpec> tokens;
    const char* message;
  };
  // The second case maps both tokens to structural_idx 1. The third names call 2 while only calls
  // 0 and 1 exist.
  const Case cases[] = {
      {"two tokens of one anchor", {{7, 0, -1}, {7, 1, -1}},
       "UNIQUE constraint failed: quillmoth_structural_order.anchor_id"},
      {"two tokens at one position", {{7, 0, -1}, {8, 0, -1}},
       "UNIQUE constraint failed: quillmoth_structural_order.structural_idx"},
      {"a launch call past the table", {{7, 0, -1}, {8, 1, 2}}, "RuntimeCallId is out of range"},
  };
  for (const Case& c : cases) {
    const TempDir dir;
    const std::string path = dir.file("out.db");
    // The earlier run stores one launched row: sequence 0 and call 1, so position 1, row 41, start
    // 2000.
    write_structural_order(path, Profile({{0, 0, 1}}).ir, true);
    // message_of returns the text of what the second write throws.
    EXPECT_EQ(message_of([&] { write_structural_order(path, Profile(c.tokens).ir, true); }), c.message) << c.what;
    // The earlier run's single row is still there after each refused write.
    EXPECT_EQ(query_rows(path, kRowsSql),
              std::vector<std::string>{
                  "1|anchor-0|host_launch_single_thread|/n.sqlite|CUPTI_ACTIVITY_KIND_RUNTIME|41|2000"})
        << c.what;
  }
}

TEST(StructuralOrder, LockedFileFailsAtBeginAndChangesNothing) {
  const TempDir dir;
  const std::string path = dir.file("out.db");
  write_structural_order(path, Profile({{0, 0, -1}}).ir, false);
  // A second connection takes the write lock with BEGIN IMMEDIATE, so the writer cannot start its
  // own transaction.
  const OutputConnection holder = open_compatibility_sidecar(path);
  exec_sqlite(holder.handle(), "BEGIN IMMEDIATE", kSidecarExecError);
  // The failure comes while the sidecar is being materialized, before any row is written.
  EXPECT_EQ(message_of([&] { write_structural_order(path, Profile({{4, 0, -1}}).ir, false); }),
            "failed to materialize compatibility sidecar: database is locked");
  // The lock is released before reading back, so the query is not blocked.
  exec_sqlite(holder.handle(), "ROLLBACK", kSidecarExecError);
  // Only anchor-0 from the first write remains, and anchor-4 was never stored.
  EXPECT_EQ(query_rows(path, "SELECT anchor_id FROM quillmoth_structural_order"),
            std::vector<std::string>{"anchor-0"});
}

}  // namespace
}  // namespace quillmoth
