// SPDX-License-Identifier: MIT
#include "ipc/external_address.h"

#include <string>

#include "os/open_address.h"
#include "state/log.h"

namespace ombrelin::ipc {
namespace {

// Passes an address to the shell only once its scheme check succeeds; a refused one fails and is
// logged with at most its first 200 bytes, so a huge address cannot fill the log.
constexpr std::size_t kLoggedAddressLength = 200;

}  // namespace

Status open_external_address(shell::Shell& shell, std::string_view address) {
  if (!os::is_openable_address(address)) {
    log_err("[Shell] refused to open an address that is not http, https or mailto: " +
            std::string(address.substr(0, kLoggedAddressLength)));
    return fail("refused to open the address: only http, https and mailto addresses are opened");
  }
  return shell.open_external(address);
}

}  // namespace ombrelin::ipc
