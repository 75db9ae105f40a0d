/*
 * Checks the profile printer on small hand-built profiles. One test compares exact text for the
 * tasks table and a trace event row, checks that an unknown name is refused, and checks that
 * print_profile covers every listed table. The other checks that line feeds, tabs and backslashes
 * in texts print escaped.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "tools/profile_printer.hpp"

namespace quillmoth {
namespace {

TEST(ProfilePrinter, PrintsAHandBuiltProfileRowByRow) {
  NativeIr profile;
  const SourceRefId source = profile.source_refs.append({
      .source_kind = "ascend_sqlite_hot_path",
      .source_path = "p.db",
      .source_table = "TASK",
  });
  const SymbolId matmul = profile.symbols.intern("MatMul");
  const SymbolId kernel = profile.symbols.intern("KERNEL_AICORE");
  profile.streams.append(source, 0u, 2);
  const TraceEventId event = profile.trace_events.append({
      .source_ref_id = source,
      .source_row_id = 11,
      .stream_id = 2u,
      .start_ns = 100,
      .end_ns = 250,
      .raw_name = matmul,
  });
  profile.tasks.append({
      .source_ref_id = source,
      .trace_event_id = event,
      .task_id = 7,
      .global_task_id = 70,
      .connection_id = 263,
      .task_type = kernel,
      .op_name = matmul,
  });

  std::ostringstream tasks;
  ASSERT_TRUE(tools::print_profile_table(tasks, profile, "tasks"));
  // Unset symbol fields print '-' while context_id and model_id print -1. The row id and its
  // references print 0 because each refers to the first row of its table.
  EXPECT_EQ(tasks.str(),
            "# tasks\tid\tsource_ref_id\ttrace_event_id\ttask_id\tglobal_task_id\tconnection_id\tcontext_id\t"
            "task_type\top_name\top_type\tcompute_task_type\tcomm_name\tmodel_id\tcomm_task_type\n"
            "0\t0\t0\t7\t70\t263\t-1\tKERNEL_AICORE\tMatMul\t-\t-\t-\t-1\t-\n");

  std::ostringstream events;
  ASSERT_TRUE(tools::print_profile_table(events, profile, "trace_events"));
  // The leading line feed ties the match to the start of a data line rather than somewhere inside
  // one.
  EXPECT_NE(events.str().find("\n0\t0\t11\t0\t2\t100\t250\tMatMul\n"), std::string::npos) << events.str();

  std::ostringstream unknown;
  EXPECT_FALSE(tools::print_profile_table(unknown, profile, "no_such_table"));

  std::ostringstream all;
  tools::print_profile(all, profile);
  // Every listed table has a header in the full dump, even the empty ones; the tab after the name
  // means only a complete name followed by its columns matches.
  for (const std::string& name : tools::profile_table_names()) {
    EXPECT_NE(all.str().find("# " + name + "\t"), std::string::npos) << name;
  }
}

TEST(ProfilePrinter, TextsThatSpanLinesStayOnTheirRow) {
  NativeIr profile;
  const SourceRefId source = profile.source_refs.append({
      .source_kind = "ascend_sqlite_hot_path",
      .source_path = "dir\\p.db",
      .source_table = "CANN_API",
  });
  profile.graph_slot_templates.append(source, std::uint64_t{7}, profile.symbols.intern("aclnnMatmul\naclnn\tAdd\n"));
  std::ostringstream slots;
  ASSERT_TRUE(tools::print_profile_table(slots, profile, "graph_slot_templates"));
  // The line feeds and the tab inside the symbol print as \n and \t, so the row stays on one line
  // with exactly three separating tabs.
  EXPECT_EQ(slots.str(), "# graph_slot_templates\tid\tsource_ref_id\ttext_hash\ttext_symbol\n"
                         "0\t0\t7\taclnnMatmul\\naclnn\\tAdd\\n\n");
  std::ostringstream refs;
  ASSERT_TRUE(tools::print_profile_table(refs, profile, "source_refs"));
  // The single backslash in the path prints doubled.
  EXPECT_NE(refs.str().find("\tdir\\\\p.db\t"), std::string::npos) << refs.str();
}

}  // namespace
}  // namespace quillmoth
