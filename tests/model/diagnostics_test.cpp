#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/diagnostics.hpp"

namespace quillmoth {
namespace {

TEST(Diagnostics, MillisecondsArePlainDecimalNumbers) {
  struct Case {
    double milliseconds;
    const char* text;
  };
  const Case cases[] = {
      {0.0, "0"},
      {1.25, "1.25"},
      {12.5, "12.5"},
      {12345678 / 1e6, "12.345678"},  // every nanosecond kept
      {50 / 1e6, "0.00005"},          // no exponent for a fast step
      {1.5e6, "1500000"},             // nor for a slow one
  };
  for (const Case& c : cases) EXPECT_EQ(format_milliseconds(c.milliseconds), c.text) << c.text;
}

TEST(Diagnostics, EachLineKindHasItsForm) {
  CollectedDiagnostics sink;
  sink.warning("using Ascend split SQLite fallback: /p");
  sink.timing(TimingKey::load_ms, 1.5e6);
  sink.timing_count(TimingKey::loop_tree_device_count, 3);
  sink.timing_text(TimingKey::source_kind, "hygon_sqlite");
  sink.device_timing(TimingKey::loop_tree_structural_projection_ms_device, 1, 12.5);
  sink.inventory("split_inventory db=/p/a.db table=AscendTask rows=2");
  EXPECT_EQ(sink.lines(), (std::vector<std::string>{
                              "warning: using Ascend split SQLite fallback: /p",
                              "timing load_ms=1500000",
                              "timing loop_tree_device_count=3",
                              "timing source_kind=hygon_sqlite",
                              "timing loop_tree_structural_projection_ms_device=1 12.5",
                              "split_inventory db=/p/a.db table=AscendTask rows=2",
                          }));

  // A key written with a value of another kind is a programming fault.
  EXPECT_THROW(sink.timing(TimingKey::loop_tree_device_count, 1.0), std::logic_error);
  EXPECT_THROW(sink.timing_count(TimingKey::load_ms, 1), std::logic_error);
  EXPECT_EQ(sink.lines().size(), 6u);
  EXPECT_EQ(timing_key_name(static_cast<TimingKey>(255)), "unknown_timing_key");
}

TEST(Diagnostics, AStreamGetsWholeLinesWhateverItsFormatFlags) {
  std::ostringstream out;
  out << std::fixed << std::setprecision(1) << std::showpos;
  StreamDiagnostics sink(out);
  sink.timing(TimingKey::load_ms, 1.25);
  sink.timing_count(TimingKey::loop_tree_grammar_steps, 4);
  EXPECT_EQ(out.str(), "timing load_ms=1.25\ntiming loop_tree_grammar_steps=4\n");
}

// A warning quoting a node key (0x1F separators) or a text of several lines
// reaches the terminal as one line; the collected lines keep the bytes.
TEST(Diagnostics, AStreamLineKeepsNoControlByte) {
  std::ostringstream out;
  StreamDiagnostics sink(out);
  sink.warning("node 0\x1f" "7\x1f" "compact\nskipped");
  sink.inventory("split_inventory db=/p/a\tb.db");
  EXPECT_EQ(out.str(), "warning: node 0\\x1f7\\x1fcompact\\nskipped\nsplit_inventory db=/p/a\\tb.db\n");

  CollectedDiagnostics collected;
  collected.warning("node 0\x1f" "7");
  EXPECT_EQ(collected.lines().front(), "warning: node 0\x1f" "7");
}

}  // namespace
}  // namespace quillmoth
