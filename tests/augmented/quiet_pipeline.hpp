#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "pipeline/sidecar_stages.hpp"
#include "writers/metadata_writer.hpp"

namespace quillmoth::testing {

// A pipeline whose stages build nothing and write only quillmoth_metadata
// (with the real writer), so that publication can be shown whole on a small
// profile. It keeps what the run handed over, and fails on request.
struct QuietPipeline {
  std::vector<MetadataEntry> metadata;
  std::vector<std::string> context_paths;
  std::string written_path;
  std::string collective_db_label;  // the database name the collectives stage was given
  bool fail_at_structural_order = false;
  SidecarPipeline pipeline;

  QuietPipeline() {
    for (PipelineStage& stage : pipeline.stages) stage.run = [](SidecarRun&) {};
    replace_stage(pipeline, "runtime_device_write", [this](SidecarRun& run) {
      metadata = run.metadata;
      written_path = run.out;
      write_metadata_table(run.out, run.metadata);
    });
    replace_stage(pipeline, "scheduler_context",
                  [this](SidecarRun& run) { context_paths = run.options.context_paths; });
    replace_stage(pipeline, "collectives", [this](SidecarRun& run) { collective_db_label = run.options.db_label; });
    replace_stage(pipeline, "structural_order", [this](SidecarRun&) {
      if (fail_at_structural_order) throw std::runtime_error("structural order failed");
    });
  }
  QuietPipeline(const QuietPipeline&) = delete;
  QuietPipeline& operator=(const QuietPipeline&) = delete;

  std::string metadata_value(const std::string& key) const {
    for (const MetadataEntry& entry : metadata) {
      if (entry.key == key) return entry.value;
    }
    return "<absent>";
  }
};

}  // namespace quillmoth::testing
