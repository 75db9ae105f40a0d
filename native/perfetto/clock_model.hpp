#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmoth {

// How far a clock model may be trusted; stored as a 32-bit integer.
enum class ClockModelStatus : std::int32_t {
  calibrated = 0,      // fitted with a holdout, marker identity validated independently
  candidate_only = 1,  // affine relation fitted, marker identity not validated
  synthetic_only = 2,  // fitted on a controlled synthetic calibration
  invalid = 3,         // no usable model; the note says why
};

// "calibrated", "candidate_only", "synthetic_only"; every other value is "invalid".
const char* clock_model_status_name(ClockModelStatus status);

// An affine mapping from one rank's clock (source) onto a shared clock
// (target), with the evidence of how well the fit holds. All times are in
// long double so that every 64-bit nanosecond value converts exactly.
struct ClockModel {
  ClockModel(std::string source_clock_domain, std::string target_clock_domain, std::string marker_contract,
             std::uint64_t observation_count, std::string note);

  // (t - reference_source_ns) * scale + reference_target_ns, rounded half to
  // even; none for an invalid model or a result outside int64.
  std::optional<std::int64_t> map_timestamp(std::int64_t source_ns) const;
  // The same, but only for calibrated and synthetic_only models.
  std::optional<std::int64_t> map_calibrated_timestamp(std::int64_t source_ns) const;

  std::string source_clock_domain;
  std::string target_clock_domain;
  std::string marker_contract;
  std::string estimator = "theil_sen_median";
  std::string model_kind = "theil_sen_affine_v1";
  long double scale = 1;
  long double offset_ns = 0;     // reference_target_ns - reference_source_ns
  long double intercept_ns = 0;  // target time at source time 0
  long double reference_source_ns = 0;
  long double reference_target_ns = 0;
  long double drift_ppm = 0;  // (scale - 1) * 1e6
  std::uint64_t observation_count = 0;
  std::uint64_t fit_count = 0;
  std::uint64_t holdout_count = 0;
  long double holdout_residual_p50_ns = 0;
  long double holdout_residual_p95_ns = 0;
  long double holdout_residual_max_ns = 0;
  long double observation_uncertainty_p95_ns = 0;
  std::uint64_t calibration_uncertainty_ns = 0;
  ClockModelStatus status = ClockModelStatus::invalid;
  std::string note;
  std::vector<std::string> fit_marker_ids;      // in sorted observation order
  std::vector<std::string> holdout_marker_ids;  // in sorted observation order
};

// One marker seen on both clocks.
struct ClockObservation {
  std::string marker_id;  // non-empty, unique within one fit
  std::int64_t source_ns = 0;
  std::int64_t target_ns = 0;
  std::uint64_t uncertainty_ns = 0;
};

struct ClockFitRequest {
  std::string source_clock_domain;
  std::string target_clock_domain;
  std::string marker_contract;
  bool marker_identity_validated = false;
  bool controlled_synthetic = false;
  std::uint64_t max_observations = 0;  // bounds the quadratic number of slopes
};

// Rounds a finite x half to even; none outside [-2^63, 2^63 - 1].
std::optional<std::int64_t> round_half_even_to_int64(long double x);

// By source time, then target time, then marker id bytewise.
bool clock_observation_less(const ClockObservation& a, const ClockObservation& b);

// Nearest-rank quantile p of `values` (sorted in place); 0 for an empty list.
long double quantile_nearest_rank(std::vector<long double>& values, long double p);

// Median of `values` (sorted in place); 0 for an empty list.
long double median_of(std::vector<long double>& values);

// Theil-Sen fit (median of pairwise slopes) over every observation except
// sorted positions 5, 10, 15, ... (not the last), which are held out to
// measure residuals. Data defects give status invalid and a note, never an
// exception.
ClockModel fit_theil_sen_clock_model(const std::vector<ClockObservation>& observations,
                                     const ClockFitRequest& request);

}  // namespace quillmoth
