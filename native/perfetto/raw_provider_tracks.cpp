/*
 * Writes every Hygon table in one call. It then walks the catalog in runs of adjacent rows that
 * share a source_id, which relies on the catalog being sorted by it, and gives each run to the
 * Ascend writer.
 */
#include "perfetto/raw_provider_tracks.hpp"

#include "perfetto/ascend_raw_tracks.hpp"
#include "perfetto/hygon_raw_tracks.hpp"

namespace quillmoth {

void write_raw_provider_tracks(const SqliteConnection& db, RawTraceWriter& writer, PerfettoExportSummary& summary) {
  const std::vector<RawTableSource> sources = load_raw_table_sources(db);
  write_hygon_raw_provider_tracks(db, writer, summary, sources);
  // Every source id counts for the ordinal, also one holding no Ascend table.
  std::size_t ordinal = 0;
  // The loop step raises ordinal once per run, so sources A, A, B give ordinals 0 and 1.
  for (std::size_t first = 0; first < sources.size(); ++ordinal) {
    std::vector<const RawTableSource*> tables;
    std::size_t next = first;
    for (; next < sources.size() && sources[next].source_id == sources[first].source_id; ++next) {
      tables.push_back(&sources[next]);
    }
    write_ascend_raw_provider_tracks(db, writer, summary, tables, ordinal);
    first = next;
  }
}

}  // namespace quillmoth
