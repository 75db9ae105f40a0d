/*
 * Checks the affine clock model and its Theil-Sen fit: half-to-even rounding into int64, mapping a
 * source timestamp through a reference point and scale, which statuses allow plain or calibrated
 * mapping, the nearest-rank quantile and median helpers, and fit_theil_sen_clock_model. The fit
 * sorts observations by source time, holds out every fifth sorted position except the last, and
 * fits the rest. It then reports the holdout residuals and an uncertainty. A refused input yields
 * a model with status invalid and a note naming the first problem found. Observations from
 * line_observations lie exactly on target = 2 * source + 7, so each expected value can be worked
 * by hand.
 */
#include "perfetto/clock_model.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillmoth {
namespace {

// The resulting model maps source s to reference_target_ns + (s - reference_source_ns) * scale,
// with the given status.
ClockModel affine_model(long double reference_source_ns, long double reference_target_ns, long double scale,
                        ClockModelStatus status) {
  ClockModel model("rank1", "rank0", "collective end", 0, "");
  model.reference_source_ns = reference_source_ns;
  model.reference_target_ns = reference_target_ns;
  model.scale = scale;
  model.status = status;
  return model;
}

// The request passes the domain and contract checks; max_observations bounds how many observations
// the fit accepts.
ClockFitRequest fit_request(std::uint64_t max_observations = 1000) {
  ClockFitRequest request;
  request.source_clock_domain = "rank1";
  request.target_clock_domain = "rank0";
  request.marker_contract = "collective end";
  request.max_observations = max_observations;
  return request;
}

// Observations m1..mN on target = 2 * source + 7 at sources 100, 200, ...
std::vector<ClockObservation> line_observations(int count) {
  std::vector<ClockObservation> observations;
  for (int k = 1; k <= count; ++k) {
    const std::int64_t source = 100LL * k;
    // Uncertainty is 0, so the observation uncertainty percentile is 0 unless a test sets it.
    observations.push_back({"m" + std::to_string(k), source, 2 * source + 7, 0});
  }
  return observations;
}

TEST(RoundHalfEvenToInt64, RoundsTiesToEvenAndRefusesValuesOutsideInt64) {
  constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char* what;
    long double x;
    std::optional<std::int64_t> expected;
  };
  // Exactly 2^63 and above, and a tie that would round up past the largest int64, give nullopt;
  // -2^63 itself fits.
  const Case cases[] = {
      {"tie below an even number stays", 2.5L, 2},
      {"tie above an odd number moves up", 3.5L, 4},
      {"negative tie toward even", -2.5L, -2},
      {"negative tie away from odd", -3.5L, -4},
      {"negative half goes to zero", -0.5L, 0},
      {"below half rounds down", 2.4L, 2},
      {"above half rounds up", 2.6L, 3},
      {"negative above half rounds away", -2.6L, -3},
      {"largest int64 is exact", 9223372036854775807.0L, std::numeric_limits<std::int64_t>::max()},
      {"2^63 does not fit", 9223372036854775808.0L, std::nullopt},
      {"-2^63 fits", -9223372036854775808.0L, lowest},
      {"below -2^63 does not fit", -9223372036854775809.0L, std::nullopt},
      {"rounding up past the largest int64", 9223372036854775807.5L, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(round_half_even_to_int64(c.x), c.expected) << c.what;
}

TEST(ClockModelMapping, MapsAffinelyAndRoundsTheResult) {
  struct Case {
    const char* what;
    long double scale;
    std::int64_t source_ns;
    std::optional<std::int64_t> expected;
  };
  // With reference source 100 and target 1000, 150 maps to 1050; at scale 1.5, 101 gives 1001.5,
  // rounded to 1002, and 103 gives 1004.5, rounded to 1004. A source before the anchor maps below
  // the target, and an overflowing or infinite result gives nullopt.
  const Case cases[] = {
      {"identity scale shifts", 1.0L, 150, 1050},
      {"1001.5 ties to even 1002", 1.5L, 101, 1002},
      {"1004.5 ties to even 1004", 1.5L, 103, 1004},
      {"source before the anchor", 1.0L, 0, 900},
      {"result above int64", 4.0L, std::numeric_limits<std::int64_t>::max(), std::nullopt},
      {"infinite scale", std::numeric_limits<long double>::infinity(), 200, std::nullopt},
  };
  for (const Case& c : cases) {
    const ClockModel model = affine_model(100, 1000, c.scale, ClockModelStatus::candidate_only);
    EXPECT_EQ(model.map_timestamp(c.source_ns), c.expected) << c.what;
  }
}

TEST(ClockModelMapping, CalibratedMappingNeedsACalibratedOrSyntheticModel) {
  struct Case {
    ClockModelStatus status;
    bool maps;
    bool maps_calibrated;
  };
  // candidate_only maps only through map_timestamp; invalid and a value outside the enum map
  // through neither call.
  const Case cases[] = {
      {ClockModelStatus::calibrated, true, true},
      {ClockModelStatus::candidate_only, true, false},
      {ClockModelStatus::synthetic_only, true, true},
      {ClockModelStatus::invalid, false, false},
      {static_cast<ClockModelStatus>(7), false, false},
  };
  for (const Case& c : cases) {
    const ClockModel model = affine_model(100, 1000, 1, c.status);
    const char* name = clock_model_status_name(c.status);
    EXPECT_EQ(model.map_timestamp(150).has_value(), c.maps) << name;
    EXPECT_EQ(model.map_calibrated_timestamp(150).has_value(), c.maps_calibrated) << name;
  }
  // An unknown status value is named invalid.
  EXPECT_STREQ(clock_model_status_name(static_cast<ClockModelStatus>(7)), "invalid");
  EXPECT_STREQ(clock_model_status_name(ClockModelStatus::candidate_only), "candidate_only");
}

TEST(ClockModelStatistics, NearestRankQuantileAndMedian) {
  std::vector<long double> two = {9, 3};
  // Nearest rank takes the ceil(q * n)-th smallest value: ceil(0.5 * 2) = 1 gives 3, and ceil(0.95
  // * 3) = 3 gives 5; an empty input gives 0.
  EXPECT_EQ(quantile_nearest_rank(two, 0.5L), 3);
  std::vector<long double> three = {5, 1, 3};
  EXPECT_EQ(quantile_nearest_rank(three, 0.95L), 5);
  std::vector<long double> none;
  EXPECT_EQ(quantile_nearest_rank(none, 0.5L), 0);
  EXPECT_EQ(median_of(none), 0);
  std::vector<long double> odd = {7, 1, 4};
  // An even count averages the middle two: (2 + 4) / 2 = 3.
  EXPECT_EQ(median_of(odd), 4);
  std::vector<long double> even = {8, 1, 4, 2};
  EXPECT_EQ(median_of(even), 3);
}

TEST(TheilSenFit, RefusesBadRequestsAndMarkersInOrder) {
  // This list holds both an empty id at index 2 and a repeated m2 at index 4; the empty one is met
  // first, so it is the note.
  std::vector<ClockObservation> empty_marker = line_observations(6);
  empty_marker[2].marker_id.clear();
  empty_marker[4].marker_id = "m2";
  std::vector<ClockObservation> duplicate_marker = line_observations(6);
  duplicate_marker[4].marker_id = "m2";
  ClockFitRequest no_target = fit_request();
  no_target.target_clock_domain.clear();
  ClockFitRequest no_contract = fit_request();
  no_contract.marker_contract.clear();
  struct Case {
    const char* what;
    std::vector<ClockObservation> observations;
    ClockFitRequest request;
    const char* note;
  };
  // Domains and contract are checked before counts. With bound 0, one observation exceeds the
  // bound, while zero observations pass it and fail the six-observation minimum.
  const Case cases[] = {
      {"no target domain", line_observations(6), no_target, "source and target clock domains are required"},
      {"no marker contract", line_observations(6), no_contract, "an explicit marker contract is required"},
      {"bound 0 with one observation", line_observations(1), fit_request(0),
       "observation count exceeds the bounded robust fit"},
      {"bound 0 with none", {}, fit_request(0), "calibration requires at least six observations"},
      {"five observations", line_observations(5), fit_request(), "calibration requires at least six observations"},
      {"empty marker met first", empty_marker, fit_request(), "empty marker_id violates the marker contract"},
      {"duplicate marker", duplicate_marker, fit_request(), "duplicate marker_id violates the marker contract"},
  };
  for (const Case& c : cases) {
    const ClockModel model = fit_theil_sen_clock_model(c.observations, c.request);
    EXPECT_EQ(model.status, ClockModelStatus::invalid) << c.what;
    EXPECT_EQ(model.note, c.note) << c.what;
    // observation_count is set to the input size even when the fit is refused.
    EXPECT_EQ(model.observation_count, c.observations.size()) << c.what;
    EXPECT_TRUE(model.fit_marker_ids.empty()) << c.what;
  }
}

TEST(TheilSenFit, HoldsOutEveryFifthSortedPositionButTheLast) {
  struct Case {
    int count;
    std::vector<std::string> holdout;
  };
  // Sorted positions 5, 10, ... are held out unless last: with 6 or 10 observations only m5 goes,
  // since m10 is last among 10; with 11, m5 and m10 both go.
  const Case cases[] = {
      {6, {"m5"}},
      {10, {"m5"}},
      {11, {"m5", "m10"}},
  };
  for (const Case& c : cases) {
    std::vector<ClockObservation> observations = line_observations(c.count);
    std::reverse(observations.begin(), observations.end());  // the fit sorts them
    const ClockModel model = fit_theil_sen_clock_model(observations, fit_request());
    EXPECT_EQ(model.holdout_marker_ids, c.holdout) << c.count;
    EXPECT_EQ(model.holdout_count, c.holdout.size()) << c.count;
    EXPECT_EQ(model.fit_count, c.count - c.holdout.size()) << c.count;
    EXPECT_EQ(model.fit_marker_ids.front(), "m1") << c.count;
    EXPECT_EQ(model.fit_marker_ids.back(), "m" + std::to_string(c.count)) << c.count;
    // Between the first and last, the fit ids run in ascending numeric order.
    EXPECT_TRUE(std::is_sorted(model.fit_marker_ids.begin() + 1, model.fit_marker_ids.end() - 1,
                               [](const std::string& a, const std::string& b) {
                                 return std::stoi(a.substr(1)) < std::stoi(b.substr(1));
                               }))
        << c.count;
  }
}

TEST(TheilSenFit, RecoversAnExactLineWithTheStatusTheRequestEarns) {
  struct Case {
    bool validated;
    bool synthetic;
    ClockModelStatus status;
    const char* note;
  };
  // controlled_synthetic takes precedence over marker validation; validation alone gives
  // calibrated, and neither gives candidate_only.
  const Case cases[] = {
      {false, false, ClockModelStatus::candidate_only,
       "affine relation fitted, but marker identity is not independently validated"},
      {true, false, ClockModelStatus::calibrated, "validated marker identity with holdout calibration"},
      {true, true, ClockModelStatus::synthetic_only, "controlled synthetic affine clock calibration"},
      {false, true, ClockModelStatus::synthetic_only, "controlled synthetic affine clock calibration"},
  };
  for (const Case& c : cases) {
    ClockFitRequest request = fit_request();
    request.marker_identity_validated = c.validated;
    request.controlled_synthetic = c.synthetic;
    const ClockModel model = fit_theil_sen_clock_model(line_observations(11), request);
    EXPECT_EQ(model.status, c.status) << c.note;
    EXPECT_EQ(model.note, c.note);
    EXPECT_EQ(model.scale, 2);
    EXPECT_EQ(model.intercept_ns, 7);
    // Fit sources without m5 and m10 are 100 to 400, 600 to 900 and 1100; their median 600 maps to
    // 2 * 600 + 7 = 1207, offset_ns is 1207 - 600 = 607, and drift_ppm is (2 - 1) * 10^6.
    EXPECT_EQ(model.drift_ppm, 1000000);
    EXPECT_EQ(model.reference_source_ns, 600);  // median of the fit sources
    EXPECT_EQ(model.reference_target_ns, 1207);
    EXPECT_EQ(model.offset_ns, 607);
    EXPECT_EQ(model.holdout_residual_max_ns, 0);
    EXPECT_EQ(model.holdout_residual_p95_ns, 0);
    EXPECT_EQ(model.calibration_uncertainty_ns, 0u);
    // 1207 + (1000 - 600) * 2 = 2007.
    EXPECT_EQ(model.map_timestamp(1000), 2007);
  }
}

TEST(TheilSenFit, MeasuresHoldoutResidualsAndObservationUncertainty) {
  std::vector<ClockObservation> observations = line_observations(11);
  observations[4].target_ns += 3;   // m5, held out
  observations[9].target_ns -= 10;  // m10, held out
  observations[0].uncertainty_ns = 2;
  observations[7].uncertainty_ns = 4;
  const ClockModel model = fit_theil_sen_clock_model(observations, fit_request());
  EXPECT_EQ(model.scale, 2);
  // The absolute holdout residuals are 3 and 10; nearest rank gives p50 = 3 and p95 = 10.
  EXPECT_EQ(model.holdout_residual_p50_ns, 3);
  EXPECT_EQ(model.holdout_residual_p95_ns, 10);
  EXPECT_EQ(model.holdout_residual_max_ns, 10);
  // Uncertainties are 2 for m1, 4 for m8 and 0 elsewhere, so the p95 is 4.
  EXPECT_EQ(model.observation_uncertainty_p95_ns, 4);
  // 14 is the 10 ns holdout residual plus the 4 ns observation p95.
  EXPECT_EQ(model.calibration_uncertainty_ns, 14u);
}

TEST(TheilSenFit, RefusesFallingAndDegenerateClocks) {
  std::vector<ClockObservation> falling = line_observations(6);
  // Negating the targets makes every slope negative.
  for (ClockObservation& observation : falling) observation.target_ns = -observation.target_ns;
  std::vector<ClockObservation> one_source_time = line_observations(6);
  for (ClockObservation& observation : one_source_time) observation.source_ns = 500;

  const ClockModel falling_model = fit_theil_sen_clock_model(falling, fit_request());
  EXPECT_EQ(falling_model.status, ClockModelStatus::invalid);
  EXPECT_EQ(falling_model.note, "Theil-Sen fit produced a non-positive clock scale");
  EXPECT_EQ(falling_model.scale, -2);  // the rejected median is kept
  // Six observations less the held-out m5 leave five to fit.
  EXPECT_EQ(falling_model.fit_count, 5u);

  const ClockModel flat_model = fit_theil_sen_clock_model(one_source_time, fit_request());
  EXPECT_EQ(flat_model.status, ClockModelStatus::invalid);
  // All fit sources equal 500, so no slope between two of them can be formed; the holdout is still
  // split off first.
  EXPECT_EQ(flat_model.note, "fit observations do not contain distinct source times");
  EXPECT_EQ(flat_model.holdout_count, 1u);
}

TEST(TheilSenFit, RefusesAnUncertaintyBeyondUint64) {
  std::vector<ClockObservation> observations = line_observations(6);
  for (ClockObservation& observation : observations) observation.uncertainty_ns = UINT64_MAX;
  observations[4].target_ns += 5;  // m5, held out: residual pushes the sum past 2^64 - 1
  const ClockModel model = fit_theil_sen_clock_model(observations, fit_request());
  EXPECT_EQ(model.status, ClockModelStatus::invalid);
  EXPECT_EQ(model.note, "calibration uncertainty is outside the supported range");
  // On this refusal the uncertainty reads 0, while the residual maximum of 5 is kept.
  EXPECT_EQ(model.calibration_uncertainty_ns, 0u);
  EXPECT_EQ(model.holdout_residual_max_ns, 5);
}

}  // namespace
}  // namespace quillmoth
