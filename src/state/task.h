// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string_view>

#include "state/result.h"

namespace ombrelin {

// Starts `body` on a thread of its own that nobody joins. Whatever escapes the body is caught and
// logged under `tag`; a thread that cannot be started is a failure with the system's text.
Status spawn_detached(std::string_view tag, std::function<void()> body);

}  // namespace ombrelin
