#pragma once

#include "model/native_ir.hpp"

namespace quillmoth {

// Puts a flat Ascend profile's tokens in host launch order: each token whose
// device work was launched by exactly one CANN_API "launch" call (same
// database and connection id, the call starting first, on a known host
// thread, on the token's device), and that no other token claims, is paired
// with that call. Inside each run of consecutive paired tokens of one device
// and database whose calls come from one host thread at distinct times, the
// tokens are reordered by the calls' starts and record their call. Anchors
// are not touched. A profile with replay units or protected intervals keeps
// its tokens. The new token table replaces the old one only when complete.
void pair_cann_launches(NativeIr& profile);

}  // namespace quillmoth
