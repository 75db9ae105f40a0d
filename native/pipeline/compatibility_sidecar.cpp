/*
 * Checks the evidence-role configuration built from the run's rules against the policy id, version
 * and manifest digest that the options carry. It then assembles one SidecarRun that every stage
 * shares and runs the pipeline's stages in list order, under the failure wording chosen for the
 * output kind. Each stage reads and updates that same run, so a later stage sees whatever an
 * earlier one left in it.
 */
#include "pipeline/compatibility_sidecar.hpp"

#include "model/timing.hpp"
#include "pipeline/evidence_role_configuration.hpp"
#include "pipeline/run_metadata.hpp"
#include "schema/sidecar_connection.hpp"

namespace quillmoth {

// Examples: "a/b.db" gives "b.db", "a\\b.db" gives "b.db", "b.db" (no separator) gives itself, and
// both "" and "a/" give `fallback`.
std::string file_name_or_default(std::string_view path, std::string_view fallback) {
  const std::size_t separator = path.find_last_of("/\\");
  if (path.empty()) return std::string(fallback);
  if (separator == std::string_view::npos) return std::string(path);
  const std::string_view name = path.substr(separator + 1);
  return std::string(name.empty() ? fallback : name);
}

void materialize_compatibility_sidecar(std::string_view out, const NativeIr& profile, const AnalysisOptions& options,
                                       const SidecarPipeline& pipeline) {
  // All three checks run before the run is assembled, so a mismatch throws before any stage
  // touches the file.
  EvidenceRoleConfig config = build_evidence_role_config(options.rules);
  check_evidence_role_config_value("evidence_role_policy_id", options.evidence_role_policy_id,
                                   config.policy.policy_id);
  check_evidence_role_config_value("evidence_role_policy_version", options.evidence_role_policy_version,
                                   config.policy.policy_version);
  check_evidence_role_config_value("evidence_role_manifest_sha256", options.evidence_role_manifest_sha256,
                                   config.policy.manifest_sha256);

  // `recovery` starts as a copy of the options, and then its rules are replaced by the rule set
  // rebuilt from the built configuration. Stages that read recovery.rules therefore see the
  // completed signal policy rather than the raw options.
  SidecarRun run{.out = out, .profile = profile, .options = options, .pipeline = pipeline, .config = std::move(config),
                 .recovery = options};
  run.recovery.rules = rule_policy_set_of(run.config);
  run.metadata = build_run_metadata(options, profile, run.config);
  // The writers word their failures for the compatibility sidecar; an
  // embedded source's run writes the augmented database, which its
  // failures name instead.
  const OutputFailureWords& words =
      options.source_embedded ? kAugmentedDbFailureWords : kCompatibilitySidecarFailureWords;
  with_output_failure_context(words, [&] {
    for (const PipelineStage& stage : pipeline.stages) {
      // A stage with no condition always runs. A stage whose condition returns false is skipped.
      // Only stages with a timing entry go through run_timed.
      if (stage.runs != nullptr && !stage.runs(run)) continue;
      if (stage.timing) {
        run_timed(options.timings, *options.diagnostics, *stage.timing, [&] { stage.run(run); });
      } else {
        stage.run(run);
      }
    }
  });
}

}  // namespace quillmoth
