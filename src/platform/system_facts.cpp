// SPDX-License-Identifier: MIT
#include "platform/system_facts.h"

#include <unistd.h>

#include <array>

#include "state/text.h"

namespace ombrelin::platform {

// Asks the system for the host name, with a fixed name to fall back on when the call fails or the
// name is empty.
std::optional<std::string> host_name() {
  std::array<char, 256> buffer{};
  // The last zero byte is held back, so a name that was cut off still ends.
  if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return std::nullopt;
  const std::string name(buffer.data());
  if (name.empty()) return std::nullopt;
  return utf8_lossy(name);
}

std::string computer_name() {
  return host_name().value_or("Linux Device");
}

}  // namespace ombrelin::platform
