/*
 * Tests classify_hygon_kernel, which maps a kernel name, already lower-cased, to a label. An empty
 * label means the kernel keeps its own name. The cases are ordered so that neighbouring names show
 * which rule wins and how exact each match must be.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cuda_hygon/hygon_access.hpp"

namespace quillmoth {
namespace {

using hygon_detail::classify_hygon_kernel;

// The tests pass lower-cased names, as the loader does.
TEST(HygonKernelClassification, FirstRuleThatHoldsGivesTheLabel) {
  // The parameter list is left open so each case can end it with ")" or with extra ints. This lets
  // the norm cases vary the argument count.
  const std::string norm_args =
      "(unsigned short const*, unsigned short const*, unsigned short const*, unsigned short const*, unsigned short*, "
      "unsigned short*, int, float, float";
  struct Case {
    std::string name;
    const char* label;  // "": the kernel keeps its name
  };
  // The norm_kernel cases show that the template arguments and the exact argument count both
  // decide the label. <64, true> with nine arguments, or <256, true> with ten, gives QwenRmsNorm.
  // <64, false> with ten gives RmsNormOptionalGate. <128, true>, or eleven arguments, gives none.
  // The trailing space after scale_tile also loses the label, so that match is exact.
  const std::vector<Case> cases = {
      {"cijk_alik_bljk_bbh_mt128x128x32_mi32x32x8", "MatMul"},
      {"cijk_alik_bjlk_sb_mt64x64", "MatMul"},
      {"cijk_ailk_bljk_i8ii_bh_mt256", "MatMul"},
      {"cijk_alik_bljk_bbh_mt128_cijk_b_postgsu", ""},  // the post-GSU pass wins over the GEMM name
      {"cijk_b_postgsu_flash_fwd_kernel", ""},
      {"void ck_tile::kentry<ck_tile::smoothquant<ck_tile::smoothquantpipelinetorch<float>>>", "SmoothQuant"},
      {"void ck_tile::kentry<ck_tile::layernorm2dfwd<float>>", ""},
      {"ck_tile::smoothquant<ck_tile::smoothquantpipelinetorch<", ""},  // not the kernel entry
      {"scale_tile(int const*, float const*, float const*, unsigned short*, int)", "Int8GemmEpilogue"},
      {"scale_tile(int const*, float const*, float const*, unsigned short*, int) ", ""},
      {"silu_mul_tile(unsigned short const*, unsigned short const*, unsigned short*, int)", "SiluMul"},
      {"qwen_rope_bf16_pair(unsigned short const*, unsigned short const*, unsigned short const*, unsigned short "
       "const*, unsigned short*, unsigned short*, int, int, int, int)",
       "QwenRoPE"},
      {"void norm_kernel<64, true>" + norm_args + ")", "QwenRmsNorm"},
      {"void norm_kernel<256, true>" + norm_args + ", int)", "QwenRmsNorm"},
      {"void norm_kernel<64, false>" + norm_args + ", int)", "RmsNormOptionalGate"},
      {"void norm_kernel<128, true>" + norm_args + ")", ""},
      {"void norm_kernel<64, true>" + norm_args + ", int, int)", ""},
      {"qwen35_gdn_decode_kernel", "MambaDeltaRule"},
      {"qwen35_gdn_qk_state_kernel", "MambaStatePrep"},
      {"flash_fwd_kernel_rotary_kernel", "FlashAttention"},
      {"kernel_unified_attention_2d", "Attention"},
      {"reshape_and_cache_kernel_flash", "KVCacheUpdate"},
      {"_triton_mrope_forward", "Rope"},
      {"l2norm_fwd_kernel2", "Norm"},
      {"triton_red_fused__to_copy_add_mean_mul_pow_rsqrt_0", "RmsNorm"},
      {"void at::native::gelucudakernelimpl", "Activation"},
      {"_causal_conv1d_update_kernel", "MambaConv"},
      {"chunk_scaled_dot_kkt_fwd_kernel", "MambaChunk"},
      {"fused_recurrent_gated_delta_rule_fwd_kernel", "MambaDeltaRule"},
      {"chunk_fwd_kernel_o", "MambaChunkOut"},
      {"chunk_local_cumsum_scalar_kernel", "MambaScan"},
      {"merge_16x16_to_64x64_inverse_kernel", "MambaLayout"},
      {"recompute_w_u_fwd_kernel", "MambaRecompute"},
      {"reduce_segments", "MambaSegmentReduce"},
      {"fused_gdn_gating_kernel", "MambaGate"},
      {"my_custom_kernel", ""},
      {"", ""},
  };
  // Printing the name on failure shows which of the similar names broke.
  for (const Case& c : cases) EXPECT_EQ(classify_hygon_kernel(c.name), c.label) << c.name;
}

}  // namespace
}  // namespace quillmoth
