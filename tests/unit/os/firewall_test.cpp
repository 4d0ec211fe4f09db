// SPDX-License-Identifier: MIT
#include "os/firewall.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>

#include "unit/support/temp_dir.h"

namespace ombrelin::os {
namespace {

using Argv = std::vector<std::string>;

// Answers from a table by the joined argument vector and records every call; a vector that is
// not in the table fails to start, as a missing program does.
struct FakeRunner {
  std::map<std::string, ProcessOutcome> answers;
  std::vector<Argv> calls;

  // The returned function works on this object itself, not on a copy: answers added or replaced
  // after the runner was handed out still count, and the calls can be read afterwards. The
  // FakeRunner must therefore outlive every system built with it.
  CommandRunner runner() {
    return [this](const Argv& argv) -> Result<ProcessOutcome> {
      // Recorded before the lookup, so a command that fails to start is in the list too.
      calls.push_back(argv);
      std::string key;
      // Words are joined by single spaces, so {"ufw", "status"} looks up "ufw status". The key has
      // to match in full, including the order of the options.
      for (const std::string& word : argv)
        key += (key.empty() ? "" : " ") + word;
      const auto found = answers.find(key);
      // An error result stands for a program that did not start. A program that ran and failed is
      // an entry with a non-zero exit code instead.
      if (found == answers.end()) return fail("No such file or directory");
      return found->second;
    };
  }
};

// ufw's settings file as `ufw enable` / `ufw disable` leave it, in a folder of the test.
class UfwConf {
 public:
  explicit UfwConf(std::string_view enabled) {
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the constructor returns. The value is written as given, which lets a test pass quotes
    // as part of it.
    std::ofstream(path()) << "# /etc/ufw/ufw.conf\n\nENABLED=" << enabled << "\nLOGLEVEL=low\n";
  }
  std::filesystem::path path() const { return dir_.path() / "ufw.conf"; }

 private:
  testing::TempDir dir_;
};

TEST(Firewall, FirewalldIsAskedForThePortPermanentlyAndNow) {
  FakeRunner fake;
  fake.answers["firewall-cmd --state"] = {0, "running\n"};
  // The query runs without pkexec; exit code 1 with "no" is an answer about the port, not a
  // failure to ask.
  fake.answers["firewall-cmd --query-port=38888/tcp"] = {1, "no\n"};
  fake.answers["pkexec firewall-cmd --permanent --add-port=38888/tcp"] = {0, "success\n"};
  fake.answers["pkexec firewall-cmd --add-port=38888/tcp"] = {0, "success\n"};
  const FirewallSystem system{fake.runner(), "/nonexistent/ufw.conf"};
  ASSERT_EQ(detect_firewall(system), FirewallKind::firewalld);
  EXPECT_FALSE(firewall_allows_port(system, FirewallKind::firewalld, 38888));
  EXPECT_TRUE(request_firewall_port(system, FirewallKind::firewalld, 38888));
  // The whole list is compared, so order and number count: one state query, one port query, then
  // the permanent rule before the running one. A further probe, such as one for ufw, would fail
  // here.
  EXPECT_EQ(fake.calls, (std::vector<Argv>{
                            {"firewall-cmd", "--state"},
                            {"firewall-cmd", "--query-port=38888/tcp"},
                            {"pkexec", "firewall-cmd", "--permanent", "--add-port=38888/tcp"},
                            {"pkexec", "firewall-cmd", "--add-port=38888/tcp"},
                        }));
}

// As a normal user sees ufw: `ufw status` needs root and fails, yet the firewall is found from
// its settings file and unit, its unreadable rules count as no rule, and the request goes
// through pkexec.
TEST(Firewall, UfwIsFoundWithoutRootAndItsUnreadableRulesCountAsNoRule) {
  const UfwConf conf("yes");
  FakeRunner fake;
  // firewall-cmd is installed but its daemon is not running, so detection has to go on to ufw
  // instead of stopping at the first tool it finds.
  fake.answers["firewall-cmd --state"] = {252, "not running\n"};
  fake.answers["systemctl is-active ufw.service"] = {0, "active\n"};
  fake.answers["ufw status"] = {1, "ERROR: You need to be root to run this script\n"};
  fake.answers["pkexec ufw allow 38888/tcp"] = {0, "Rule added\n"};
  const FirewallSystem system{fake.runner(), conf.path()};
  ASSERT_EQ(detect_firewall(system), FirewallKind::ufw);
  EXPECT_FALSE(firewall_allows_port(system, FirewallKind::ufw, 38888));
  EXPECT_TRUE(request_firewall_port(system, FirewallKind::ufw, 38888));
  // Only the last call is checked, which leaves the number and order of the detection probes open.
  EXPECT_EQ(fake.calls.back(), (Argv{"pkexec", "ufw", "allow", "38888/tcp"}));
  // The runner reads the table at each call, so the replaced answer takes effect in the same
  // system.
  fake.answers["pkexec ufw allow 38888/tcp"] = {126, ""};  // the user refused
  EXPECT_FALSE(request_firewall_port(system, FirewallKind::ufw, 38888));
}

// Goes through the pairs of settings value and unit state. firewall-cmd has no answer in any of
// them, so it fails to start and firewalld is never the result.
TEST(Firewall, UfwIsActiveOnlyWhenEnabledAndItsUnitNotStopped) {
  struct Case {
    std::string enabled;
    std::optional<ProcessOutcome> unit;  // nothing: systemctl cannot be run
    FirewallKind kind;
  };
  // A quoted yes counts like a bare one. When systemctl cannot be run, the settings file alone
  // decides, but a unit reported as inactive or failed overrules ENABLED=yes, and an active unit
  // does not make up for ENABLED=no.
  const Case cases[] = {
      {"yes", ProcessOutcome{0, "active\n"}, FirewallKind::ufw},
      {"\"yes\"", ProcessOutcome{0, "active\n"}, FirewallKind::ufw},
      {"yes", std::nullopt, FirewallKind::ufw},
      {"yes", ProcessOutcome{3, "inactive\n"}, FirewallKind::none},
      {"yes", ProcessOutcome{3, "failed\n"}, FirewallKind::none},
      {"no", ProcessOutcome{0, "active\n"}, FirewallKind::none},
  };
  for (const Case& c : cases) {
    const UfwConf conf(c.enabled);
    FakeRunner fake;
    // Without an entry the runner returns an error, which is how the case with no unit outcome
    // plays a missing systemctl.
    if (c.unit) fake.answers["systemctl is-active ufw.service"] = *c.unit;
    EXPECT_EQ(detect_firewall({fake.runner(), conf.path()}), c.kind) << c.enabled;
  }
  FakeRunner fake;
  EXPECT_EQ(detect_firewall({fake.runner(), "/nonexistent/ufw.conf"}), FirewallKind::none)
      << "no ufw installed";
}

TEST(Firewall, UfwRulesAreReadWhereTheStatusCanBeRead) {
  FakeRunner fake;
  // Each row tries one reading rule: 38888 is listed but denied, 22 is allowed for tcp, 80 names
  // no protocol and so covers tcp as well, and 443 is allowed only for outgoing traffic.
  fake.answers["ufw status"] = {0,
                                "Status: active\n\nTo                         Action      From\n"
                                "--                         ------      ----\n"
                                "38888/tcp                  DENY        Anywhere\n"
                                "22/tcp                     ALLOW       Anywhere\n"
                                "80                         ALLOW       Anywhere\n"
                                "443/tcp                    ALLOW OUT   Anywhere\n"};
  // The kind is passed in directly below, so detection never runs and the missing settings file
  // does not matter.
  const FirewallSystem system{fake.runner(), "/nonexistent/ufw.conf"};
  EXPECT_FALSE(firewall_allows_port(system, FirewallKind::ufw, 38888));
  EXPECT_TRUE(firewall_allows_port(system, FirewallKind::ufw, 22));
  EXPECT_TRUE(firewall_allows_port(system, FirewallKind::ufw, 80));
  EXPECT_FALSE(firewall_allows_port(system, FirewallKind::ufw, 443)) << "outgoing only";
}

TEST(Firewall, NoActiveFirewallLetsEverythingInAndRunsNothing) {
  const UfwConf conf("no");
  FakeRunner fake;
  const FirewallSystem system{fake.runner(), conf.path()};
  ASSERT_EQ(detect_firewall(system), FirewallKind::none);
  // Detection may run commands of its own. Clearing the list makes the last check speak only of
  // the two calls that follow.
  fake.calls.clear();
  EXPECT_TRUE(firewall_allows_port(system, FirewallKind::none, 38888));
  EXPECT_TRUE(request_firewall_port(system, FirewallKind::none, 38888));
  EXPECT_TRUE(fake.calls.empty());
}

}  // namespace
}  // namespace ombrelin::os
