/*
 * Checks first_family_named_by_kind, which walks the caller's family order and returns the first
 * family named anywhere in the source kind, or "any" when none is.
 */
#include "rules/provider_family.hpp"

#include <gtest/gtest.h>

namespace quillmoth {
namespace {

using Family = ProviderFamily;

TEST(ProviderFamily, FirstFamilyNamedFollowsTheCallersOrder) {
  constexpr Family kCudaFirst[] = {Family::cuda, Family::ascend, Family::hygon};
  constexpr Family kAscendFirst[] = {Family::ascend, Family::cuda, Family::hygon};
  struct Case {
    const char* kind;
    const char* cuda_first;
    const char* ascend_first;
  };
  // Matching ignores case, as "NSYS" and "CANN_split" show, and accepts the aliases nsys, cann and
  // hip. "hipcuda" names hygon and cuda, and cuda precedes hygon in both orders.
  const Case cases[] = {
      {"ascend_sqlite_hot_path", "ascend", "ascend"},
      {"CANN_split", "ascend", "ascend"},
      {"cuda_nsys_sqlite", "cuda", "cuda"},
      {"NSYS", "cuda", "cuda"},
      {"hygon_sqlite", "hygon", "hygon"},
      {"hip_trace", "hygon", "hygon"},
      {"nsys_cann_bridge", "cuda", "ascend"},  // names two families: the order decides
      {"hipcuda", "cuda", "cuda"},
      {"custom", "any", "any"},
      {"", "any", "any"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(first_family_named_by_kind(c.kind, kCudaFirst), c.cuda_first) << c.kind;
    EXPECT_EQ(first_family_named_by_kind(c.kind, kAscendFirst), c.ascend_first) << c.kind;
  }
  // An enum value outside the named families prints as "any" and is named by no kind.
  EXPECT_EQ(provider_family_text(static_cast<Family>(9)), "any");
  EXPECT_FALSE(source_kind_names_family("hygon", static_cast<Family>(9)));
}

}  // namespace
}  // namespace quillmoth
