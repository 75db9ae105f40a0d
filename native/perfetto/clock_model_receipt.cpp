/*
 * Loads a distributed clock-model receipt: a file of flat JSON objects, one per line, whose "end"
 * lines become one ClockModel per non-reference input rank. read_distributed_clock_model_receipt
 * checks the size with receipt_size and reads exactly those bytes with read_receipt_bytes. It then
 * parses each non-empty line, checks format, rank and reference rank on every line, and builds a
 * model through read_end_model only for metric "end". All end models must match the first on
 * status, marker contract and target clock domain, and the SHA-256 of the bytes read is recorded.
 */
#include "perfetto/clock_model_receipt.hpp"

#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "model/sha256.hpp"
#include "perfetto/flat_json_object.hpp"

namespace quillmoth {
namespace {

// This is 16 MiB, the bound named in the size error.
constexpr std::uintmax_t max_receipt_bytes = 16777216;
constexpr std::string_view receipt_format = "quillmoth.distributed-clock-model/v1";

// The receipt's size; a missing path, a directory or any other file that is
// not a regular one is refused with the system's text.
std::uintmax_t receipt_size(const std::string& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  // The directory case is tested first, so a directory is reported as such rather than as an
  // invalid argument.
  if (!error && std::filesystem::is_directory(status)) error = std::make_error_code(std::errc::is_a_directory);
  if (!error && !std::filesystem::is_regular_file(status)) error = std::make_error_code(std::errc::invalid_argument);
  std::uintmax_t size = 0;
  // file_size is reached only for a regular file with no earlier error.
  if (!error) size = std::filesystem::file_size(path, error);
  if (error) {
    throw std::invalid_argument("cannot inspect distributed clock-model receipt: " + path + ": " + error.message());
  }
  return size;
}

std::string read_receipt_bytes(const std::string& path, std::uintmax_t size) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::invalid_argument("cannot open distributed clock-model receipt: " + path);
  // Exactly the inspected size is read, so the bound holds even if the file grows meanwhile.
  std::string bytes(static_cast<std::size_t>(size), '\0');
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (file.bad() || file.gcount() != static_cast<std::streamsize>(bytes.size())) {
    throw std::runtime_error("failed while reading distributed clock-model receipt: " + path);
  }
  return bytes;
}

// Only the two fitted statuses are accepted. A receipt line saying synthetic_only or invalid is
// refused.
ClockModelStatus read_end_model_status(const FlatJsonObject& line, std::string_view context) {
  const std::string& status = read_string_field(line, "status", true, context);
  if (status == "candidate_only") return ClockModelStatus::candidate_only;
  if (status == "calibrated") return ClockModelStatus::calibrated;
  throw_flat_json_error(context, "status must be candidate_only or calibrated");
}

ClockModel read_end_model(const FlatJsonObject& line, std::string_view context) {
  const ClockModelStatus status = read_end_model_status(line, context);
  std::string source_clock_domain = read_string_field(line, "source_clock_domain", true, context);
  std::string target_clock_domain = read_string_field(line, "target_clock_domain", true, context);
  std::string marker_contract = read_string_field(line, "marker_contract", true, context);
  const long double scale = read_decimal_field(line, "scale", context);
  const long double reference_source_ns = read_decimal_field(line, "reference_source_ns", context);
  const long double reference_target_ns = read_decimal_field(line, "reference_target_ns", context);
  // !(scale > 0) also rejects NaN. The reference values are taken as given.
  if (source_clock_domain.empty() || target_clock_domain.empty() || marker_contract.empty() || !(scale > 0)) {
    throw_flat_json_error(context, "clock domains, marker contract, and positive scale are required");
  }
  // The receipt carries only the mapping fields, so the count, note and fit statistics keep their
  // defaults.
  ClockModel model(std::move(source_clock_domain), std::move(target_clock_domain), std::move(marker_contract), 0, "");
  model.scale = scale;
  model.reference_source_ns = reference_source_ns;
  model.reference_target_ns = reference_target_ns;
  model.status = status;
  return model;
}

}  // namespace

ClockModelReceipt read_distributed_clock_model_receipt(const std::string& path,
                                                       std::span<const std::int32_t> input_ranks,
                                                       std::int32_t reference_rank) {
  if (path.empty()) throw std::invalid_argument("distributed clock-model path must not be empty");
  const std::uintmax_t size = receipt_size(path);
  if (size == 0 || size > max_receipt_bytes) {
    throw std::invalid_argument("distributed clock-model receipt must be between 1 byte and 16 MiB: " + path);
  }
  const std::string bytes = read_receipt_bytes(path, size);

  // The set collapses repeated ranks, so the final count is against distinct non-reference ranks.
  // The reference rank may appear any number of times.
  std::set<std::int32_t> non_reference_ranks;
  bool reference_given = false;
  for (const std::int32_t rank : input_ranks) {
    if (rank == reference_rank) {
      reference_given = true;
    } else {
      non_reference_ranks.insert(rank);
    }
  }
  if (!reference_given) throw std::invalid_argument("distributed clock-model reference rank was not provided");

  ClockModelReceipt receipt;
  receipt.receipt_path = path;
  std::string target_clock_domain;
  const std::string_view text(bytes);
  std::size_t line_start = 0;
  // line_number advances for blank lines too, so each context names the true file line. A trailing
  // newline ends the loop, because line_start then equals the size.
  for (std::size_t line_number = 1; line_start < text.size(); ++line_number) {
    std::size_t line_end = text.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = text.size();
    const std::string_view line_text = text.substr(line_start, line_end - line_start);
    line_start = line_end + 1;
    if (line_text.empty()) continue;

    const std::string context = path + ":" + std::to_string(line_number);
    const FlatJsonObject line = parse_flat_json_object(line_text, context);
    if (read_string_field(line, "format", true, context) != receipt_format) {
      throw_flat_json_error(context, "unsupported model format");
    }
    // Every line, not only end lines, must carry a rank within int32's non-negative range and the
    // export's reference rank.
    const std::int64_t rank = read_integer_field(line, "rank", context);
    const std::int64_t line_reference_rank = read_integer_field(line, "reference_rank", context);
    if (rank < 0 || rank > 2147483647 || line_reference_rank != reference_rank) {
      throw_flat_json_error(context, "rank/reference_rank does not match export");
    }
    // Lines with other metrics are validated above and then ignored.
    if (read_string_field(line, "metric", true, context) != "end") continue;
    const auto model_rank = static_cast<std::int32_t>(rank);
    // An end model must name a rank that was passed in and is not the reference.
    if (model_rank == reference_rank || !non_reference_ranks.contains(model_rank)) {
      throw_flat_json_error(context, "end model does not name a non-reference input rank");
    }
    ClockModel model = read_end_model(line, context);
    if (receipt.models.contains(model_rank)) {
      throw_flat_json_error(context, "duplicate end model for rank " + std::to_string(rank));
    }
    // The first end model fixes the status, marker contract and target domain that every later one
    // must repeat.
    if (receipt.models.empty()) {
      receipt.status = clock_model_status_name(model.status);
      receipt.marker_contract = model.marker_contract;
      target_clock_domain = model.target_clock_domain;
    } else if (receipt.status != clock_model_status_name(model.status) ||
               receipt.marker_contract != model.marker_contract || target_clock_domain != model.target_clock_domain) {
      throw_flat_json_error(context, "all end models must share status, marker contract, and target clock domain");
    }
    receipt.models.emplace(model_rank, std::move(model));
  }

  // Each accepted model names a member of the set and duplicates are refused, so equal sizes mean
  // one model per rank. For example, inputs {0, 1, 2, 2} with reference 0 need exactly two end
  // models.
  if (receipt.models.size() != non_reference_ranks.size()) {
    throw std::invalid_argument(
        "distributed clock-model receipt must contain exactly one end model for every non-reference rank");
  }
  // The hash covers the exact bytes that were parsed, not a second read of the file.
  receipt.receipt_sha256 = sha256_hex(bytes);
  return receipt;
}

}  // namespace quillmoth
