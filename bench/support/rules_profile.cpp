/*
 * Builds a synthetic profile directly in a NativeIr. It interns every name once up front, then a
 * DeviceWriter for each of two devices appends tasks, trace events, communication operations and
 * replay units step by step along its own clock. Each task first appends a trace event and stores
 * its id. Sizes are fixed per layer, so the step count alone decides how far the task count lands
 * past the target.
 */
#include "rules_profile.hpp"

#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace quillmoth::bench {

namespace {

constexpr std::uint32_t kDevices = 2;
constexpr std::uint32_t kLayers = 96;
constexpr std::uint32_t kOperatorsPerLayer = 24;
// Tasks one layer appends: 24 operators, plus a second task for the four with op % 6 == 0 (0, 6,
// 12, 18), plus three HCCL tasks: 24 + 4 + 3 = 31.
constexpr std::uint32_t kTasksPerLayer = kOperatorsPerLayer + kOperatorsPerLayer / 6 + 3;
constexpr std::uint32_t kCallCounters = 16;
constexpr std::int64_t kGenericContext = 4294967295;
constexpr std::int64_t kTaskSpacingNs = 1000;

constexpr std::array<std::string_view, 12> kOperatorTypes = {
    "MatMulV2", "Add",  "Mul",       "Cast",           "TransData", "RmsNorm",
    "Softmax",  "Gelu", "Transpose", "FlashAttention", "ReduceSum", "Concat",
};

// The symbols every step reuses, interned once.
struct Names {
  SymbolId aicore, aivec, hccl, notify_wait, sdma, hcom_op_type, not_available, compute_type;
  std::vector<SymbolId> op_types;    // per operator of a layer
  std::vector<SymbolId> op_names;    // per (layer, operator)
  std::vector<SymbolId> hcom_names;  // per (call counter, layer)
  std::vector<SymbolId> hcom_tasks;  // per layer
};

// Gives a repeatable 32-character hex string for `seed`, one digit per round from the low four
// bits of the mixed state; seed + 1 keeps seed 0 from a zero state, which would stay zero.
std::string hash32(std::uint32_t seed) {
  std::string text;
  std::uint64_t state = 0x9E3779B97F4A7C15ull * (seed + 1);
  while (text.size() < 32) {
    state ^= state >> 29;
    state *= 0xBF58476D1CE4E5B9ull;
    text.push_back("0123456789abcdef"[state & 15]);
  }
  return text;
}

// The intern order fixes the indexes used later: op_names at layer * 24 + op, hcom_names at call *
// 96 + layer, hcom_tasks by layer.
Names intern_names(NativeIr& p) {
  Names n;
  n.aicore = p.symbols.intern("KERNEL_AICORE");
  n.aivec = p.symbols.intern("KERNEL_AIVEC");
  n.hccl = p.symbols.intern("HCCL");
  n.notify_wait = p.symbols.intern("Notify Wait");
  n.sdma = p.symbols.intern("SDMA");
  n.hcom_op_type = p.symbols.intern("HcomAllReduce");
  n.not_available = p.symbols.intern("N/A");
  n.compute_type = p.symbols.intern("AI_CORE");
  for (std::uint32_t op = 0; op < kOperatorsPerLayer; ++op) {
    n.op_types.push_back(p.symbols.intern(kOperatorTypes[op % kOperatorTypes.size()]));
  }
  for (std::uint32_t layer = 0; layer < kLayers; ++layer) {
    for (std::uint32_t op = 0; op < kOperatorsPerLayer; ++op) {
      const std::string type(kOperatorTypes[op % kOperatorTypes.size()]);
      // Every fourth kernel name carries a compile hash, as level-0 Ascend
      // exports show them beside an operator type of "N/A".
      const std::string name = op % 4 == 3
                                   ? type + "_" + hash32(layer * kOperatorsPerLayer + op) + "_high_performance_1"
                                   : "layer" + std::to_string(layer) + "_" + type + "_" + std::to_string(op);
      n.op_names.push_back(p.symbols.intern(name));
    }
    n.hcom_tasks.push_back(p.symbols.intern("HcomAllReduce_layer" + std::to_string(layer)));
  }
  for (std::uint32_t call = 0; call < kCallCounters; ++call) {
    for (std::uint32_t layer = 0; layer < kLayers; ++layer) {
      n.hcom_names.push_back(
          p.symbols.intern("hcom_allReduce__" + std::to_string(500 + call) + "_" + std::to_string(layer) + "_1"));
    }
  }
  return n;
}

// Appends the tasks of one device, step after step, until `tasks` are written.
class DeviceWriter {
 public:
  DeviceWriter(NativeIr& p, const Names& names, SourceRefId source, std::uint32_t device)
      : p_(p), names_(names), source_(source), device_(device) {}

  void write_step(std::uint64_t step) {
    const std::int64_t step_start = clock_;
    for (std::uint32_t layer = 0; layer < kLayers; ++layer) write_layer(step, layer);
    // Steps 0, 50, 100 and so on of device 0 get a launch event on stream 3 that starts 10 ns
    // before the step and ends 10 ns after its last layer, enclosing the whole step.
    if (device_ == 0 && step % 50 == 0) {
      const TraceEventId launch = event(3, step_start - 10, clock_ + 10, names_.hccl);
      p_.replay_units.append({
          .graph_template_id = GraphTemplateId{0},
          .source_ref_id = source_,
          .launch_trace_event_id = launch,
      });
    }
  }

 private:
  TraceEventId event(std::uint32_t stream, std::int64_t start, std::int64_t end, SymbolId name) {
    // source_row_id, and op_id below, are the container's size before the append, so they count
    // from 0 in append order.
    return p_.trace_events.append({
        .source_ref_id = source_,
        .source_row_id = static_cast<std::int64_t>(p_.trace_events.size()),
        .device_id = device_,
        .stream_id = stream,
        .start_ns = start,
        .end_ns = end,
        .raw_name = name,
    });
  }

  void task(std::uint32_t stream, std::int64_t start, std::int64_t end, std::int64_t context, SymbolId type,
            SymbolId op_name, SymbolId op_type, SymbolId comm_name = SymbolId{}) {
    const TraceEventId ev = event(stream, start, end, type);
    // Only tasks with an operator name, the HCCL task among them, get AI_CORE; envelopes and the
    // two sub-tasks get none.
    const SymbolId compute_type = op_name.valid() ? names_.compute_type : SymbolId{};
    p_.tasks.append({
        .source_ref_id = source_,
        .trace_event_id = ev,
        .task_id = raw_task_id_,
        .connection_id = connection_,
        .context_id = context,
        .task_type = type,
        .op_name = op_name,
        .op_type = op_type,
        .compute_task_type = compute_type,
        .comm_name = comm_name,
    });
  }

  void write_layer(std::uint64_t step, std::uint32_t layer) {
    for (std::uint32_t op = 0; op < kOperatorsPerLayer; ++op) {
      const SymbolId op_name = names_.op_names[layer * kOperatorsPerLayer + op];
      const SymbolId op_type = op % 4 == 3 ? names_.not_available : names_.op_types[op];
      next_task();
      // An operator with op % 6 == 0 becomes an unnamed KERNEL_AICORE envelope plus its named
      // detail from 50 to 750 ns inside it, both with one task id and connection since next_task
      // ran once.
      if (op % 6 == 0) {
        task(1, clock_, clock_ + 800, kGenericContext, names_.aicore, SymbolId{}, SymbolId{});
        task(1, clock_ + 50, clock_ + 750, 0, names_.aicore, op_name, op_type);
      } else {
        task(1, clock_, clock_ + 800, kGenericContext, names_.aivec, op_name, op_type);
      }
      clock_ += kTaskSpacingNs;
    }
    // The call counter cycles every 16 steps: step 17, layer 5 picks 1 * 96 + 5 = 101, the name
    // "hcom_allReduce__501_5_1".
    const SymbolId hcom = names_.hcom_names[(step % kCallCounters) * kLayers + layer];
    next_task();
    const std::int64_t start = clock_;
    // The HCCL task spans 3000 ns; its operation sits 100 ns in from each end, and the Notify Wait
    // and SDMA sub-tasks fall inside it, carrying the operation's name.
    task(2, start, start + 3000, -1, names_.hccl, names_.hcom_tasks[layer], names_.hcom_op_type);
    const TraceEventId op_event = event(2, start + 100, start + 2900, hcom);
    p_.communication_ops.append({
        .source_ref_id = source_,
        .trace_event_id = op_event,
        .connection_id = connection_,
        .op_id = static_cast<std::int64_t>(p_.communication_ops.size()),
        .op_name = hcom,
        .op_type = names_.not_available,
    });
    next_task();
    task(2, start + 200, start + 900, -1, names_.notify_wait, SymbolId{}, SymbolId{}, hcom);
    next_task();
    task(2, start + 1000, start + 2800, -1, names_.sdma, SymbolId{}, SymbolId{}, hcom);
    // Each layer advances the clock by 24 * 1000 + 3000 = 27,000 ns, so one step covers 2,592,000
    // ns.
    clock_ += 3 * kTaskSpacingNs;
  }

  void next_task() {
    // Raw task ids wrap from 65535 back to 0 while connection ids keep rising; a device's first
    // task gets 1 for both.
    raw_task_id_ = (raw_task_id_ + 1) % 65536;
    ++connection_;
  }

  NativeIr& p_;
  const Names& names_;
  SourceRefId source_;
  std::uint32_t device_;
  std::int64_t clock_ = 1'000'000;
  std::int64_t raw_task_id_ = 0;
  std::int64_t connection_ = 0;
};

}  // namespace

NativeIr generate_rules_bench_profile(std::uint64_t target_tasks) {
  NativeIr profile;
  const SourceRefId source = profile.source_refs.append({
      .source_kind = "ascend_sqlite_hot_path",
      .source_path = "generated.db",
      .source_table = "TASK",
  });
  const Names names = intern_names(profile);
  const std::uint64_t tasks_per_step = static_cast<std::uint64_t>(kLayers) * kTasksPerLayer;
  // Rounds up to whole steps: 2,000,000 tasks over 2 * 2,976 per step gives 337 steps, or
  // 2,005,824 tasks; a target of 0 gives no steps.
  const std::uint64_t steps_per_device = (target_tasks + tasks_per_step * kDevices - 1) / (tasks_per_step * kDevices);
  profile.tasks.reserve(steps_per_device * tasks_per_step * kDevices);
  // One trace event per task, one per layer for the communication operation, and at most one
  // launch per step.
  profile.trace_events.reserve(steps_per_device * (tasks_per_step + kLayers) * kDevices + steps_per_device);
  for (std::uint32_t device = 0; device < kDevices; ++device) {
    DeviceWriter writer(profile, names, source, device);
    for (std::uint64_t step = 0; step < steps_per_device; ++step) writer.write_step(step);
  }
  return profile;
}

}  // namespace quillmoth::bench
