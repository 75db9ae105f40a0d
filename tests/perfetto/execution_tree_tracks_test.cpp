/*
 * Checks how write_execution_tree_tracks turns linked nodes and their occurrences into trace
 * metadata and slices. The write helper derives repeat body windows from the same maps and passes
 * them in. A recording writer keeps every process, thread and slice call and asserts the pid, sort
 * index and call order. Subtree tracks are split by db, device, view and tree depth and packed
 * into lanes. Atoms go to their own timeline event tracks unless rank timelines are present.
 */
#include "perfetto/execution_tree_tracks.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "perfetto/perfetto_test_support.hpp"

namespace quillmoth {
namespace {

using testing::add_node;
using testing::key_of;
using testing::occurrence;

// Keeps what the tracks write: thread names by tid, and each slice as
// "tid name [start,end) category".
class TreeRecordingWriter final : public RawTraceWriter {
 public:
  // Each entry reads "pid name sort_index".
  std::vector<std::string> processes;
  std::map<int, std::string> threads;
  std::vector<std::string> slices;

  void write_process_metadata(int pid, std::string_view name, int sort_index) override {
    processes.push_back(std::to_string(pid) + " " + std::string(name) + " " + std::to_string(sort_index));
  }
  void write_thread_metadata(int pid, int tid, std::string_view name, int sort_index) override {
    // Every tree track belongs to process 110, and its sort index equals its tid.
    EXPECT_EQ(pid, 110);
    EXPECT_EQ(sort_index, tid);
    EXPECT_TRUE(threads.emplace(tid, std::string(name)).second) << "one thread per tid";
  }
  void write_complete_slice(int pid, int tid, std::string_view name, std::int64_t start_ns, std::int64_t end_ns,
                            std::string_view category, std::string_view args_json) override {
    EXPECT_EQ(pid, 110);
    // A slice on a tid not yet named fails here, so a thread's metadata must be written before its
    // slices.
    EXPECT_TRUE(threads.count(tid)) << "a slice's thread is named first";
    EXPECT_EQ(args_json.front(), '{');
    slices.push_back(std::to_string(tid) + " " + std::string(name) + " [" + std::to_string(start_ns) + "," +
                     std::to_string(end_ns) + ") " + std::string(category));
  }
  // Any counter call fails the test.
  void write_counter(int, int, std::string_view, std::int64_t, std::string_view, double) override {
    ADD_FAILURE() << "the tree tracks write no counter";
  }
};

struct TreeTracks {
  TreeRecordingWriter writer;
  PerfettoExportSummary summary;
};

TreeTracks write(const NodeMap& nodes, const OccurrenceMap& occurrences, bool has_rank_timelines = false) {
  TreeTracks tracks;
  // The body windows come from the same nodes and occurrences, so derivation and writing are
  // exercised together.
  write_execution_tree_tracks(tracks.writer, nodes, occurrences, derive_repeat_body_windows(nodes, occurrences),
                              has_rank_timelines, tracks.summary);
  return tracks;
}

TEST(ExecutionTreeTracks, PacksTreeSlicesOnLanesOfEachTrack) {
  NodeMap nodes;
  add_node(nodes, {"s", "", "seq"});
  Node& labelled = add_node(nodes, {"m", "", "seq", 0, 0, 0, 0, 0, "w"});
  labelled.category = "model_rule";
  labelled.label = "decode";
  add_node(nodes, {"k", "s", "seq", 1, 0, 1});
  link_and_sign_nodes(nodes);
  OccurrenceMap occurrences;
  // s: the second starts where the first ends, the third overlaps both;
  // m of the view w starts with s but ends first, so it is drawn first.
  occurrences[key_of("s")] = {occurrence(0, 0, 100), occurrence(1, 100, 200), occurrence(2, 50, 150)};
  occurrences[key_of("k")] = {occurrence(0, 0, 10)};
  occurrences[make_node_key(0, 0, "w", "m")] = {occurrence(0, 0, 10)};
  const TreeTracks tracks = write(nodes, occurrences);

  EXPECT_EQ(tracks.writer.processes,
            std::vector<std::string>{"110 QuillMoth \xc2\xb7 execution tree + flat timeline events 0"});
  // Track names give db, device, view, depth and lane. w's track, whose slice is drawn first, is
  // tid 1, and k at tree depth 1 gets its own track, tid 4.
  const std::map<int, std::string> threads = {
      {1, "subtree db 0 \xc2\xb7 device 0 \xc2\xb7 w \xc2\xb7 depth 0 \xc2\xb7 lane 0"},
      {2, "subtree db 0 \xc2\xb7 device 0 \xc2\xb7 v \xc2\xb7 depth 0 \xc2\xb7 lane 0"},
      {3, "subtree db 0 \xc2\xb7 device 0 \xc2\xb7 v \xc2\xb7 depth 0 \xc2\xb7 lane 1"},
      {4, "subtree db 0 \xc2\xb7 device 0 \xc2\xb7 v \xc2\xb7 depth 1 \xc2\xb7 lane 0"},
  };
  EXPECT_EQ(tracks.writer.threads, threads);
  // [0,100) holds lane 0. [50,150) overlaps it and takes lane 1. [100,200) starts where the first
  // ends and returns to lane 0. Slices follow start order, so [50,150) comes before [100,200).
  const std::vector<std::string> slices = {
      "1 decode \xc2\xb7 m [0,10) quillmoth.structural_interval",
      "2 s \xc2\xb7 root [0,100) quillmoth.structural_interval",
      "3 s \xc2\xb7 root [50,150) quillmoth.structural_interval",
      "2 s \xc2\xb7 root [100,200) quillmoth.structural_interval",
      "4 k \xc2\xb7 seq [0,10) quillmoth.structural_interval",
  };
  EXPECT_EQ(tracks.writer.slices, slices);
  // Five slices: three for s and one each for k and m. With no atoms there are no timeline events.
  EXPECT_EQ(tracks.summary.structural_interval_slices, 5u);
  EXPECT_EQ(tracks.summary.timeline_event_slices, 0u);
}

TEST(ExecutionTreeTracks, DrawsRepeatBodiesAndTheAtomsOnTimelineEventLanes) {
  NodeMap nodes;
  add_node(nodes, {"r", "", "repeat", 0, 2});
  add_node(nodes, {"a", "r", "atom", 1, 0, 1});
  add_node(nodes, {"b", "r", "atom", 2, 0, 1});
  add_node(nodes, {"idle", "", "atom", 0, 0, 0, 1});  // another database, no occurrences
  link_and_sign_nodes(nodes);
  OccurrenceMap occurrences;
  occurrences[key_of("r")] = {occurrence(0, 0, 300)};
  // The repeat contexts r#1 and r#2 group these atom occurrences into r's two bodies.
  occurrences[key_of("a")] = {occurrence(0, 0, 100, "r#1"), occurrence(1, 150, 300, "r#2")};
  occurrences[key_of("b")] = {occurrence(0, 50, 150, "r#1")};
  const TreeTracks tracks = write(nodes, occurrences);

  // Atom tracks take tids from 900000 up, with lanes per db, device and view. idle's db 1 still
  // gets a named track with no slices. r itself has no structural slice here; tid 1 holds only its
  // bodies.
  const std::map<int, std::string> threads = {
      {1, "subtree db 0 \xc2\xb7 device 0 \xc2\xb7 v \xc2\xb7 depth 0 \xc2\xb7 lane 0"},
      {900000, "timeline events \xc2\xb7 db 0 \xc2\xb7 device 0 \xc2\xb7 v \xc2\xb7 lane 0"},
      {900001, "timeline events \xc2\xb7 db 0 \xc2\xb7 device 0 \xc2\xb7 v \xc2\xb7 lane 1"},
      {900002, "timeline events \xc2\xb7 db 1 \xc2\xb7 device 0 \xc2\xb7 v \xc2\xb7 lane 0"},
  };
  EXPECT_EQ(tracks.writer.threads, threads);
  // Body 1 spans the r#1 atoms from 0 (a's start) to 150 (b's end). Body 2 is a's second
  // occurrence, 150 to 300. b overlaps a's first occurrence, so it takes event lane 1.
  const std::vector<std::string> slices = {
      "1 r \xc2\xb7 motif A \xc2\xb7 body 1/2 [0,150) quillmoth.repeat_body_window",
      "1 r \xc2\xb7 motif A \xc2\xb7 body 2/2 [150,300) quillmoth.repeat_body_window",
      "900000 a label [0,100) quillmoth.timeline_event",
      "900001 b label [50,150) quillmoth.timeline_event",
      "900000 a label [150,300) quillmoth.timeline_event",
  };
  EXPECT_EQ(tracks.writer.slices, slices);
  EXPECT_EQ(tracks.summary.repeat_body_slices, 2u);
  EXPECT_EQ(tracks.summary.timeline_event_slices, 3u);
  // The single repeat shape makes one motif class, alias A.
  EXPECT_EQ(tracks.summary.motif_classes, 1u);

  const TreeTracks ranked = write(nodes, occurrences, true);
  EXPECT_EQ(ranked.writer.threads.size(), 1u) << "rank tracks take the timeline events' place";
  EXPECT_EQ(ranked.writer.slices.size(), 2u);
  EXPECT_EQ(ranked.summary.timeline_event_slices, 0u);
}

}  // namespace
}  // namespace quillmoth
