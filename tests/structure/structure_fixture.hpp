#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/native_ir.hpp"
#include "structure/occurrence_graph.hpp"
#include "structure/structural_projection.hpp"

namespace quillmoth::testing {

// The text of a capital letter, kept for the whole run as token texts need.
inline std::string_view letter_text(char c) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  return std::string_view(kLetters + (c - 'A'), 1);
}

// A stream of projection tokens, one per letter; the symbol id of a letter
// is its position in the alphabet, the kind exec. Token i spans [i, i + 1).
inline std::vector<StructuralProjectionToken> letter_tokens(const std::string& letters) {
  std::vector<StructuralProjectionToken> tokens;
  for (std::size_t i = 0; i < letters.size(); ++i) {
    StructuralProjectionToken token;
    token.sequence_index = static_cast<std::uint32_t>(i);
    token.symbol = SymbolId{static_cast<std::uint32_t>(letters[i] - 'A')};
    token.symbol_text = letter_text(letters[i]);
    token.anchor_kind = AnchorKind::exec;
    token.anchor_kind_text = "exec";
    token.anchor_id = AnchorId{static_cast<std::uint32_t>(i)};
    token.start_ns = static_cast<std::int64_t>(i);
    token.end_ns = token.start_ns + 1;
    tokens.push_back(token);
  }
  return tokens;
}

// The graph written one occurrence a line, indented by depth:
// "label[begin,end)#iteration@order origin".
inline std::string shape_of(const StructuralOccurrenceGraph& graph) {
  std::string text;
  for (const StructuralNodeOccurrence& o : graph.occurrences) {
    const StructuralNodeDef& def = graph.node_def(o.node_def_id);
    text += std::string(2 * static_cast<std::size_t>(def.depth), ' ') + def.label + "[" + std::to_string(o.token_begin) +
            "," + std::to_string(o.token_end) + ")#" + std::to_string(o.iteration) + "@" +
            std::to_string(o.local_order) + " " + def.key_text + " " + def.origin + "\n";
  }
  return text;
}

inline SymbolId letter(char c) { return SymbolId{static_cast<std::uint32_t>(c - 'A')}; }

// A profile built event by event for the projection: trace events with their
// tasks and communication operations, and anchors with one token each.
class ProjectionFixture {
 public:
  ProjectionFixture() { source_ = profile.source_refs.append({
      .source_kind = "cuda_nsys_sqlite",
      .source_path = "/p.db",
      .source_table = "KERNEL",
  }); }

  TraceEventId add_event(std::uint32_t device, std::int64_t start, std::int64_t end, const std::string& name = "") {
    const SymbolId symbol = name.empty() ? SymbolId{} : profile.symbols.intern(name);
    return profile.trace_events.append({
        .source_ref_id = source_,
        .device_id = device,
        .stream_id = 0u,
        .start_ns = start,
        .end_ns = end,
        .raw_name = symbol,
    });
  }

  void add_task(TraceEventId event, const std::string& task_type = "", const std::string& comm_name = "") {
    profile.tasks.append({
        .source_ref_id = source_,
        .trace_event_id = event,
        .task_type = intern_or_none(task_type),
        .comm_name = intern_or_none(comm_name),
    });
  }

  void add_communication(TraceEventId event) { profile.communication_ops.append({
      .source_ref_id = source_,
      .trace_event_id = event,
  }); }

  // An anchor of the kind code with its token, on the event when one is given.
  AnchorId add_token(std::uint32_t kind_code, std::uint32_t device, std::int64_t start, std::int64_t end,
                     const std::string& symbol, TraceEventId event = TraceEventId{}) {
    AnchorRow anchor;
    anchor.trace_event_id = event;
    anchor.anchor_kind = static_cast<FlatAnchorKind>(kind_code);
    anchor.device_id = device;
    anchor.symbol = intern_or_none(symbol);
    anchor.start_ns = start;
    anchor.end_ns = end;
    const AnchorId id = profile.anchors.append(anchor);
    profile.tokens.append({
        .anchor_id = id,
        .symbol = anchor.symbol,
        .device_id = device,
        .sequence_index = static_cast<std::uint32_t>(profile.tokens.size()),
        .start_ns = start,
        .end_ns = end,
    });
    return id;
  }

  NativeIr profile;

 private:
  SymbolId intern_or_none(const std::string& text) { return text.empty() ? SymbolId{} : profile.symbols.intern(text); }

  SourceRefId source_;
};

}  // namespace quillmoth::testing
