/*
 * Checks the pieces that write a Chrome trace-event JSON document for Perfetto: exact
 * nanosecond-to-microsecond text, number formatting, JSON string quoting, the event forms
 * TraceWriter emits, and the output sink. The writer writes timestamps relative to the base it is
 * given at construction, and callers write the enclosing brackets through its sink. The sink
 * gzip-compresses under a .gz name and replaces the target only once the document is finished. Its
 * tests check the final bytes and that only the intended files remain in the output folder.
 */
#include "perfetto/trace_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

#include "perfetto/perfetto_test_support.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

namespace fs = std::filesystem;
using testing::gunzip_file;
using testing::TempDir;

// Counts every entry directly in the folder, subfolders included, without descending into them.
std::size_t files_in(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(TraceMicroseconds, AreTheExactDecimalOfTheNanosecondDifference) {
  struct Case {
    __int128 nanoseconds;
    const char* text;
  };
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // Each value is nanoseconds printed as microseconds with exactly three decimals, e.g. -1500 ns
  // gives -1.500; the int64 extremes differ by 2^64 - 1 ns, which prints as 18446744073709551.615.
  const Case cases[] = {
      {0, "0.000"},
      {1, "0.001"},
      {-1500, "-1.500"},
      {-1, "-0.001"},
      {999, "0.999"},
      {1700000000000000001, "1700000000000000.001"},  // a double would round away the last nanosecond
      {static_cast<__int128>(kMax) - kMin, "18446744073709551.615"},
      {static_cast<__int128>(kMin) - kMax, "-18446744073709551.615"},
      {static_cast<__int128>(1) << 70, "1180591620717411303.424"},  // beyond 64 bits
      {-(static_cast<__int128>(1) << 70), "-1180591620717411303.424"},
  };
  for (const Case& c : cases) {
    std::string out;
    append_trace_microseconds(out, c.nanoseconds);
    EXPECT_EQ(out, c.text);
  }
}

TEST(FormatTraceNumber, HasThreeDecimalsAndNullForNonFiniteValues) {
  struct Case {
    double value;
    std::string text;
  };
  // Finite values get three decimals in plain notation, even at 1e22; NaN and both infinities
  // become the JSON literal null.
  const Case cases[] = {
      {0.0, "0.000"},
      {1.5, "1.500"},
      {-2.25, "-2.250"},
      {1234567.891, "1234567.891"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {1e22, "10000000000000000000000.000"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_trace_number(c.value), c.text) << c.value;
}

TEST(JsonQuote, EscapesControlBytesAndKeepsTheDocumentValidUtf8) {
  struct Case {
    std::string text;
    const char* quoted;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"a\x1f" "b", "\"a\\u001fb\""},
      {std::string("\0", 1), "\"\\u0000\""},
      {"\t\n\r\b\f", "\"\\t\\n\\r\\b\\f\""},
      {"\"\\/", "\"\\\"\\\\/\""},
      {"\x7f", "\"\x7f\""},
      {"motif \xc2\xb7 \xe4\xb8\xad", "\"motif \xc2\xb7 \xe4\xb8\xad\""},
      {"bad \xff byte", "\"bad \\ufffd byte\""},
      {"cut \xe4\xb8", "\"cut \\ufffd\\ufffd\""},
  };
  for (const Case& c : cases) EXPECT_EQ(json_quote(c.text), c.quoted);
}

TEST(TraceWriter, WritesEachEventFormWithCommasBetweenEvents) {
  const TempDir dir;
  const std::string path = dir.file("t.json");
  {
    // Timestamps are written relative to the base of 1000 ns.
    TraceWriter writer(path, 1000);
    writer.sink().write("[");
    // Process metadata emits two events, process_name and process_sort_index, both on tid 0.
    writer.write_process_metadata(110, "QuillMoth \xc2\xb7 tree", 0);
    writer.write_thread_metadata(110, 7, "lane \"0\"", -7);
    // The fifth argument is an end time: start 1001 gives ts 0.001, and an end of 500 before that
    // start gives dur 0.000; the next slice, from -500 to 2500, gives ts -1.500 and dur 3.000.
    writer.write_complete_slice(110, 7, "s", 1001, 500, "cat", "{\"k\":1}");
    writer.write_complete_slice(110, 7, "t", -500, 2500, "cat", "{}");
    // The counter's args key is the unit, its value formatted with three decimals; ts 3000 becomes
    // 2.000.
    writer.write_counter(300, 1, "freq", 3000, "MHz", 1800.5);
    writer.sink().write("]");
    writer.sink().finish();
  }
  // Commas appear only between events, not after the opening bracket or before the closing one.
  EXPECT_EQ(testing::read_file(path),
            "[{\"ph\":\"M\",\"pid\":110,\"tid\":0,\"name\":\"process_name\",\"args\":{\"name\":\"QuillMoth \xc2\xb7 tree\"}},"
            "{\"ph\":\"M\",\"pid\":110,\"tid\":0,\"name\":\"process_sort_index\",\"args\":{\"sort_index\":0}},"
            "{\"ph\":\"M\",\"pid\":110,\"tid\":7,\"name\":\"thread_name\",\"args\":{\"name\":\"lane \\\"0\\\"\"}},"
            "{\"ph\":\"M\",\"pid\":110,\"tid\":7,\"name\":\"thread_sort_index\",\"args\":{\"sort_index\":-7}},"
            "{\"ph\":\"X\",\"pid\":110,\"tid\":7,\"name\":\"s\",\"cat\":\"cat\",\"ts\":0.001,\"dur\":0.000,\"args\":{\"k\":1}},"
            "{\"ph\":\"X\",\"pid\":110,\"tid\":7,\"name\":\"t\",\"cat\":\"cat\",\"ts\":-1.500,\"dur\":3.000,\"args\":{}},"
            "{\"ph\":\"C\",\"pid\":300,\"tid\":1,\"name\":\"freq\",\"ts\":2.000,\"args\":{\"MHz\":1800.500}}]");
}

TEST(PerfettoOutputSink, CompressesOnlyUnderTheExactGzSuffix) {
  const TempDir dir;
  // Several buffers' worth, so the compressor thread gets more than one.
  std::string document;
  // About 5 MiB of text, written below in 4096-byte pieces.
  for (int i = 0; document.size() < 5 * 1024 * 1024; ++i) document += "{\"event\":" + std::to_string(i) + "},";
  struct Case {
    const char* name;
    bool gzip;
    std::size_t files_beside;  // in the output's folder once it is written
  };
  // Only the lowercase .gz suffix compresses, and missing parent folders are created. The counts
  // include the nested folder: after it come t.json.GZ and then t.json in the top folder, giving
  // 1, 2 and 3.
  const Case cases[] = {{"nested/deeper/t.json.gz", true, 1}, {"t.json.GZ", false, 2}, {"t.json", false, 3}};
  for (const Case& c : cases) {
    const std::string path = dir.file(c.name);
    {
      PerfettoOutputSink sink(path);
      EXPECT_EQ(sink.compressed(), c.gzip) << c.name;
      for (std::size_t at = 0; at < document.size(); at += 4096) {
        sink.write(std::string_view(document).substr(at, 4096));
      }
      sink.finish();
    }
    EXPECT_EQ(c.gzip ? gunzip_file(path) : testing::read_file(path), document) << c.name;
    EXPECT_EQ(files_in(fs::path(path).parent_path()), c.files_beside) << "no temporary file is left: " << c.name;
  }
}

TEST(PerfettoOutputSink, AnUnfinishedDocumentLeavesThePreviousOutput) {
  const TempDir dir;
  for (const char* name : {"t.json", "t.json.gz"}) {
    const std::string path = testing::write_file(dir.path() / name, "previous");
    {
      PerfettoOutputSink sink(path);
      // The sink is destroyed without finish(), so the existing file must keep its old content.
      sink.write(std::string(3 * 1024 * 1024, 'x'));
    }
    EXPECT_EQ(testing::read_file(path), "previous") << name;
  }
  // Only the two files written before the sinks remain.
  EXPECT_EQ(files_in(dir.path()), 2u) << "the temporary files are removed";
}

TEST(PerfettoOutputSink, AParentThatIsAFileFailsBeforeAnythingIsWritten) {
  const TempDir dir;
  testing::write_file(dir.path() / "plain", "x");
  // The constructor throws before any output, and the file blocking the path is left unchanged.
  EXPECT_THROW(PerfettoOutputSink(dir.file("plain/t.json")), fs::filesystem_error);
  EXPECT_EQ(testing::read_file(dir.path() / "plain"), "x");
}

TEST(PerfettoOutputSink, RefusesAnOutputThatIsOneOfItsInputs) {
  const TempDir dir;
  const std::string db = testing::write_file(dir.path() / "a.db", "db");
  fs::create_symlink(db, dir.path() / "link.db");
  struct Case {
    std::string output;
    bool refused;
  };
  // A path is refused when it names the same file as an input, directly, through a symlink or via
  // a .. segment; the empty input and the missing input cause no refusal.
  const Case cases[] = {
      {db, true},
      {dir.file("link.db"), true},
      {dir.file("sub/../a.db"), true},
      {dir.file("a.db.json"), false},
      {dir.file("later.db"), false},
  };
  for (const Case& c : cases) {
    const std::string message =
        testing::message_of([&] { check_perfetto_output_differs(c.output, {"", db, dir.file("missing.jsonl")}); });
    // message_of yields <no exception> when the call returns normally.
    EXPECT_EQ(message, c.refused ? "Perfetto output must differ from its inputs" : "<no exception>") << c.output;
  }
}

}  // namespace
}  // namespace quillmoth
