#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/analysis_catalog.hpp"
#include "catalog/raw_source_snapshot.hpp"
#include "model/native_ir.hpp"
#include "pipeline/sidecar_stages.hpp"
#include "rules_config/analysis_options.hpp"

namespace quillmoth {

// The catalogs publication writes after the pipeline, each given the
// database under construction.
struct AugmentedCatalogWriters {
  std::function<void(std::string_view, const RawSourceSnapshot&, const NativeIr&)> analysis = write_analysis_catalog;
  std::function<void(std::string_view, const std::vector<std::string>&)> context = write_context_analysis_catalog;
};

// Publishes the augmented database (the queryable database timeline) of one
// input at `output`: a snapshot of the profiler databases `sources` (one file,
// or the databases of a split profile directory), the raw source catalog, the
// whole materialisation pipeline run through `pipeline` with the scheduler
// context of options.context_paths, the analysis catalog and the context
// catalog. Everything is built in a new file beside the output, which one
// rename puts in place once all of it has succeeded; any failure removes
// that file and leaves an existing output as it was.
//
// Before anything is written the sources and the output are checked
// (std::invalid_argument): at least one source, each a regular file, none
// named twice, the output neither a source nor a --context file (by path or
// as the same file). The pipeline gets a copy of `options` marked as
// embedded: artifact_kind "queryable_database_timeline", the sources' total
// size, the digest of a single source, and a source_path and db_label
// derived from the sources where the caller left them empty. Under
// options.timings the lines augmented_packaging_ms (snapshot and raw source
// catalog), augmented_sidecar_ms and augmented_catalog_ms go to
// options.diagnostics.
void publish_augmented_database(const std::string& output, const std::vector<std::string>& sources,
                                const NativeIr& profile, const AnalysisOptions& options, const SidecarPipeline& pipeline,
                                const AugmentedCatalogWriters& catalogs = {});

}  // namespace quillmoth
