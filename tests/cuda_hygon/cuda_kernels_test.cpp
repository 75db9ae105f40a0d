/*
 * Tests kernel handling in the CUDA/Nsight loader. This covers the category rules applied to
 * kernel names, the choice between short and demangled names, and the loading of
 * CUPTI_ACTIVITY_KIND_KERNEL rows into tasks, trace events, streams and communication ops. It also
 * covers the rejection of rows whose device, stream or rowid cannot be addressed, and the total
 * order used to sort activity rows. Pure helpers are called directly. Loading tests write SQL into
 * a temporary export, run the whole loader, and compare the tab-separated dumps from table_rows.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cuda_hygon/cuda_nsys_access.hpp"
#include "cuda_hygon/loader_test_support.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using namespace cuda_nsys_detail;
using testing::message_of;
using testing::table_rows;
using testing::TempDir;

// Loads an export made of the given SQL through the whole loader.
NativeIr load_kernel_export_sql(const TempDir& dir, const std::string& sql) {
  const std::string path = dir.file("export.sqlite");
  testing::create_db_from_sql(path, sql);
  return load_cuda_nsys_profile(CudaNsysLoadOptions{path, "cuda_nsys_sqlite", 1, false});
}

constexpr const char* kKernelTable =
    "CREATE TABLE CUPTI_ACTIVITY_KIND_KERNEL (start, end, deviceId, streamId, correlationId, demangledName, "
    "shortName);";

// Rule order matters: flash_decoding_attention_kernel matches CudaFlashAttention before the
// plainer CudaAttention rule. A collective needs the nccl prefix and a collective operation word,
// so ncclKernel_SendRecv is not one and all_gather_copy_kernel falls to CudaAux:Copy. A name no
// rule matches, such as Fan1, is its own category.
TEST(CudaKernelClassification, FirstMatchingRuleGivesTheCategory) {
  struct Case {
    const char* name;
    const char* category;  // nullptr: the name itself
    bool collective;
  };
  const std::vector<Case> cases = {
      {"ncclDevKernel_AllReduce_Sum_f32_RING_LL", nullptr, true},
      {"ncclKernel_Broadcast_RING_LL_Sum_int8_t", nullptr, true},
      {"ncclKernel_SendRecv", nullptr, false},
      {"all_gather_copy_kernel", "CudaAux:Copy", false},  // a collective word without nccl
      {"flash_decoding_attention_kernel", "CudaFlashAttention", false},
      {"void flash_fwd_splitkv_kernel<Flash_fwd_kernel_traits>", "CudaFlashAttention", false},
      {"paged_attention_v2_kernel", "CudaAttention", false},
      {"ampere_fp16_s16816gemm_fp16_softmax", "CudaMatMul", false},
      {"cutlass::Kernel<cutlass_80_wmma>", "CudaMatMul", false},
      {"FusedRMSNormKernel", "CudaRmsNorm", false},
      {"vectorized_layer_norm_kernel", "CudaLayerNorm", false},
      {"rotary_embedding_kernel", "CudaRope", false},
      {"silu_and_mul_elementwise_kernel", "CudaActivation", false},
      {"reshape_and_cache_flash_kernel", "CudaKVCache", false},
      {"topk_sampling_kernel", "CudaSampling", false},
      {"cunn_SoftMaxForward", "CudaSoftmax", false},
      {"splitKreduce_kernel", "CudaReduce", false},
      {"distribution_elementwise_grid_stride_kernel", "CudaAux:Random", false},
      {"vectorized_elementwise_kernel", "CudaAux:Pointwise", false},
      {"fill_kernel", "CudaAux:Fill", false},
      {"CatArrayBatchedCopy", "CudaAux:Copy", false},
      {"index_select_kernel", "CudaAux:Index", false},
      {"Fan1", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classify_cuda_kernel(c.name), c.category != nullptr ? c.category : c.name);
    EXPECT_EQ(is_cuda_collective_kernel(c.name), c.collective);
  }
}

// The short names Kernel2 and KERNEL give way to a non-empty demangled name, while kernel4 and
// Fan1 are kept. An empty short name falls back to the demangled name, and with both empty the
// result is "".
TEST(CudaKernelClassification, PlaceholderShortNamesGiveWayToTheDemangledName) {
  struct Case {
    const char* short_name;
    const char* demangled;
    const char* chosen;
  };
  const std::vector<Case> cases = {
      {"Kernel2", "void gemm<float>(float*)", "void gemm<float>(float*)"},
      {"KERNEL", "void gemm<float>(float*)", "void gemm<float>(float*)"},
      {"Kernel2", "", "Kernel2"},
      {"kernel4", "void gemm<float>(float*)", "kernel4"},
      {"Fan1", "Fan1(float*, int)", "Fan1"},
      {"", "Fan1(float*, int)", "Fan1(float*, int)"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_cuda_kernel_name(c.short_name, c.demangled), c.chosen) << c.short_name << " / " << c.demangled;
  }
}

// A NULL short name with no demangled name becomes cuda_kernel_<rowid>, here cuda_kernel_17. For
// rows whose correlationId is NULL or negative (rowids 2 and 17), the fourth and fifth task fields
// hold the rowid and the sixth reads -1. Otherwise all three hold the correlationId. Only the nccl
// kernel becomes CUDA_COLLECTIVE_KERNEL and gets a communication op, and streams 0/7 and 0/9 are
// registered once each.
TEST(CudaKernelLoading, KindsSymbolsAndCollectiveOperations) {
  const TempDir dir;
  const NativeIr profile = load_kernel_export_sql(
      dir, std::string(kKernelTable) +
               "INSERT INTO CUPTI_ACTIVITY_KIND_KERNEL (rowid, start, end, deviceId, streamId, correlationId,"
               " demangledName, shortName) VALUES"
               " (1, 10, 20, 0, 7, 3, NULL, 'vectorized_elementwise_kernel'),"
               " (2, 30, 40, 0, 7, NULL, NULL, 'Kernel2'),"
               " (3, 50, 60, 0, 9, 5, NULL, 'ncclDevKernel_AllGather_RING_LL'),"
               " (17, 70, 80, 0, 7, -4, NULL, NULL);");
  EXPECT_EQ(table_rows(profile, "tasks"),
            "0\t0\t0\t3\t3\t3\t-1\tCUDA_KERNEL_AUX\tvectorized_elementwise_kernel\tCudaAux:Pointwise\t"
            "CUDA_KERNEL_AUX\t-\t-1\t-\n"
            "1\t0\t1\t2\t2\t-1\t-1\tCUDA_KERNEL\tKernel2\tKernel2\tCUDA_KERNEL\t-\t-1\t-\n"
            "2\t0\t2\t5\t5\t5\t-1\tCUDA_COLLECTIVE_KERNEL\tncclDevKernel_AllGather_RING_LL\t"
            "ncclDevKernel_AllGather_RING_LL\t-\tncclDevKernel_AllGather_RING_LL\t-1\tCUDA_COLLECTIVE_KERNEL\n"
            "3\t0\t3\t17\t17\t-1\t-1\tCUDA_KERNEL\tcuda_kernel_17\tcuda_kernel_17\tCUDA_KERNEL\t-\t-1\t-\n");
  EXPECT_EQ(table_rows(profile, "communication_ops"),
            "0\t0\t2\t5\t3\t1\t1\tncclDevKernel_AllGather_RING_LL\tncclDevKernel_AllGather_RING_LL\t"
            "ncclDevKernel_AllGather_RING_LL\tCUDA_COLLECTIVE_KERNEL\n");
  EXPECT_EQ(table_rows(profile, "streams"), "0\t0\t0\t7\n1\t0\t0\t9\n");
  // Symbols are handed out per kernel in the order name, kind, category.
  const std::vector<std::string> first_symbols(profile.symbols.texts().begin(), profile.symbols.texts().begin() + 4);
  EXPECT_EQ(first_symbols, (std::vector<std::string>{"vectorized_elementwise_kernel", "CUDA_KERNEL_AUX",
                                                     "CudaAux:Pointwise", "Kernel2"}));
}

// Rows with a NULL start or end, or an end not after the start, are skipped: (5,5), (6,4) and the
// two NULL rows drop out. Only rowid 5, spanning 2-3, remains. Kernel rows are skipped, unlike
// graph trace rows, which are stretched to one nanosecond.
TEST(CudaKernelLoading, QueryUsesTheDatabaseLetterCaseAndSkipsRowsWithoutDuration) {
  const TempDir dir;
  const NativeIr profile = load_kernel_export_sql(
      dir,
      "CREATE TABLE CUPTI_ACTIVITY_KIND_KERNEL (START, End, DeviceID, STREAMID, CorrelationID);"
      "INSERT INTO CUPTI_ACTIVITY_KIND_KERNEL VALUES (5, 5, 0, 1, 1), (6, 4, 0, 1, 2), (NULL, 9, 0, 1, 3),"
      " (1, NULL, 0, 1, 4), (2, 3, 0, 1, 5);");
  EXPECT_EQ(table_rows(profile, "trace_events"), "0\t0\t5\t0\t1\t2\t3\tcuda_kernel_5\n");
}

// Row numbers in the messages count only the rows the query returns, in order. In the second case
// rowid 2 has zero duration and is skipped, so the overflowing stream on rowid 3 is reported at
// row 2. A NULL device is rejected here, whereas graph trace rows read it as 0.
TEST(CudaKernelLoading, RejectsRowsThatCannotBeAddressed) {
  struct Case {
    const char* what;
    const char* rows;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"a NULL device", "(1, 1, 2, NULL, 0)",
       "unsupported CUDA/Nsight deviceId at ordered kernel row 1: expected a non-negative 32-bit integer"},
      {"a stream above 32 bits, counted among returned rows only",
       "(1, 1, 2, 0, 0), (2, 5, 5, 0, 0), (3, 6, 7, 0, 4294967296)",
       "unsupported CUDA/Nsight streamId at ordered kernel row 2: expected a non-negative 32-bit integer"},
      {"a negative device", "(1, 1, 2, -1, 0)",
       "unsupported CUDA/Nsight deviceId at ordered kernel row 1: expected a non-negative 32-bit integer"},
      {"a negative rowid", "(-1, 1, 2, 0, 0)",
       "unsupported CUDA/Nsight kernel rowid at ordered kernel row 1: expected a non-negative integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    const std::string sql = std::string("CREATE TABLE CUPTI_ACTIVITY_KIND_KERNEL (start, end, deviceId, streamId);"
                                        "INSERT INTO CUPTI_ACTIVITY_KIND_KERNEL (rowid, start, end, deviceId, "
                                        "streamId) VALUES ") +
                            c.rows + ";";
    EXPECT_EQ(message_of([&] { load_kernel_export_sql(dir, sql); }), c.message);
  }
}

// Rows compare by start, end, device, stream, then source row id, and the comparison is strict, so
// equal rows give false. Device 4294967295 sorts after 0, so devices compare as unsigned values.
TEST(CudaActivityOrder, StartEndDeviceStreamThenSourceRow) {
  struct Row {
    std::int64_t start_ns;
    std::int64_t end_ns;
    std::uint32_t device_id;
    std::uint32_t stream_id;
    std::int64_t source_row_id;
  };
  struct Case {
    Row a;
    Row b;
    bool before;
  };
  const std::vector<Case> cases = {
      {{-5, 0, 9, 9, 9}, {3, 4, 0, 0, 0}, true},
      {{3, 4, 0, 0, 0}, {3, 5, 0, 0, 0}, true},
      {{3, 4, 0, 0, 0}, {3, 4, 4294967295u, 0, 0}, true},
      {{3, 4, 1, 2, 0}, {3, 4, 1, 3, 0}, true},
      {{3, 4, 1, 2, 7}, {3, 4, 1, 2, 8}, true},
      {{3, 4, 1, 2, 8}, {3, 4, 1, 2, 7}, false},
      {{3, 4, 1, 2, 7}, {3, 4, 1, 2, 7}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(cuda_activity_before(c.a, c.b), c.before);
}

}  // namespace
}  // namespace quillmoth
