#pragma once

// The training step both synthetic Ascend profiles model: a 32-layer
// transformer, each layer ten operators, then one all-reduce of eight HCCL
// tasks.

#include <array>
#include <cstdint>
#include <string_view>

namespace quillmoth::bench {

struct Operator {
  std::string_view name;
  std::string_view op_type;
  std::string_view api;
  bool vector_core;
  std::int64_t duration_ns;
};

// The operators of one transformer layer in launch order.
inline constexpr std::array<Operator, 10> kLayer = {{
    {"aclnnLayerNorm_LayerNormV4", "LayerNormV4", "aclnnLayerNorm", true, 18000},
    {"aclnnMatmul_MatMulV2", "MatMulV2", "aclnnMatmul", false, 95000},
    {"aclnnFlashAttentionScore", "FlashAttentionScore", "aclnnFlashAttentionScore", false, 160000},
    {"aclnnMatmul_MatMulV2", "MatMulV2", "aclnnMatmul", false, 60000},
    {"aclnnAdd_Add", "Add", "aclnnAdd", true, 9000},
    {"aclnnLayerNorm_LayerNormV4", "LayerNormV4", "aclnnLayerNorm", true, 18000},
    {"aclnnMatmul_MatMulV2", "MatMulV2", "aclnnMatmul", false, 120000},
    {"aclnnGelu_Gelu", "Gelu", "aclnnGelu", true, 22000},
    {"aclnnMatmul_MatMulV2", "MatMulV2", "aclnnMatmul", false, 120000},
    {"aclnnAdd_Add", "Add", "aclnnAdd", true, 9000},
}};
inline constexpr int kLayers = 32;
inline constexpr int kHcclTasksPerAllReduce = 8;

}  // namespace quillmoth::bench
