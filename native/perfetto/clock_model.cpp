/*
 * Fits and applies affine mappings from a source nanosecond clock onto a target one.
 * fit_theil_sen_clock_model checks the request and marker ids, sorts the observations with
 * clock_observation_less, and splits them into fit and holdout sets. It then takes the median
 * pairwise slope as scale and medians for the reference point, scores the holdout residuals and
 * the observation uncertainties, and picks a status from the request flags. map_timestamp and
 * map_calibrated_timestamp apply a finished model through round_half_even_to_int64. The quantile
 * and median helpers sort their argument vectors in place, and the fit relies on that.
 */
#include "perfetto/clock_model.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <set>
#include <string_view>
#include <utility>

namespace quillmoth {

// Every int64 nanosecond value must convert to long double exactly.
static_assert(LDBL_MANT_DIG >= 64, "clock models need an extended long double with a 64-bit significand");

// Invalid, and any value outside the enumerators, fall through to the shared "invalid" return.
const char* clock_model_status_name(ClockModelStatus status) {
  switch (status) {
    case ClockModelStatus::calibrated:
      return "calibrated";
    case ClockModelStatus::candidate_only:
      return "candidate_only";
    case ClockModelStatus::synthetic_only:
      return "synthetic_only";
    case ClockModelStatus::invalid:
      break;
  }
  return "invalid";
}

ClockModel::ClockModel(std::string source_clock_domain, std::string target_clock_domain, std::string marker_contract,
                       std::uint64_t observation_count, std::string note)
    : source_clock_domain(std::move(source_clock_domain)),
      target_clock_domain(std::move(target_clock_domain)),
      marker_contract(std::move(marker_contract)),
      observation_count(observation_count),
      note(std::move(note)) {}

// Example: reference_source_ns 1000, reference_target_ns 5000, scale 1.000001 and source 2000 give
// 1000 * 1.000001 + 5000 = 6000.001, which rounds to 6000.
std::optional<std::int64_t> ClockModel::map_timestamp(std::int64_t source_ns) const {
  if (status != ClockModelStatus::calibrated && status != ClockModelStatus::candidate_only &&
      status != ClockModelStatus::synthetic_only) {
    return std::nullopt;
  }
  const long double x = (static_cast<long double>(source_ns) - reference_source_ns) * scale + reference_target_ns;
  // The negated comparison also rejects NaN, because NaN fails <=. Infinity fails too, so only
  // finite values reach the rounding.
  if (!(std::fabs(x) <= LDBL_MAX)) return std::nullopt;
  return round_half_even_to_int64(x);
}

// A candidate_only model is refused here, although map_timestamp accepts it.
std::optional<std::int64_t> ClockModel::map_calibrated_timestamp(std::int64_t source_ns) const {
  if (status != ClockModelStatus::calibrated && status != ClockModelStatus::synthetic_only) return std::nullopt;
  return map_timestamp(source_ns);
}

// modf gives an integral part with the sign of x. So 2.5 stays 2 and 3.5 becomes 4, since 3 is
// odd. Likewise -2.5 stays -2 and -3.5 becomes -4.
std::optional<std::int64_t> round_half_even_to_int64(long double x) {
  long double integral = 0;
  const long double fraction = std::modf(x, &integral);
  const long double magnitude = std::fabs(fraction);
  // The step follows the fraction's sign, so rounding moves away from zero. A zero fraction leaves
  // the integral unchanged.
  const long double step = fraction > 0 ? 1.0L : -1.0L;
  if (magnitude > 0.5L) {
    integral += step;
  } else if (magnitude == 0.5L && std::fmod(std::fabs(integral), 2.0L) == 1.0L) {
    integral += step;
  }
  // With the 64-bit significand asserted above, both bounds are exact, so any integral inside them
  // converts to int64 without overflow.
  constexpr long double lowest = -9223372036854775808.0L;
  constexpr long double highest = 9223372036854775807.0L;
  if (integral < lowest || integral > highest) return std::nullopt;
  return static_cast<std::int64_t>(integral);
}

// Ties on both times fall to the marker id. Since a fit refuses duplicate ids, the sort order is
// fully determined.
bool clock_observation_less(const ClockObservation& a, const ClockObservation& b) {
  if (a.source_ns != b.source_ns) return a.source_ns < b.source_ns;
  if (a.target_ns != b.target_ns) return a.target_ns < b.target_ns;
  return std::string_view(a.marker_id) < std::string_view(b.marker_id);
}

// rank = ceil(p * n), capped at n. For n = 20 and p = 0.95 the rank is 19, which picks values[18].
// For n = 1, or for p = 0, the first value is returned.
long double quantile_nearest_rank(std::vector<long double>& values, long double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto count = static_cast<long double>(values.size());
  const long double rank = std::min(count, std::ceil(p * count));
  if (rank > 1) return values[static_cast<std::size_t>(rank) - 1];
  return values.front();
}

// An even count averages the two middle values, so {1, 3, 4, 9} gives 3.5.
long double median_of(std::vector<long double>& values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t half = values.size() / 2;
  if (values.size() % 2 == 1) return values[half];
  return (values[half] + values[half - 1]) * 0.5L;
}

namespace {

// The first defect of the request or of the observations' marker ids, or
// nullptr when the fit may go ahead.
const char* find_fit_input_defect(const std::vector<ClockObservation>& observations, const ClockFitRequest& request) {
  if (request.source_clock_domain.empty() || request.target_clock_domain.empty()) {
    return "source and target clock domains are required";
  }
  if (request.marker_contract.empty()) return "an explicit marker contract is required";
  // The cap is checked before the minimum. With max_observations left at 0, every non-empty set is
  // refused.
  if (observations.size() > request.max_observations) return "observation count exceeds the bounded robust fit";
  // Six is the smallest count whose sorted position 5 is not the last, so at least one observation
  // is held out. Six observations give 5 fit and 1 holdout.
  if (observations.size() < 6) return "calibration requires at least six observations";
  // The views point into the caller's observations, which outlive this loop.
  std::set<std::string_view> seen;
  for (const ClockObservation& observation : observations) {
    if (observation.marker_id.empty()) return "empty marker_id violates the marker contract";
    if (!seen.insert(observation.marker_id).second) return "duplicate marker_id violates the marker contract";
  }
  return nullptr;
}

// This is the same affine formula as map_timestamp without the rounding, so residuals are measured
// in long double.
long double predicted_target_ns(const ClockModel& model, std::int64_t source_ns) {
  return model.reference_target_ns + (static_cast<long double>(source_ns) - model.reference_source_ns) * model.scale;
}

}  // namespace

ClockModel fit_theil_sen_clock_model(const std::vector<ClockObservation>& observations,
                                     const ClockFitRequest& request) {
  const std::uint64_t count = observations.size();
  // observation_count records the input size even when the fit is refused. Status keeps its
  // invalid default on every early return.
  ClockModel model(request.source_clock_domain, request.target_clock_domain, request.marker_contract, count, "");
  if (const char* defect = find_fit_input_defect(observations, request)) {
    model.note = defect;
    return model;
  }

  // Sorting reference wrappers avoids copying the marker strings. The pointers stored in fit and
  // holdout refer into the caller's vector for the length of this call.
  std::vector<std::reference_wrapper<const ClockObservation>> sorted(observations.begin(), observations.end());
  std::sort(sorted.begin(), sorted.end(), [](const ClockObservation& a, const ClockObservation& b) {
    return clock_observation_less(a, b);
  });

  // Every fifth sorted position except the last is held out.
  std::vector<const ClockObservation*> fit;
  std::vector<const ClockObservation*> holdout;
  for (std::size_t k = 1; k <= sorted.size(); ++k) {
    const ClockObservation& observation = sorted[k - 1];
    // Example: with 12 observations, positions 5 and 10 are held out and the other 10 are fit.
    // With 10 observations, only position 5 is held out, because position 10 is the last.
    if (k == 1 || k == sorted.size() || k % 5 != 0) {
      fit.push_back(&observation);
      model.fit_marker_ids.push_back(observation.marker_id);
    } else {
      holdout.push_back(&observation);
      model.holdout_marker_ids.push_back(observation.marker_id);
    }
  }
  model.fit_count = fit.size();
  model.holdout_count = holdout.size();
  if (holdout.empty()) {
    model.note = "calibration holdout set is empty";
    return model;
  }

  std::vector<long double> slopes;
  // At least five fit points reach this line, so n(n - 1) / 2 reserves one slot per pair.
  slopes.reserve(fit.size() * (fit.size() - 1) / 2);
  for (std::size_t i = 0; i < fit.size(); ++i) {
    for (std::size_t j = i + 1; j < fit.size(); ++j) {
      const long double dx =
          static_cast<long double>(fit[j]->source_ns) - static_cast<long double>(fit[i]->source_ns);
      // Pairs with equal source times are skipped, which keeps the slope finite.
      if (dx == 0) continue;
      const long double dy =
          static_cast<long double>(fit[j]->target_ns) - static_cast<long double>(fit[i]->target_ns);
      slopes.push_back(dy / dx);
    }
  }
  if (slopes.empty()) {
    model.note = "fit observations do not contain distinct source times";
    return model;
  }
  model.scale = median_of(slopes);
  // The negated comparison also catches a NaN median. A zero or negative scale would reverse or
  // collapse the time order.
  if (!std::isfinite(model.scale) || !(model.scale > 0)) {
    model.note = "Theil-Sen fit produced a non-positive clock scale";
    return model;
  }

  std::vector<long double> fit_values;
  fit_values.reserve(fit.size());
  for (const ClockObservation* observation : fit) {
    fit_values.push_back(static_cast<long double>(observation->source_ns));
  }
  // The reference source is the median fit source time. The reference target is the median of each
  // fit target projected back to that time with the chosen scale, so the line passes through a
  // robust centre point.
  model.reference_source_ns = median_of(fit_values);
  fit_values.clear();
  for (const ClockObservation* observation : fit) {
    fit_values.push_back(static_cast<long double>(observation->target_ns) -
                         (static_cast<long double>(observation->source_ns) - model.reference_source_ns) * model.scale);
  }
  model.reference_target_ns = median_of(fit_values);
  // These are derived for reporting only; mapping uses the reference pair. For example, reference
  // 100 → 150 with scale 1.5 gives offset 50 and intercept 0.
  model.offset_ns = model.reference_target_ns - model.reference_source_ns;
  model.intercept_ns = model.reference_target_ns - model.scale * model.reference_source_ns;
  model.drift_ppm = (model.scale - 1) * 1000000.0L;

  std::vector<long double> residuals;
  residuals.reserve(holdout.size());
  for (const ClockObservation* observation : holdout) {
    const long double predicted = predicted_target_ns(model, observation->source_ns);
    residuals.push_back(std::fabs(static_cast<long double>(observation->target_ns) - predicted));
  }
  // The copy is taken before either quantile sorts. The first quantile sorts residuals, so back()
  // is their maximum.
  std::vector<long double> residuals_p95 = residuals;
  model.holdout_residual_p50_ns = quantile_nearest_rank(residuals, 0.5L);
  model.holdout_residual_p95_ns = quantile_nearest_rank(residuals_p95, 0.95L);
  model.holdout_residual_max_ns = residuals.back();  // sorted by the quantile

  std::vector<long double> uncertainties;
  uncertainties.reserve(observations.size());
  // Uncertainties come from every observation, the holdout included, not just the fit set.
  for (const ClockObservation& observation : observations) {
    uncertainties.push_back(static_cast<long double>(observation.uncertainty_ns));
  }
  model.observation_uncertainty_p95_ns = quantile_nearest_rank(uncertainties, 0.95L);

  const long double uncertainty = model.holdout_residual_p95_ns + model.observation_uncertainty_p95_ns;
  // Capping at 2^64 - 1 lets the ceiling convert to uint64. For example, 12.3 + 4 gives 17.
  if (!std::isfinite(uncertainty) || uncertainty < 0 || uncertainty > 18446744073709551615.0L) {
    model.note = "calibration uncertainty is outside the supported range";
    return model;
  }
  model.calibration_uncertainty_ns = static_cast<std::uint64_t>(std::ceil(uncertainty));
  // controlled_synthetic takes precedence over marker_identity_validated.
  if (request.controlled_synthetic) {
    model.status = ClockModelStatus::synthetic_only;
    model.note = "controlled synthetic affine clock calibration";
  } else if (request.marker_identity_validated) {
    model.status = ClockModelStatus::calibrated;
    model.note = "validated marker identity with holdout calibration";
  } else {
    model.status = ClockModelStatus::candidate_only;
    model.note = "affine relation fitted, but marker identity is not independently validated";
  }
  return model;
}

}  // namespace quillmoth
