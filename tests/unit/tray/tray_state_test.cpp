// SPDX-License-Identifier: MIT
#include "tray/tray_state.h"

#include <gtest/gtest.h>

#include "discovery/device_info.h"
#include "os/system_facts.h"
#include "state/text.h"

namespace ombrelin::tray {
namespace {

TEST(TrayState, ResolveDeviceNameTrimsAndReplacesTheDefaults) {
  // The expected name depends on the machine running the test, so it is asked for here instead of
  // being written into the table.
  const std::string computer = discovery::computer_name();
  struct Case {
    std::string stored;
    std::string expected;
  };
  // Trimming comes before the comparison with the default names: "  My Device " is replaced, and a
  // name of blanks only counts as empty.
  const Case cases[] = {
      {"", computer},
      {" \t\n", computer},
      {"我的电脑", computer},
      {"  My Device ", computer},
      {"My device", "My device"},  // only the exact default names are replaced
      {"  Laptop  ", "Laptop"},
      {"\u3000Laptop\u00A0", "Laptop"},  // ideographic and no-break spaces are white space too
      {"Ana's \"PC\"", "Ana's \"PC\""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(resolve_device_name(c.stored), c.expected) << c.stored;
}

TEST(TrayState, TitleIsTheStoredNameWithoutQuotesElseTheHostName) {
  // The expected title needs the same fallback for a system that reports no host name.
  const std::string host = utf8_lossy(os::host_name().value_or("Ombrelin"));
  struct Case {
    std::optional<std::string> stored;
    std::string expected;
  };
  // Quotes are taken from the ends only, so "A"B" in quotes keeps its inner one. Three quotes
  // leave nothing, which gives the host name just like an absent or empty value.
  const Case cases[] = {
      {std::nullopt, host}, {"", host},           {"\"\"\"", host},   {"\"Ana\"", "Ana"},
      {"Ana", "Ana"},       {"\"A\"B\"", "A\"B"}, {" Ana ", " Ana "},  // quotes only: spaces stay
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tray_title(c.stored), c.expected) << c.stored.value_or("(absent)");
  }
}

}  // namespace
}  // namespace ombrelin::tray
