/*
 * Checks the text form of trace event and anchor ids: a fixed prefix, a hyphen, then the id in
 * decimal. A default-constructed id is refused with std::invalid_argument, whose message names the
 * id's type.
 */
#include "anchors/row_text_ids.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quillmoth {
namespace {

TEST(RowTextIds, DecimalIdAfterThePrefix) {
  EXPECT_EQ(format_trace_event_id(TraceEventId{0}), "event-0");
  EXPECT_EQ(format_anchor_id(AnchorId{0}), "anchor-0");
  EXPECT_EQ(format_trace_event_id(TraceEventId{120}), "event-120");
  // One below the 32-bit maximum still formats as a plain decimal number.
  EXPECT_EQ(format_trace_event_id(TraceEventId{4294967294u}), "event-4294967294");
  EXPECT_EQ(format_anchor_id(AnchorId{4294967294u}), "anchor-4294967294");
}

TEST(RowTextIds, InvalidIdIsRefused) {
  try {
    format_trace_event_id(TraceEventId{});
    ADD_FAILURE() << "invalid trace event id formatted";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "TraceEventId is invalid");
  }
  try {
    format_anchor_id(AnchorId{});
    ADD_FAILURE() << "invalid anchor id formatted";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "AnchorId is invalid");
  }
}

}  // namespace
}  // namespace quillmoth
