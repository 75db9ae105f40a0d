/*
 * Runs export_perfetto_timeline end to end on fixture databases and checks the written trace
 * document and the returned summary. Cases cover a golden nested document and its gzip twin, ids
 * past the signed 32-bit range, refused inputs and outputs, and keeping the previous output on
 * failure. Further cases cover rank timelines that replace the timeline event tracks, aligned
 * either by each rank's first event or by a clock model receipt. Documents are compared as text
 * after with_fixed_db_path removes the path of the database, which differs per run.
 */
#include "perfetto/perfetto_export.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "model/sha256.hpp"
#include "perfetto/distributed_test_support.hpp"
#include "perfetto/perfetto_test_support.hpp"
#include "support/fixtures.hpp"
#include "support/golden_file.hpp"

namespace quillmoth {
namespace {

namespace fs = std::filesystem;
using testing::gunzip_file;
using testing::TempDir;

// The document with the timeline database's path (which differs per run)
// replaced by a fixed word.
std::string with_fixed_db_path(std::string document, const std::string& db) {
  // Only the first "analysis_db" entry is replaced; without it the document comes back unchanged.
  const std::string quoted = "\"analysis_db\":\"" + db + "\"";
  const std::size_t at = document.find(quoted);
  if (at != std::string::npos) document.replace(at, quoted.size(), "\"analysis_db\":\"DB\"");
  return document;
}

TEST(PerfettoExport, WritesTheNestedTimelineDocument) {
  const TempDir dir;
  const std::string db = testing::fixture_db(dir, "perfetto_nested_timeline");
  const PerfettoExportSummary summary = export_perfetto_timeline(db, dir.file("out/t.json"), {});
  EXPECT_EQ(summary.repeat_body_slices, 6u) << "2 outer bodies and 2 x 2 inner bodies";
  EXPECT_EQ(summary.structural_interval_slices, 1u);
  EXPECT_EQ(summary.timeline_event_slices, 6u);
  EXPECT_EQ(summary.motif_classes, 2u);
  EXPECT_EQ(summary.distributed_alignment, "none");
  EXPECT_EQ(summary.distributed_clock_model_sha256, "");
  const std::string document = with_fixed_db_path(testing::read_file(dir.file("out/t.json")), db);
  // The whole document is compared, so any change in the order or formatting of events fails.
  EXPECT_EQ(document, testing::golden_text("tests/perfetto/golden/nested_timeline.json", document));

  // A path ending in .gz gets the same document gzip-compressed, as gunzip_file shows by
  // recovering identical text.
  export_perfetto_timeline(db, dir.file("t.json.gz"), {});
  EXPECT_EQ(with_fixed_db_path(gunzip_file(dir.file("t.json.gz")), db), document);
}

// Db indexes and device ids are unsigned 32-bit. At 2147483648 and
// 4294967295 the tree tracks, their slices and the timeline events show the
// stored values, every occurrence still finds its node, and nothing else of
// the document moves; a rank timeline's events keep them too.
TEST(PerfettoExport, DbIndexesAndDeviceIdsKeepTheirUnsignedValues) {
  const TempDir dir;
  const std::string base_db = testing::fixture_db(dir, "perfetto_nested_timeline");
  export_perfetto_timeline(base_db, dir.file("base.json"), {});
  const std::string base = with_fixed_db_path(testing::read_file(dir.file("base.json")), base_db);
  // Each pair puts one column at 2147483648 and the other at 4294967295, both of which turn
  // negative if read as signed 32-bit.
  for (const testing::WideIds& ids : testing::kWideIds) {
    const std::string db_text = std::to_string(ids.db_idx);
    const std::string device_text = std::to_string(ids.device_id);
    const std::string db = dir.file("wide_" + db_text + ".db");
    // The fixture SQL runs first, then the appended UPDATE statements move every node and
    // occurrence row to the wide ids, so occurrences still match their nodes.
    testing::create_db_from_sql(
        db, testing::read_file(testing::text_fixture_path("perfetto_nested_timeline.sql")) +
                testing::move_to_ids_sql({"quillmoth_v_tree_node", "quillmoth_tree_node_occurrence"}, ids));
    const std::string output = dir.file("wide_" + db_text + ".json");
    const PerfettoExportSummary summary = export_perfetto_timeline(db, output, {});
    EXPECT_EQ(summary.repeat_body_slices, 6u) << db_text;
    EXPECT_EQ(summary.timeline_event_slices, 6u) << db_text;
    // The fixture's rows sit in db 0, device 3. The trailing space limits the match to that whole
    // number in track names, and the JSON form covers the args. Nothing else in the document may
    // differ.
    std::string expected = testing::replace_all(base, "db 0 \xc2\xb7 device 3 ", "db " + db_text + " \xc2\xb7 device " +
                                                                                 device_text + " ");
    expected = testing::replace_all(expected, "\"database_index\":0,\"device_id\":3,",
                                    "\"database_index\":" + db_text + ",\"device_id\":" + device_text + ",");
    EXPECT_EQ(with_fixed_db_path(testing::read_file(output), db), expected) << db_text;

    PerfettoExportOptions ranks;
    // The rank database gets the same move, so its events carry the wide ids too.
    ranks.distributed_ranks = {
        {0, testing::rank_timeline_db(dir.file("rank_" + db_text + ".db"), 0,
                                      testing::move_to_ids_sql({"quillmoth_v_tree_node",
                                                                "quillmoth_tree_node_occurrence"},
                                                               ids))}};
    export_perfetto_timeline(db, dir.file("rank_" + db_text + ".json"), ranks);
    const std::string ranked = testing::read_file(dir.file("rank_" + db_text + ".json"));
    // A minus after either key would mean a value was read as signed.
    EXPECT_NE(ranked.find("\"database_index\":" + db_text + ",\"device_id\":" + device_text + ",\"view_name\""),
              std::string::npos)
        << db_text;
    EXPECT_EQ(ranked.find("\"database_index\":-"), std::string::npos) << db_text;
    EXPECT_EQ(ranked.find("\"device_id\":-"), std::string::npos) << db_text;
  }
}

// Neither case has the occurrence view, and the first lacks the node view as well; both get one
// message.
TEST(PerfettoExport, RefusesInputsWithoutTheTreeViewsAndMakesNoFile) {
  const TempDir dir;
  struct Case {
    const char* what;
    const char* sql;
  };
  const Case cases[] = {
      {"no tree views", "CREATE TABLE quillmoth_metadata(key TEXT, value TEXT);"},
      {"no occurrence view", "CREATE TABLE quillmoth_v_tree_node(node_id TEXT);"},
  };
  for (const Case& c : cases) {
    const std::string db = dir.file(std::string(c.what) + ".db");
    testing::create_db_from_sql(db, c.sql);
    EXPECT_EQ(testing::message_of([&] { export_perfetto_timeline(db, dir.file("none/t.json"), {}); }),
              "input is not a QuillMoth queryable database timeline with tree occurrence views")
        << c.what;
  }
  EXPECT_FALSE(fs::exists(dir.file("none"))) << "nothing is made before the database has been read";
}

TEST(PerfettoExport, AFailedExportLeavesThePreviousDocument) {
  const TempDir dir;
  const std::string db = testing::fixture_db(dir, "perfetto_nested_timeline");
  // previous sits at the output path of every case, and each failure must leave its text as
  // written.
  const std::string previous = testing::write_file(dir.path() / "t.json", "previous document");
  struct Case {
    const char* what;
    std::function<void()> export_it;
    std::string error;
  };
  const std::string not_a_timeline = dir.file("not_a_timeline.db");
  testing::create_db_from_sql(not_a_timeline, "CREATE TABLE quillmoth_metadata(key TEXT, value TEXT);");
  PerfettoExportOptions ranks;
  ranks.distributed_ranks.push_back({0, not_a_timeline});
  // The errors come from three stages: opening a rank database, comparing the output with the
  // inputs, and projecting repeat bodies.
  const Case cases[] = {
      {"a rank input that is no timeline", [&] { export_perfetto_timeline(db, previous, ranks); },
       "distributed rank 0 input is not a QuillMoth timeline DB with tree occurrences: " + not_a_timeline},
      {"the output is the database", [&] { export_perfetto_timeline(db, db, {}); },
       "Perfetto output must differ from its inputs"},
      {"an incomplete repeat",
       [&] {
         // Removing n2's occurrences in context n2#2 leaves its bodies incomplete. The expected
         // key is again split after each \x1f so the escape stops there.
         testing::create_db_from_sql(dir.file("broken.db"), testing::read_file(testing::text_fixture_path(
                                                                 "perfetto_nested_timeline.sql")) +
                                                                 "DELETE FROM quillmoth_tree_node_occurrence "
                                                                 "WHERE repeat_context = 'n2#2';");
         export_perfetto_timeline(dir.file("broken.db"), previous, {});
       },
       "incomplete repeat-body projection for 0\x1f" "3\x1fnative_report_tree\x1ft/n2 occurrence 0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::message_of(c.export_it), c.error) << c.what;
    EXPECT_EQ(testing::read_file(previous), "previous document") << c.what;
  }
  // Exporting onto the database itself is refused before the database is overwritten.
  EXPECT_GT(fs::file_size(db), 0u);
}

TEST(PerfettoExport, RankTimelinesTakeThePlaceOfTheTimelineEventTracks) {
  const TempDir dir;
  const std::string db = testing::fixture_db(dir, "perfetto_nested_timeline");
  // Ranks are given as rank 1 then rank 0; the metadata still reports rank 0 as the reference.
  PerfettoExportOptions options;
  options.distributed_ranks = {{1, testing::rank_timeline_db(dir.file("r1.db"), 5000)},
                               {0, testing::rank_timeline_db(dir.file("r0.db"), 0)}};
  const PerfettoExportSummary summary = export_perfetto_timeline(db, dir.file("d.json"), options);
  EXPECT_EQ(summary.timeline_event_slices, 0u);
  EXPECT_EQ(summary.repeat_body_slices, 6u) << "the tree slices stay";
  EXPECT_EQ(summary.distributed_rank_tracks, 2u);
  // Eight distributed slices are spread over the two rank tracks.
  EXPECT_EQ(summary.distributed_timeline_slices, 8u);
  EXPECT_EQ(summary.distributed_alignment, "first_timeline_event_per_rank");
  EXPECT_EQ(summary.distributed_clock_model_sha256, "");
  const std::string document = testing::read_file(dir.file("d.json"));
  // No per-db timeline event track remains. Rank tracks live in process 120, named by rank and
  // lane.
  EXPECT_EQ(document.find("timeline events \xc2\xb7 db"), std::string::npos);
  EXPECT_NE(document.find("\"pid\":120,\"tid\":3,\"name\":\"thread_name\",\"args\":{\"name\":\"timeline events "
                          "\xc2\xb7 rank 1 \xc2\xb7 lane 0\"}"),
            std::string::npos);
  EXPECT_NE(document.find("\"time_origin_ns\":1000,"), std::string::npos) << "the ranks' first events come first";
  EXPECT_NE(document.find("\"distributed_alignment\":\"first_timeline_event_per_rank\","
                          "\"distributed_alignment_evidence_status\":\"display_only\","
                          "\"distributed_alignment_boundary\":\"first-event translation only; no shared "
                          "absolute-clock claim\",\"distributed_clock_model_path\":\"\","
                          "\"distributed_clock_model_sha256\":\"\",\"distributed_reference_rank\":0,"
                          "\"distributed_rank_tracks\":2}}"),
            std::string::npos);

  // A receipt with an end model line switches the alignment to the affine clock model. The
  // receipt's path and the SHA-256 of its file are recorded in both the summary and the metadata.
  const std::string receipt = testing::write_file(dir.path() / "m.jsonl",
                                                  testing::end_model_line(1, "candidate_only", "1", "6600", "1600"));
  options.distributed_clock_model_path = receipt;
  const PerfettoExportSummary aligned = export_perfetto_timeline(db, dir.file("m.json"), options);
  EXPECT_EQ(aligned.distributed_alignment, "collective_end_affine_clock_model");
  EXPECT_EQ(aligned.distributed_clock_model_sha256, sha256_file_hex(receipt));
  EXPECT_NE(testing::read_file(dir.file("m.json"))
                .find("\"distributed_clock_model_path\":\"" + receipt + "\",\"distributed_clock_model_sha256\":\"" +
                      aligned.distributed_clock_model_sha256 + "\""),
            std::string::npos);
}

// A single rank given a receipt without end models is placed by its first
// event: the metadata says so, as its process and its slices do.
TEST(PerfettoExport, AReceiptWithoutEndModelsIsReportedAsTheFirstEventAlignment) {
  const TempDir dir;
  const std::string db = testing::fixture_db(dir, "perfetto_nested_timeline");
  PerfettoExportOptions options;
  options.distributed_ranks = {{0, testing::rank_timeline_db(dir.file("r0.db"), 0)}};
  // A receipt holding only a newline has no end models.
  options.distributed_clock_model_path = testing::write_file(dir.path() / "m.jsonl", "\n");
  const PerfettoExportSummary summary = export_perfetto_timeline(db, dir.file("d.json"), options);
  EXPECT_EQ(summary.distributed_alignment, "first_timeline_event_per_rank");
  // The receipt's digest is reported even though it did not change the alignment.
  EXPECT_EQ(summary.distributed_clock_model_sha256, sha256_file_hex(options.distributed_clock_model_path));
  const std::string document = testing::read_file(dir.file("d.json"));
  EXPECT_NE(document.find("\"distributed_alignment\":\"first_timeline_event_per_rank\","
                          "\"distributed_alignment_evidence_status\":\"display_only\","
                          "\"distributed_alignment_boundary\":\"first-event translation only; no shared "
                          "absolute-clock claim\",\"distributed_clock_model_path\":\"" +
                          options.distributed_clock_model_path + "\""),
            std::string::npos);
  // No wording of a validated affine model appears anywhere in the document.
  EXPECT_EQ(document.find("validated affine"), std::string::npos);
  EXPECT_NE(document.find("distributed flat timeline events \xc2\xb7 first-event normalized"), std::string::npos);
  EXPECT_NE(document.find("\"alignment\":\"first_timeline_event_per_rank\""), std::string::npos)
      << "the slices name the alignment the metadata states";
}

TEST(PerfettoExport, TheOutputMustDifferFromRankDatabasesAndTheReceipt) {
  const TempDir dir;
  const std::string db = testing::fixture_db(dir, "perfetto_nested_timeline");
  const std::string r0 = testing::rank_timeline_db(dir.file("r0.db"), 0);
  const std::string receipt = testing::write_file(dir.path() / "m.jsonl", "\n");
  const std::string r0_bytes = testing::read_file(r0);
  PerfettoExportOptions options;
  options.distributed_ranks = {{0, r0}};
  options.distributed_clock_model_path = receipt;
  // Either the rank database or the receipt as output is refused with the same message, and the
  // checks after the loop confirm both keep their bytes.
  for (const std::string& output : {r0, receipt}) {
    EXPECT_EQ(testing::message_of([&] { export_perfetto_timeline(db, output, options); }),
              "Perfetto output must differ from its inputs")
        << output;
  }
  EXPECT_EQ(testing::read_file(r0), r0_bytes);
  EXPECT_EQ(testing::read_file(receipt), "\n");
}

TEST(PerfettoExport, WithoutOccurrencesTheTimeOriginIsZero) {
  const TempDir dir;
  // Both tables exist but hold no rows.
  const std::string db = dir.file("empty.db");
  testing::create_db_from_sql(
      db,
      "CREATE TABLE quillmoth_v_tree_node(node_id TEXT, parent_node_id TEXT, local_node_id TEXT, path TEXT, "
      "kind TEXT, label TEXT, category TEXT, db_idx INTEGER, device_id INTEGER, view_name TEXT, tree_depth INTEGER, "
      "display_order INTEGER, repeat_count INTEGER);"
      "CREATE TABLE quillmoth_tree_node_occurrence(node_id TEXT, db_idx INTEGER, device_id INTEGER, view_name TEXT,"
      " occurrence_idx INTEGER, repeat_context TEXT, start_ns INTEGER, end_ns INTEGER, anchor_start_idx INTEGER,"
      " anchor_end_idx INTEGER, anchor_count INTEGER, compute_us REAL, comm_us REAL, idle_us REAL, total_us REAL,"
      " self_us REAL, aux_events INTEGER, aux_us REAL);");
  export_perfetto_timeline(db, dir.file("t.json"), {});
  // With no nodes, only pid 110's process name and sort index are written, every count is zero,
  // and the time origin is 0.
  EXPECT_EQ(with_fixed_db_path(testing::read_file(dir.file("t.json")), db),
            "{\"traceEvents\":["
            "{\"ph\":\"M\",\"pid\":110,\"tid\":0,\"name\":\"process_name\",\"args\":{\"name\":\"QuillMoth \xc2\xb7 "
            "execution tree + flat timeline events\"}},"
            "{\"ph\":\"M\",\"pid\":110,\"tid\":0,\"name\":\"process_sort_index\",\"args\":{\"sort_index\":0}}"
            "],\"displayTimeUnit\":\"ns\",\"metadata\":{\"format\":\"QuillMoth queryable database timeline Perfetto "
            "export\",\"analysis_db\":\"DB\",\"time_origin_ns\":0,\"repeat_body_slices\":0,"
            "\"replay_structure_slices\":0,\"replay_member_slices\":0,\"motif_classes\":0,"
            "\"distributed_alignment\":\"none\",\"distributed_alignment_evidence_status\":\"none\","
            "\"distributed_alignment_boundary\":\"\",\"distributed_clock_model_path\":\"\","
            "\"distributed_clock_model_sha256\":\"\",\"distributed_reference_rank\":0,\"distributed_rank_tracks\":0}}");
}

}  // namespace
}  // namespace quillmoth
