#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/native_ir.hpp"

namespace quillmoth::ascend_sqlite_detail {

// Launches of one captured graph run the same operators on the same lanes.
// Each launch body is described, lane by lane, by a text with one line per
// member task (its kind, operator, task subtype and task type, tab
// separated); bodies with byte-identical texts share one replay body
// template. For a one-lane body of a MatMul and an Add:
//   single_model_stream
//   stream_count=1
//   lane_begin
//   compute<TAB>MatMulV2<TAB>AI_CORE<TAB>KERNEL_AICORE
//   compute<TAB>Add<TAB>AI_VECTOR_CORE<TAB>KERNEL_AIVEC
//   lane_end

// One stream of a launch body with its members in lane order.
struct BodyLane {
  std::uint64_t stream_key = 0;  // the lane's stream number
  std::vector<TaskId> members;
  std::string signature_text;  // one line per member
  std::string label_text;      // member labels joined by "\n"
};

// A communication member as "comm:" + its name up to the first "__" +
// "/" + its task type; a compute member as its operator type, else its name.
std::string replay_body_member_label(const NativeIr& profile, const TaskRow& task);

struct LaneTexts {
  std::string signature_text;
  std::string label_text;
};

LaneTexts lane_texts(const NativeIr& profile, std::span<const TaskId> members);

// Lane order: by signature text in byte order (a lane without members
// first), equal texts by stream number.
bool compare_lanes(const BodyLane& a, const BodyLane& b);

// The lanes must be in lane order.
std::string body_signature_text(std::span<const BodyLane> lanes, bool captured_stream_set);
std::string body_label_text(std::span<const BodyLane> lanes);

// Body signature text to its template, for one build of launch bodies.
using ReplayBodyTemplateCache = std::map<std::string, ReplayBodyTemplateId, std::less<>>;

// What the first body of a signature records in its template.
struct ReplayBodyShape {
  SourceRefId source_ref_id;  // of the body's first member task
  std::uint32_t compute_member_count = 0;
  std::uint32_t communication_member_count = 0;
  std::uint32_t lane_count = 0;
  LaneBasis lane_basis = LaneBasis::model_stream;
};

// The template of the signature; a new ReplayBodyTemplateRow (label
// interned, signature hashed) the first time the signature is seen, kept
// unchanged for every later body of that signature.
ReplayBodyTemplateId replay_body_template_for(NativeIr& profile, ReplayBodyTemplateCache& cache,
                                              const std::string& signature_text, const std::string& label_text,
                                              const ReplayBodyShape& shape);

}  // namespace quillmoth::ascend_sqlite_detail
