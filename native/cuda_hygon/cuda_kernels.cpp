/*
 * Turns kernel table rows into trace events and tasks, deriving a kind and a category from each
 * kernel name. load_cuda_kernels reads rows ordered by time, picks a display name with
 * choose_cuda_kernel_name, interns it, appends an event and a task, and also appends a
 * communication op for NCCL collective kernels. classify_cuda_kernel tests the collective check
 * first, then a flash-plus-attention pair, then the substring rules in order, and the first match
 * wins. Each distinct name is classified only once and the result is cached by its SymbolId.
 */
#include <stdexcept>

#include "cuda_hygon/cuda_nsys_access.hpp"

namespace quillmoth::cuda_nsys_detail {

namespace {

constexpr std::string_view kKernelKind = "CUDA_KERNEL";
constexpr std::string_view kAuxKernelKind = "CUDA_KERNEL_AUX";
constexpr std::string_view kCollectiveKernelKind = "CUDA_COLLECTIVE_KERNEL";
// A category starting with this prefix gives the row the auxiliary kernel kind, ahead of the
// collective kind.
constexpr std::string_view kAuxCategoryPrefix = "CudaAux:";

// One substring rule of the kernel categories: a name containing any of the
// patterns gets the category. The rules are tried in this order.
struct CudaKernelCategoryRule {
  std::vector<std::string_view> patterns;
  std::string_view category;
};

// Order decides ties: "paged_attention_gemm" matches the attention rule before the matmul rule,
// and "flash_attn_fwd" matches the first rule before "attention". Patterns are lower-case because
// classify_cuda_kernel lowers the name before matching.
const std::vector<CudaKernelCategoryRule>& cuda_kernel_category_rules() {
  static const std::vector<CudaKernelCategoryRule> rules = {
      {{"flash_attn", "flashattention", "flash_fwd", "_flash_fwd"}, "CudaFlashAttention"},
      {{"paged_attention", "attention"}, "CudaAttention"},
      {{"sgemm", "dgemm", "hgemm", "gemm", "cutlass", "matmul"}, "CudaMatMul"},
      {{"rmsnorm", "rms_norm"}, "CudaRmsNorm"},
      {{"layer_norm", "layernorm"}, "CudaLayerNorm"},
      {{"rotary", "rope"}, "CudaRope"},
      {{"silu", "swiglu", "gelu", "act_and_mul"}, "CudaActivation"},
      {{"reshape_and_cache", "slot_mapping", "kv_cache"}, "CudaKVCache"},
      {{"topk", "topp", "sampling", "sampler"}, "CudaSampling"},
      {{"softmax"}, "CudaSoftmax"},
      {{"splitkreduce", "reduce_kernel"}, "CudaReduce"},
      {{"distribution_", "random", "curand"}, "CudaAux:Random"},
      {{"vectorized_elementwise_kernel", "elementwise"}, "CudaAux:Pointwise"},
      {{"memset", "fill", "zero"}, "CudaAux:Fill"},
      {{"copy", "catarraybatchedcopy", "tensorcopy"}, "CudaAux:Copy"},
      {{"index", "gather", "scatter"}, "CudaAux:Index"},
  };
  return rules;
}

// Expects an already lower-cased name and needs both "nccl" and a collective word. For example
// "nccldevkernel_allreduce_sum" is collective, while "ncclkernel_sendrecv" has no listed word and
// is not.
bool is_collective_lowercase(std::string_view lower) {
  static const std::vector<std::string_view> collective_words = {
      "allreduce", "all_reduce", "allgather", "all_gather", "reducescatter",
      "reduce_scatter", "alltoall", "all_to_all", "broadcast"};
  return lower.find("nccl") != std::string_view::npos && contains_any_substring(lower, collective_words);
}

// What the loader derives from a kernel name; computed once per distinct name.
struct CudaKernelClass {
  SymbolId kind;
  SymbolId category;
  bool collective = false;
};

}  // namespace

bool is_cuda_collective_kernel(std::string_view kernel_name) {
  return is_collective_lowercase(ascii_lower(kernel_name));
}

// A collective name is returned as its own category. Any other result is either a static literal
// or kernel_name itself, so the caller must keep kernel_name alive while it uses the result.
std::string_view classify_cuda_kernel(std::string_view kernel_name) {
  const std::string lower = ascii_lower(kernel_name);
  if (is_collective_lowercase(lower)) return kernel_name;
  const std::string_view text = lower;
  // Besides its patterns, the first rule (flash attention) takes any name
  // holding both "flash" and "attention".
  if (text.find("flash") != std::string_view::npos && text.find("attention") != std::string_view::npos) {
    return "CudaFlashAttention";
  }
  for (const CudaKernelCategoryRule& rule : cuda_kernel_category_rules()) {
    if (contains_any_substring(text, rule.patterns)) return rule.category;
  }
  return kernel_name;
}

// Short name "Kernel2" with a demangled name present yields the demangled name; "Kernel22" is
// compared but is not a listed placeholder and stays. When the short name is empty, the demangled
// name is returned even if it is empty too.
std::string_view choose_cuda_kernel_name(std::string_view short_name, std::string_view demangled_name) {
  // Templated launches often carry a placeholder short name such as "Kernel2".
  if (!demangled_name.empty() && short_name.size() <= 7) {
    const std::string lower = ascii_lower(short_name);
    if (lower == "kernel" || lower == "kernel1" || lower == "kernel2" || lower == "kernel3") return demangled_name;
  }
  return short_name.empty() ? demangled_name : short_name;
}

void load_cuda_kernels(const ReadOnlyDatabase& db, NativeIr& profile, SourceRefId kernel_source,
                       const CudaStringTable& strings) {
  const CudaColumnMap columns = read_cuda_table_columns(db, kCudaKernelTable);
  // The four timing and placement columns go into the query as they are. The optional ones below
  // become NULL when absent, so the result positions 5 to 8 stay fixed.
  const std::string start = quote_sql_identifier(resolve_cuda_column(columns, "start"));
  const std::string end = quote_sql_identifier(resolve_cuda_column(columns, "end"));
  const std::string device = quote_sql_identifier(resolve_cuda_column(columns, "deviceId"));
  const std::string stream = quote_sql_identifier(resolve_cuda_column(columns, "streamId"));
  const std::string correlation = column_sql_or_null(resolve_cuda_column(columns, "correlationId"));
  const std::string demangled = column_sql_or_null(resolve_cuda_column(columns, "demangledName"));
  const std::string short_name = column_sql_or_null(resolve_cuda_column(columns, "shortName"));
  const std::string global_pid = column_sql_or_null(resolve_cuda_column(columns, "globalPid"));
  // Only rows with end > start are loaded. The multi-column ORDER BY ending in rowid gives a
  // deterministic event order when start times tie.
  const ProfileStatement statement(
      db, "SELECT rowid, " + start + ", " + end + ", " + device + ", " + stream + ", " + correlation + ", " +
              demangled + ", " + short_name + ", " + global_pid + " FROM " + quote_sql_identifier(kCudaKernelTable) + " WHERE " +
              start + " IS NOT NULL AND " + end + " IS NOT NULL AND " + end + " > " + start + " ORDER BY " +
              start + ", " + end + ", " + device + ", " + stream + ", " + correlation + ", " + short_name + ", " +
              demangled + ", rowid");

  using sqlite_profile_detail::column_int64_or;
  CudaStreamMap streams;
  // Grows only when a newly interned name's id falls past its end.
  std::vector<CudaKernelClass> classes_by_name;  // indexed by the name's SymbolId
  std::uint64_t row_number = 0;
  while (sqlite_profile_detail::step_row(statement, "failed to load CUDA/Nsight kernel rows: ")) {
    ++row_number;
    // A NULL rowid reads as -1 and is refused, so every event keeps a real source row.
    const std::int64_t rowid = column_int64_or(statement, 0, -1);
    if (rowid < 0) {
      throw std::runtime_error("unsupported CUDA/Nsight kernel rowid at ordered kernel row " +
                               std::to_string(row_number) + ": expected a non-negative integer");
    }
    const std::int64_t start_ns = column_int64_or(statement, 1, 0);
    const std::int64_t end_ns = column_int64_or(statement, 2, 0);
    // Unlike the graph trace loader, a NULL or out-of-range device or stream here aborts the whole
    // load.
    const std::uint32_t device_id = require_cuda_u32(column_int64_or(statement, 3, -1), "deviceId", row_number);
    const std::uint32_t stream_id = require_cuda_u32(column_int64_or(statement, 4, -1), "streamId", row_number);
    std::int64_t correlation_id = column_int64_or(statement, 5, -1);
    // Every negative id is folded to -1, the single marker for "no correlation" used below.
    if (correlation_id < 0) correlation_id = -1;

    const std::string_view short_name_text = read_cuda_name_column(statement, 7, strings);
    const std::string_view chosen =
        choose_cuda_kernel_name(short_name_text, read_cuda_name_column(statement, 6, strings));
    register_device_stream(profile, streams, kernel_source, device_id, stream_id);
    // A row with neither name gets "cuda_kernel_<rowid>", e.g. "cuda_kernel_42".
    const SymbolId name = chosen.empty() ? profile.symbols.intern("cuda_kernel_" + std::to_string(rowid))
                                         : profile.symbols.intern(chosen);
    const TraceEventId event = profile.trace_events.append({
        .source_ref_id = kernel_source,
        .source_row_id = rowid,
        .device_id = device_id,
        .stream_id = stream_id,
        .start_ns = start_ns,
        .end_ns = end_ns,
        .raw_name = name,
    });

    // Resizing to the symbol count covers name.value because the name was just interned. Kind and
    // category symbols interned later are covered when a later row needs them.
    if (name.value >= classes_by_name.size()) classes_by_name.resize(profile.symbols.size());
    CudaKernelClass& kernel_class = classes_by_name[name.value];
    // An invalid kind marks an entry that has not been classified yet.
    if (!kernel_class.kind.valid()) {
      const std::string& name_text = profile.symbols.at(name);
      const std::string_view category = classify_cuda_kernel(name_text);
      kernel_class.collective = is_cuda_collective_kernel(name_text);
      const std::string_view kind = category.starts_with(kAuxCategoryPrefix) ? kAuxKernelKind
                                    : kernel_class.collective                ? kCollectiveKernelKind
                                                                             : kKernelKind;
      // The category may view the name's own text, which stays put in the table.
      kernel_class.kind = profile.symbols.intern(kind);
      kernel_class.category = profile.symbols.intern(category);
    }
    // The correlation id becomes the task id when present, otherwise the rowid, so tasks stay
    // identifiable without correlation.
    const std::int64_t raw_task_id = correlation_id != -1 ? correlation_id : rowid;
    const bool collective = kernel_class.collective;
    // A collective task fills the communication fields and leaves the compute type empty; any
    // other task does the reverse.
    profile.tasks.append({
        .source_ref_id = kernel_source,
        .trace_event_id = event,
        .task_id = raw_task_id,
        .global_task_id = raw_task_id,
        .connection_id = correlation_id,
        .context_id = -1,
        .task_type = kernel_class.kind,
        .op_name = name,
        .op_type = kernel_class.category,
        .compute_task_type = collective ? SymbolId{} : kernel_class.kind,
        .comm_name = collective ? name : SymbolId{},
        .model_id = -1,
        .comm_task_type = collective ? kernel_class.kind : SymbolId{},
        .process_key = cuda_process_key(column_int64_or(statement, 8, -1)),
    });
    if (collective) {
      // Each collective kernel is its own communication op, linked to exactly one task on one
      // stream, with the rowid as op id.
      profile.communication_ops.append({
          .source_ref_id = kernel_source,
          .trace_event_id = event,
          .connection_id = correlation_id,
          .op_id = rowid,
          .linked_task_count = 1,
          .linked_stream_count = 1,
          .op_name = name,
          .op_type = kernel_class.category,
          .linked_task_name = name,
          .linked_task_type = kernel_class.kind,
      });
    }
  }
}

}  // namespace quillmoth::cuda_nsys_detail
