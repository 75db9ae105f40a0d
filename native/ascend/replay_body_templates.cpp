/*
 * Builds the texts that describe a launch body and maps each distinct body signature to a single
 * replay body template. lane_texts turns a lane's member tasks into one signature line and one
 * label per member, using replay_body_member_label. body_signature_text and body_label_text join
 * lanes that are already sorted by compare_lanes. replay_body_template_for looks the signature up
 * in the cache and appends a template row only the first time it sees it.
 */
#include "ascend/replay_body_templates.hpp"

#include "ascend/operator_names.hpp"
#include "model/signature_hash.hpp"

namespace quillmoth::ascend_sqlite_detail {

std::string replay_body_member_label(const NativeIr& profile, const TaskRow& task) {
  if (!is_communication_task(task)) {
    // With neither symbol valid the label is "".
    return std::string(task.op_type.valid() ? symbol_text_or_empty(profile, task.op_type)
                                            : symbol_text_or_empty(profile, task.op_name));
  }
  // "hcom_allReduce__123_4_1" names one call of a collective; its operation is the part before "__".
  const std::string_view name = symbol_text_or_empty(profile, task.comm_name);
  std::string label = "comm:";
  // Without "__" find gives npos and the whole name is kept; "hcom_allReduce__123_4_1" with type
  // "X" gives "comm:hcom_allReduce/X".
  label += name.substr(0, name.find("__"));
  if (task.comm_task_type.valid()) {
    label += '/';
    label += symbol_text_or_empty(profile, task.comm_task_type);
  }
  return label;
}

LaneTexts lane_texts(const NativeIr& profile, std::span<const TaskId> members) {
  LaneTexts texts;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const TaskRow& task = profile.tasks.at(members[i]);
    const std::string label = replay_body_member_label(profile, task);
    std::string& line = texts.signature_text;
    line += is_communication_task(task) ? "communication\t" : "compute\t";
    line += label;
    line += '\t';
    // The third field is the compute subtype, else the communication subtype, else left empty.
    if (task.compute_task_type.valid()) {
      line += symbol_text_or_empty(profile, task.compute_task_type);
    } else if (task.comm_task_type.valid()) {
      line += symbol_text_or_empty(profile, task.comm_task_type);
    }
    line += '\t';
    line += symbol_text_or_empty(profile, task.task_type);
    line += '\n';
    // Labels are joined without a trailing newline, while every signature line ends in one.
    if (i > 0) texts.label_text += '\n';
    texts.label_text += label;
  }
  return texts;
}

bool compare_lanes(const BodyLane& a, const BodyLane& b) {
  // An empty signature sorts before any other; stream numbers only break ties, so lanes are
  // ordered by content.
  if (const int order = a.signature_text.compare(b.signature_text); order != 0) return order < 0;
  return a.stream_key < b.stream_key;
}

std::string body_signature_text(std::span<const BodyLane> lanes, bool captured_stream_set) {
  // The first line records the lane basis, so the same lanes under another basis give another
  // signature.
  std::string text = captured_stream_set ? "captured_stream_set_unordered\n" : "single_model_stream\n";
  text += "stream_count=" + std::to_string(lanes.size()) + "\n";
  for (const BodyLane& lane : lanes) {
    text += "lane_begin\n";
    text += lane.signature_text;
    text += "lane_end\n";
  }
  return text;
}

std::string body_label_text(std::span<const BodyLane> lanes) {
  // A single lane shows its labels with no "lane 0:" header.
  if (lanes.size() == 1) return lanes.front().label_text;
  std::string text;
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    if (!text.empty()) text += '\n';
    text += "lane " + std::to_string(i) + ":\n";
    text += lanes[i].label_text.empty() ? "<no normalized compute>" : lanes[i].label_text;
  }
  return text;
}

ReplayBodyTemplateId replay_body_template_for(NativeIr& profile, ReplayBodyTemplateCache& cache,
                                              const std::string& signature_text, const std::string& label_text,
                                              const ReplayBodyShape& shape) {
  // A hit ignores this body's label and shape: the first body of a signature fixes its template.
  if (const auto it = cache.find(signature_text); it != cache.end()) return it->second;
  const SymbolId label = profile.symbols.intern(label_text);
  // The row stores the signature's hash, not its text, and counts no data-move members.
  const ReplayBodyTemplateId id = profile.replay_body_templates.append({
      .source_ref_id = shape.source_ref_id,
      .body_sequence_hash = signature_hash(signature_text),
      .label = label,
      .compute_member_count = shape.compute_member_count,
      .communication_member_count = shape.communication_member_count,
      .data_move_member_count = 0,
      .lane_count = shape.lane_count,
      .lane_basis = shape.lane_basis,
  });
  // Keyed by the full text, so two signatures with equal hashes still get separate templates
  // within one build.
  cache.emplace(signature_text, id);
  return id;
}

}  // namespace quillmoth::ascend_sqlite_detail
