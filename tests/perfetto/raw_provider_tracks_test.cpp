/*
 * Tests write_raw_provider_tracks on small fixture databases. EventLog records each writer call as
 * one text line, and the tests compare the whole list of lines, which checks both the content and
 * the order of the calls. In the fixtures, Ascend source n draws its tables on pids 300 + 10n +
 * table offset, with sort index pid + 10. Hygon tables take pids from 10000 upward in catalog
 * order, with the sort index equal to the pid. Further cases cover how Hygon slices are named, how
 * communication threads are keyed, a database without a catalog, and failing queries.
 */
#include "perfetto/raw_provider_tracks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "perfetto/timeline_database.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::TempDir;

// Every event the tracks write, one line each in document order:
//   P pid name sort | T pid tid name sort | X pid tid name [start,end) cat args
//   | C pid tid name ts series=value
class EventLog final : public RawTraceWriter {
 public:
  // Holds one line per writer call in call order, so a comparison of vectors checks the order as
  // well as the content.
  std::vector<std::string> lines;

  // Records a process metadata call as a "P" line.
  void write_process_metadata(int pid, std::string_view name, int sort_index) override {
    lines.push_back("P " + std::to_string(pid) + " " + std::string(name) + " " + std::to_string(sort_index));
  }
  // Records a thread metadata call as a "T" line.
  void write_thread_metadata(int pid, int tid, std::string_view name, int sort_index) override {
    lines.push_back("T " + std::to_string(pid) + " " + std::to_string(tid) + " " + std::string(name) + " " +
                    std::to_string(sort_index));
  }
  // The range is written as [start,end) using the raw numbers, so a slice whose end comes before
  // its start stays visible in the expected text.
  void write_complete_slice(int pid, int tid, std::string_view name, std::int64_t start_ns, std::int64_t end_ns,
                            std::string_view category, std::string_view args_json) override {
    lines.push_back("X " + std::to_string(pid) + " " + std::to_string(tid) + " " + std::string(name) + " [" +
                    std::to_string(start_ns) + "," + std::to_string(end_ns) + ") " + std::string(category) + " " +
                    std::string(args_json));
  }
  // std::to_string on a double prints six decimals, which is why the expected counter lines read
  // "freq=1800.000000".
  void write_counter(int pid, int tid, std::string_view name, std::int64_t ts_ns, std::string_view series,
                     double value) override {
    lines.push_back("C " + std::to_string(pid) + " " + std::to_string(tid) + " " + std::string(name) + " " +
                    std::to_string(ts_ns) + " " + std::string(series) + "=" + std::to_string(value));
  }
};

// Keeps the event log and the export summary of one run together, so a test can check both.
struct RawTracks {
  EventLog log;
  PerfettoExportSummary summary;
};

// The connection is opened only for this call and goes out of scope when it returns; the log and
// summary are returned by value.
RawTracks write_raw_tracks(const std::string& db_path) {
  RawTracks tracks;
  const SqliteConnection db = open_timeline_database(db_path);
  write_raw_provider_tracks(db, tracks.log, tracks.summary);
  return tracks;
}

// The locator arguments of a snapshot row, then the extra columns.
std::string locator(const std::string& table, const std::string& rowid, const std::string& extras,
                    const std::string& source = "raw-source-000", const std::string& embedded = "") {
  // Builds the expected args JSON, with the four locator fields first and then the extra columns.
  // An empty embedded name falls back to the table name. rowid is spliced in as raw text, so
  // "null" gives a JSON null.
  return "{\"source_id\":\"" + source + "\",\"source_table\":\"" + table + "\",\"embedded_table_name\":\"" +
         (embedded.empty() ? table : embedded) + "\",\"source_rowid\":" + rowid + "," + extras + "}";
}

TEST(RawProviderTracks, DrawsTheAscendTablesOfEverySource) {
  const TempDir dir;
  // The fixture holds two sources: source 0 with the five Ascend tables, and a split source 1
  // whose tables are embedded under prefixed names.
  const RawTracks tracks = write_raw_tracks(testing::fixture_db(dir, "perfetto_raw_ascend"));
  const std::string api = "raw.PYTORCH_API ";
  // Within a thread, slices come in start order, and at equal starts the longer one comes first
  // ([0,100) before [0,15)). On TASK stream 2, [8,20) takes lane 1 because lane 0 still holds
  // [0,10), while [10,12) fits back on lane 0. On stream 3, [7,3) stays on lane 0 because it
  // starts after [0,5) ends.
  const std::vector<std::string> expected = {
      // Threads in globalTid order; 700's partial overlap [50,150) takes a
      // lane of its own, and B reuses lane 0 once A and its call have ended.
      "P 300 Raw provider · PYTORCH_API 310",
      "T 300 1 globalTid 500 · lane 0 1",
      "X 300 1 aten::add [5,6) " + api + locator("PYTORCH_API", "6", "\"globalTid\":500,\"name\":1"),
      "T 300 2 globalTid 700 · lane 0 2",
      "X 300 2 ProfilerStep#1 [0,100) " + api + locator("PYTORCH_API", "2", "\"globalTid\":700,\"name\":2"),
      "X 300 2 aten::add [0,15) " + api + locator("PYTORCH_API", "7", "\"globalTid\":700,\"name\":1"),
      "X 300 2 aten::add [20,60) " + api + locator("PYTORCH_API", "3", "\"globalTid\":700,\"name\":1"),
      "T 300 3 globalTid 700 · lane 1 3",
      "X 300 3 aten::add [50,150) " + api + locator("PYTORCH_API", "4", "\"globalTid\":700,\"name\":1"),
      "X 300 2 ProfilerStep#1 [100,300) " + api + locator("PYTORCH_API", "1", "\"globalTid\":700,\"name\":2"),
      "X 300 2 PYTORCH_API 99 [120,130) " + api + locator("PYTORCH_API", "5", "\"globalTid\":700,\"name\":99"),
      // An end before the start is still drawn; a missing string id reads
      // as the table name and the id.
      "P 301 Raw provider · CANN_API 311",
      "T 301 1 globalTid 500 · lane 0 1",
      "X 301 1 CANN_API 17 [30,20) raw.CANN_API " + locator("CANN_API", "1", "\"globalTid\":500,\"name\":17"),
      // No deviceId: the group keys the thread, named by its text; the
      // args keep the string ids.
      "P 302 Raw provider · COMMUNICATION_OP 312",
      "T 302 1 groupName 90.91.105.46%enp189s0f0_60000_0_1736407029972691 · lane 0 1",
      "X 302 1 hcom_allReduce_ [200,260) raw.COMMUNICATION_OP " +
          locator("COMMUNICATION_OP", "8", "\"groupName\":91,\"opName\":4"),
      "P 303 Raw provider · TASK 313",
      "T 303 1 device 0 · stream 2 · lane 0 1",
      "X 303 1 AddKernel [0,10) raw.TASK " +
          locator("TASK", "2", "\"deviceId\":0,\"streamId\":2,\"globalTaskId\":1,\"taskType\":0"),
      "T 303 2 device 0 · stream 2 · lane 1 2",
      // Without a named COMPUTE_TASK_INFO row the taskType's text names the
      // task; a type without text reads as Task and the type.
      "X 303 2 Task 60 [5,8) raw.TASK " +
          locator("TASK", "4", "\"deviceId\":0,\"streamId\":2,\"globalTaskId\":9,\"taskType\":60"),
      "X 303 2 KERNEL_AICORE [8,20) raw.TASK " +
          locator("TASK", "3", "\"deviceId\":0,\"streamId\":2,\"globalTaskId\":2,\"taskType\":7"),
      "X 303 1 EVENT_RECORD [10,12) raw.TASK " +
          locator("TASK", "1", "\"deviceId\":0,\"streamId\":2,\"globalTaskId\":9,\"taskType\":3"),
      "T 303 3 device 0 · stream 3 · lane 0 3",
      "X 303 3 AddKernel [0,5) raw.TASK " +
          locator("TASK", "5", "\"deviceId\":0,\"streamId\":3,\"globalTaskId\":1,\"taskType\":0"),
      "X 303 3 EVENT_RECORD [7,3) raw.TASK " +
          locator("TASK", "6", "\"deviceId\":0,\"streamId\":3,\"globalTaskId\":9,\"taskType\":3"),
      // Device 0's samples first, though device 1's lies between them.
      "P 304 Raw provider · AICORE frequency 314",
      "T 304 1 device 0 · AICORE MHz 1",
      "C 304 1 AICORE frequency 0 freq=1800.000000",
      "C 304 1 AICORE frequency 100 freq=1000.000000",
      "T 304 2 device 1 · AICORE MHz 2",
      "C 304 2 AICORE frequency 50 freq=900.500000",
      // The split source: its own rowids from the copy's column, no string
      // ids, and a copy without rowid.
      "P 310 Raw provider · PYTORCH_API 320",
      "T 310 1 globalTid 11 · lane 0 1",
      "X 310 1 PYTORCH_API 2 [300,350) " + api +
          locator("PYTORCH_API", "3", "\"globalTid\":11,\"name\":2", "raw-source-001",
                  "quillmoth_raw_001__PYTORCH_API"),
      "X 310 1 PYTORCH_API 1 [400,450) " + api +
          locator("PYTORCH_API", "7", "\"globalTid\":11,\"name\":1", "raw-source-001",
                  "quillmoth_raw_001__PYTORCH_API"),
      "P 311 Raw provider · CANN_API 321",
      "T 311 1 globalTid 11 · lane 0 1",
      "X 311 1 CANN_API 3 [310,320) raw.CANN_API " +
          locator("CANN_API", "null", "\"globalTid\":11,\"name\":3", "raw-source-001", "quillmoth_raw_001__CANN_API"),
  };
  // The comparison checks the whole log at once, so an extra, missing or reordered call fails it.
  EXPECT_EQ(tracks.log.lines, expected);
  // The summary counts 18 slices: 7 PYTORCH_API, 1 CANN_API, 1 COMMUNICATION_OP and 6 TASK from
  // source 0, plus 3 from source 1. The 3 frequency samples are counted apart as counter samples.
  EXPECT_EQ(tracks.summary.raw_slices, 18u);
  EXPECT_EQ(tracks.summary.raw_counter_samples, 3u);
}

TEST(RawProviderTracks, DrawsHygonTablesBeforeTheAscendOnes) {
  const TempDir dir;
  // The fixture holds Hygon tables in two sources and an Ascend PYTORCH_API table in a third.
  const RawTracks tracks = write_raw_tracks(testing::fixture_db(dir, "perfetto_raw_hygon"));
  const std::string s1 = "raw-source-001";
  // Every Hygon table, even an empty one, gets the next pid from 10000 upward, and its process
  // name carries the source id. The source-2 PYTORCH_API still uses 300 + 10 × 2 = 320, with sort
  // index 330. HIP thread names list the source pid and then the row's pid and tid.
  const std::vector<std::string> expected = {
      "P 10000 Raw provider · HIPCOPY · raw-source-000 10000",
      "T 10000 1 pid 41 · dev_id 1 · queue_id 0 · lane 0 1",
      "X 10000 1 HIPCOPY Kind=1 [50,60) raw.HIPCOPY " +
          locator("HIPCOPY_0", "1",
                  "\"source_pid\":41,\"dev_id\":1,\"queue_id\":0,\"Kind\":1,\"_Index\":9,\"Bytes\":4096,"
                  "\"MemoryType\":\"D2H\""),
      // Name 7 resolves through STR_TABLE for pid 41 only.
      "P 10001 Raw provider · HIPOPS · raw-source-000 10001",
      "T 10001 1 pid 41 · dev_id 0 · queue_id 2 · lane 0 1",
      "X 10001 1 Cijk_Alik_Bljk [100,200) raw.HIPOPS " +
          locator("HIPOPS_0", "1",
                  "\"source_pid\":41,\"dev_id\":0,\"queue_id\":2,\"Name\":\"7\",\"_Index\":1,\"PARS\":\"grid=1\""),
      "T 10001 2 pid 42 · dev_id 0 · queue_id 2 · lane 0 2",
      "X 10001 2 7 [150,160) raw.HIPOPS " +
          locator("HIPOPS_0", "2",
                  "\"source_pid\":42,\"dev_id\":0,\"queue_id\":2,\"Name\":\"7\",\"_Index\":2,\"PARS\":null"),
      // An empty table still takes its pid.
      "P 10002 Raw provider · HIPOPS · raw-source-000 10002",
      // (10,9) is left out; (20,30) goes back to lane 0, free since 10.
      "P 10003 Raw provider · HIP · raw-source-000 10003",
      "T 10003 1 pid 41 · pid 41 · tid 43 · lane 0 1",
      "X 10003 1 HIP Name=hipLaunchKernel [0,10) raw.HIP " +
          locator("HIP_0", "2",
                  "\"source_pid\":41,\"pid\":41,\"tid\":43,\"Name\":\"hipLaunchKernel\",\"_Index\":1,\"args\":null"),
      "T 10003 2 pid 41 · pid 41 · tid 43 · lane 1 2",
      "X 10003 2 HIP Name=hipMemcpy [5,20) raw.HIP " +
          locator("HIP_0", "3",
                  "\"source_pid\":41,\"pid\":41,\"tid\":43,\"Name\":\"hipMemcpy\",\"_Index\":2,\"args\":\"size=8\""),
      "X 10003 1 HIP Name=hipMemcpy [20,30) raw.HIP " +
          locator("HIP_0", "1",
                  "\"source_pid\":41,\"pid\":41,\"tid\":43,\"Name\":\"hipMemcpy\",\"_Index\":3,\"args\":\"size=64\""),
      "X 10003 1 HIP Name=hipFree [40,40) raw.HIP " +
          locator("HIP_0", "5",
                  "\"source_pid\":41,\"pid\":41,\"tid\":43,\"Name\":\"hipFree\",\"_Index\":5,\"args\":null"),
      // An API number stored as text: the call in args names the slice.
      "X 10003 1 hipStreamSynchronize [50,60) raw.HIP " +
          locator("HIP_0", "6",
                  "\"source_pid\":41,\"pid\":41,\"tid\":43,\"Name\":\"205\",\"_Index\":6,"
                  "\"args\":\"hipStreamSynchronize(stream=0)\""),
      // hipprof's unsuffixed tables beside a STR_TABLE: missing extra
      // columns read null.
      "P 10004 Raw provider · HIPCOPY · raw-source-001 10004",
      "T 10004 1 pid 4100 · dev_id 0 · queue_id 1 · lane 0 1",
      "X 10004 1 HIPCOPY Kind=1 [900,990) raw.HIPCOPY " +
          locator("COPY", "2",
                  "\"source_pid\":4100,\"dev_id\":0,\"queue_id\":\"1\",\"Kind\":1,\"_Index\":5,\"Bytes\":null,"
                  "\"MemoryType\":null",
                  s1, "quillmoth_raw_001__COPY"),
      "P 10005 Raw provider · HIP · raw-source-001 10005",
      "T 10005 1 pid 4100 · pid 4100 · tid 4101 · lane 0 1",
      // Name is an API number: the call that begins args names the slice,
      // never STR_TABLE (whose id 1 is a kernel); args holding no call
      // leave the number.
      "X 10005 1 HIP Name=4 [850,880) raw.HIP " +
          locator("HIP", "9",
                  "\"source_pid\":4100,\"pid\":4100,\"tid\":4101,\"Name\":4,\"_Index\":1,\"args\":\"dst=0x1\"", s1,
                  "quillmoth_raw_001__HIP"),
      "X 10005 1 hipMalloc [881,885) raw.HIP " +
          locator("HIP", "10",
                  "\"source_pid\":4100,\"pid\":4100,\"tid\":4101,\"Name\":1,\"_Index\":2,"
                  "\"args\":\"hipMalloc(ptr=0x7f00, size=64)\"",
                  s1, "quillmoth_raw_001__HIP"),
      "X 10005 1 hipGetDeviceCount [886,890) raw.HIP " +
          locator("HIP", "11",
                  "\"source_pid\":4100,\"pid\":4100,\"tid\":4101,\"Name\":205,\"_Index\":3,"
                  "\"args\":\"hipGetDeviceCount(count=8)\"",
                  s1, "quillmoth_raw_001__HIP"),
      "P 10006 Raw provider · HIPOPS · raw-source-001 10006",
      "T 10006 1 pid 4100 · dev_id 0 · queue_id 0 · lane 0 1",
      "X 10006 1 rotary_kernel [1000,1400) raw.HIPOPS " +
          locator("OPS", "4",
                  "\"source_pid\":4100,\"dev_id\":0,\"queue_id\":\"0\",\"Name\":1,\"_Index\":1,\"PARS\":null", s1,
                  "quillmoth_raw_001__OPS"),
      // The third source id: ordinal 2, although the first two hold no
      // Ascend table.
      "P 320 Raw provider · PYTORCH_API 330",
      "T 320 1 globalTid 3 · lane 0 1",
      "X 320 1 PYTORCH_API 1 [500,600) raw.PYTORCH_API " +
          locator("PYTORCH_API", "1", "\"globalTid\":3,\"name\":1", "raw-source-002",
                  "quillmoth_raw_002__PYTORCH_API"),
  };
  // The whole log is compared, so the order of the Hygon processes and of the Ascend process after
  // them is checked as well.
  EXPECT_EQ(tracks.log.lines, expected);
  // 14 slices: 1 HIPCOPY, 2 HIPOPS and 5 HIP from source 0, 1 HIPCOPY, 3 HIP and 1 HIPOPS from
  // source 1, and 1 PYTORCH_API from source 2. The (10,9) row is not counted.
  EXPECT_EQ(tracks.summary.raw_slices, 14u);
  EXPECT_EQ(tracks.summary.raw_counter_samples, 0u);
}

// The slice name of a Hygon row for each kind of Name value. A HIP call
// whose Name is a number (an integer, or a text of digits with an optional
// minus) or holds nothing is named by the call that begins its args; any
// other text names it after "HIP Name=", as do a number and an empty Name
// whose args hold no call. A HIPOPS kernel is named by STR_TABLE, else by
// its Name text, else (Name holding nothing) after "HIPOPS Name=".
TEST(RawProviderTracks, NamesHygonSlicesByWhatTheirNameHolds) {
  // Each case inserts one row and states the slice name expected for it.
  struct Case {
    const char* what;
    bool hip;  // else HIPOPS
    const char* name_sql;
    const char* args_sql;  // HIP only
    std::string slice_name;
  };
  // An args text that begins with a call, used by the cases where a numeric or empty Name lets the
  // call name the slice.
  const char* call = "'hipStreamQuery(stream=0)'";
  const Case cases[] = {
      {"an API name text", true, "'hipMemcpy'", call, "HIP Name=hipMemcpy"},
      {"a text that starts with digits", true, "'12abc'", call, "HIP Name=12abc"},
      {"a number after a space", true, "' 12'", call, "HIP Name= 12"},
      {"a number with a plus sign", true, "'+12'", call, "HIP Name=+12"},
      {"a minus sign alone", true, "'-'", call, "HIP Name=-"},
      {"a negative number as text", true, "'-1'", call, "hipStreamQuery"},
      {"a negative integer", true, "-1", call, "hipStreamQuery"},
      {"a real as text", true, "'1.5'", call, "HIP Name=1.5"},
      {"a real", true, "1.5", call, "HIP Name=1.5"},
      {"the empty text", true, "''", call, "hipStreamQuery"},
      {"NULL", true, "NULL", call, "hipStreamQuery"},
      {"a number stored as text", true, "'42'", call, "hipStreamQuery"},
      {"a number stored as an integer", true, "42", call, "hipStreamQuery"},
      {"a number whose args hold no call, never a STR_TABLE id", true, "42", "'count=8'", "HIP Name=42"},
      {"NULL without args", true, "NULL", "NULL", "HIP Name="},
      {"a kernel name text", false, "'Cijk_Ailk'", "", "Cijk_Ailk"},
      {"a string id stored as text", false, "'42'", "", "Cijk_Alik_Bljk"},
      {"a string id stored as an integer", false, "42", "", "Cijk_Alik_Bljk"},
      {"a text that starts with a string id", false, "'42abc'", "", "42abc"},
      {"a string id after a space", false, "' 42'", "", " 42"},
      {"a real", false, "1.5", "", "1.5"},
      {"a string id whose STR_NAME is empty", false, "7", "", "7"},
      {"the empty text", false, "''", "", "HIPOPS Name="},
      {"NULL, not the NULL string id", false, "NULL", "", "HIPOPS Name="},
  };
  for (const Case& c : cases) {
    const TempDir dir;
    const std::string db = testing::fixture_db(dir, "perfetto_raw_hygon_names");
    // Adds a single row to the fixture, with begin 100 and end 200. The STR_TABLE in the fixture
    // is what turns 42 into Cijk_Alik_Bljk in the HIPOPS cases.
    testing::create_db_from_sql(
        db, c.hip ? std::string("INSERT INTO HIP_0 VALUES (100, 200, 41, 43, ") + c.name_sql + ", 1, " + c.args_sql +
                        ");"
                  : std::string("INSERT INTO HIPOPS_0 VALUES (100, 200, 41, 0, 2, ") + c.name_sql + ", 1, NULL);");
    const RawTracks tracks = write_raw_tracks(db);
    // HIPOPS_0 sorts before HIP_0 in the catalog: processes 10000 and 10001.
    const std::string slice = std::string("X ") + (c.hip ? "10001" : "10000") + " 1 " + c.slice_name +
                              " [100,200) raw." + (c.hip ? "HIP " : "HIPOPS ");
    std::vector<std::string> slices;
    for (const std::string& line : tracks.log.lines) {
      // Each slice line is cut to the length of the expected prefix, so the args at its end do not
      // affect the comparison.
      if (line.starts_with("X ")) slices.push_back(line.substr(0, std::min(line.size(), slice.size())));
    }
    // Comparing against a one-element vector also checks that the inserted row yields exactly one
    // slice.
    EXPECT_EQ(slices, std::vector<std::string>{slice}) << c.what;
  }
}

TEST(RawProviderTracks, CommunicationThreadsFollowTheDeviceWhereItIsRecorded) {
  const TempDir dir;
  // The catalog lists COMMUNICATION_OP and STRING_IDS. String id 3 has text, which lets the first
  // case show that deviceId is never resolved as a string id.
  const std::string catalog =
      "CREATE TABLE quillmoth_raw_table (source_id TEXT, source_path TEXT, source_table TEXT, "
      "embedded_table_name TEXT, source_rowid_column TEXT, row_count INTEGER);"
      "INSERT INTO quillmoth_raw_table VALUES ('raw-source-000', 'a.db', 'COMMUNICATION_OP', 'COMMUNICATION_OP', "
      "'rowid', 1), ('raw-source-000', 'a.db', 'STRING_IDS', 'STRING_IDS', 'rowid', 2);"
      "CREATE TABLE STRING_IDS (id INTEGER PRIMARY KEY, value TEXT);"
      "INSERT INTO STRING_IDS VALUES (3, 'device text'), (91, 'hccl_world_group');";
  struct Case {
    const char* what;
    std::string table;
    std::string thread;
    std::string extras;
  };
  // In the first case, deviceId keys the thread even though a groupName is present. In the second
  // case, id 92 has no STRING_IDS row, so the thread name keeps the number.
  const Case cases[] = {
      {"deviceId recorded: a number, not a string id, even where one has that value",
       "CREATE TABLE COMMUNICATION_OP (opName INTEGER, startNs INTEGER, endNs INTEGER, deviceId INTEGER, "
       "groupName INTEGER); INSERT INTO COMMUNICATION_OP VALUES (4, 10, 20, 3, 91);",
       "deviceId 3", "\"deviceId\":3,\"opName\":4"},
      {"a group whose string id has no text keeps the id",
       "CREATE TABLE COMMUNICATION_OP (opName INTEGER, startNs INTEGER, endNs INTEGER, groupName INTEGER);"
       "INSERT INTO COMMUNICATION_OP VALUES (4, 10, 20, 92);",
       "groupName 92", "\"groupName\":92,\"opName\":4"},
  };
  for (const Case& c : cases) {
    const std::string db = dir.file(std::string(c.what) + ".db");
    testing::create_db_from_sql(db, catalog + c.table);
    const RawTracks tracks = write_raw_tracks(db);
    // COMMUNICATION_OP keeps pid 302 and sort index 312 even when it is the only table drawn.
    EXPECT_EQ(tracks.log.lines,
              (std::vector<std::string>{"P 302 Raw provider · COMMUNICATION_OP 312",
                                        "T 302 1 " + c.thread + " · lane 0 1",
                                        "X 302 1 COMMUNICATION_OP 4 [10,20) raw.COMMUNICATION_OP " +
                                            locator("COMMUNICATION_OP", "1", c.extras)}))
        << c.what;
  }
}

TEST(RawProviderTracks, WritesNothingWithoutACatalog) {
  const TempDir dir;
  const std::string db = dir.file("t.db");
  // A TASK table exists, but without quillmoth_raw_table nothing is drawn and no slice is counted.
  testing::create_db_from_sql(db, "CREATE TABLE TASK (startNs INTEGER, endNs INTEGER);"
                                  "INSERT INTO TASK VALUES (1, 2);");
  const RawTracks tracks = write_raw_tracks(db);
  EXPECT_TRUE(tracks.log.lines.empty());
  EXPECT_EQ(tracks.summary.raw_slices, 0u);
}

TEST(RawProviderTracks, AFailedQueryNamesTheRawProviderExport) {
  const TempDir dir;
  const std::string catalog =
      "CREATE TABLE quillmoth_raw_table (source_id TEXT, source_path TEXT, source_table TEXT, "
      "embedded_table_name TEXT, source_rowid_column TEXT, row_count INTEGER);";
  struct Case {
    const char* what;
    std::string sql;
    std::string error_start;
  };
  // Each error starts with the fixed prefix, then the SQLite message, a newline and the failing
  // SQL. The first case also checks that the SQL starts with the quoted rowid column followed by
  // startNs.
  const Case cases[] = {
      {"missing embedded table",
       catalog + "INSERT INTO quillmoth_raw_table VALUES ('raw-source-000', 'a.db', 'TASK', 'gone', 'rowid', 0);",
       "Perfetto raw-provider export query failed: no such table: gone\nSELECT \"rowid\",startNs"},
      {"TASK without streamId",
       catalog + "INSERT INTO quillmoth_raw_table VALUES ('raw-source-000', 'a.db', 'TASK', 'TASK', 'rowid', 0);"
                 "CREATE TABLE TASK (startNs, endNs, deviceId, globalTaskId, taskType);",
       "Perfetto raw-provider export query failed: no such column: streamId\n"},
      {"HIP table without BeginNs",
       catalog + "INSERT INTO quillmoth_raw_table VALUES ('raw-source-000', 'h.db', 'HIP_0', 'HIP_0', 'rowid', 0);"
                 "CREATE TABLE HIP_0 (EndNs, pid, tid, Name, _Index, args);",
       "Perfetto raw-provider export query failed: no such column: BeginNs\n"},
  };
  for (const Case& c : cases) {
    const std::string db = dir.file(std::string(c.what) + ".db");
    testing::create_db_from_sql(db, c.sql);
    // Captures the message of whatever write_raw_tracks throws, so the test can check how the
    // error starts.
    const std::string message = testing::message_of([&] { write_raw_tracks(db); });
    // Only the start of the message is compared, so the rest of the SQL can change without
    // breaking these cases.
    EXPECT_EQ(message.substr(0, c.error_start.size()), c.error_start) << c.what << ": " << message;
  }
}

}  // namespace
}  // namespace quillmoth
