// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

#include "identity_auth/bytes.h"
#include "state/result.h"

namespace ombrelin {

// Standard alphabet with "=" padding.
std::string base64_encode(ByteView bytes);

// Strict and canonical: only the standard alphabet, length a multiple of four, padding only at the
// end, and no stray bits in the last symbol. Anything else fails with a description of the fault.
Result<Bytes> base64_decode(std::string_view text);

}  // namespace ombrelin
