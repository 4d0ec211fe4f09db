// SPDX-License-Identifier: MIT
#include "os/firewall.h"

#include <gtest/gtest.h>

#include <map>

namespace ombrelin::os {
namespace {

using Argv = std::vector<std::string>;

// Answers from a table by the joined argument vector and records every call; a vector that is
// not in the table fails to start, as a missing program does.
struct FakeRunner {
  std::map<std::string, ProcessOutcome> answers;
  std::vector<Argv> calls;

  CommandRunner runner() {
    return [this](const Argv& argv) -> Result<ProcessOutcome> {
      calls.push_back(argv);
      std::string key;
      for (const std::string& word : argv)
        key += (key.empty() ? "" : " ") + word;
      const auto found = answers.find(key);
      if (found == answers.end()) return fail("No such file or directory");
      return found->second;
    };
  }
};

TEST(Firewall, FirewalldIsAskedForThePortPermanentlyAndNow) {
  FakeRunner fake;
  fake.answers["firewall-cmd --state"] = {0, "running\n"};
  fake.answers["firewall-cmd --query-port=38888/tcp"] = {1, "no\n"};
  fake.answers["pkexec firewall-cmd --permanent --add-port=38888/tcp"] = {0, "success\n"};
  fake.answers["pkexec firewall-cmd --add-port=38888/tcp"] = {0, "success\n"};
  const CommandRunner run = fake.runner();
  ASSERT_EQ(detect_firewall(run), FirewallKind::firewalld);
  EXPECT_FALSE(firewall_allows_port(run, FirewallKind::firewalld, 38888));
  EXPECT_TRUE(request_firewall_port(run, FirewallKind::firewalld, 38888));
  EXPECT_EQ(fake.calls, (std::vector<Argv>{
                            {"firewall-cmd", "--state"},
                            {"firewall-cmd", "--query-port=38888/tcp"},
                            {"pkexec", "firewall-cmd", "--permanent", "--add-port=38888/tcp"},
                            {"pkexec", "firewall-cmd", "--add-port=38888/tcp"},
                        }));
}

TEST(Firewall, UfwRuleIsReadFromItsStatusAndAddedThroughPkexec) {
  FakeRunner fake;
  fake.answers["ufw status"] = {0,
                                "Status: active\n\nTo                         Action      From\n"
                                "--                         ------      ----\n"
                                "38888/tcp                  DENY        Anywhere\n"
                                "22/tcp                     ALLOW       Anywhere\n"};
  fake.answers["pkexec ufw allow 38888/tcp"] = {126, ""};  // the user refused
  const CommandRunner run = fake.runner();
  ASSERT_EQ(detect_firewall(run), FirewallKind::ufw);
  EXPECT_FALSE(firewall_allows_port(run, FirewallKind::ufw, 38888));
  EXPECT_TRUE(firewall_allows_port(run, FirewallKind::ufw, 22));
  EXPECT_FALSE(request_firewall_port(run, FirewallKind::ufw, 38888));
  EXPECT_EQ(fake.calls.back(), (Argv{"pkexec", "ufw", "allow", "38888/tcp"}));
}

TEST(Firewall, NoActiveFirewallLetsEverythingInAndRunsNothing) {
  FakeRunner fake;
  fake.answers["ufw status"] = {0, "Status: inactive\n"};
  const CommandRunner run = fake.runner();
  ASSERT_EQ(detect_firewall(run), FirewallKind::none);
  fake.calls.clear();
  EXPECT_TRUE(firewall_allows_port(run, FirewallKind::none, 38888));
  EXPECT_TRUE(request_firewall_port(run, FirewallKind::none, 38888));
  EXPECT_TRUE(fake.calls.empty());
}

}  // namespace
}  // namespace ombrelin::os
