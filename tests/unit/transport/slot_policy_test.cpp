// SPDX-License-Identifier: MIT
#include "transport/slot_policy.h"

#include <gtest/gtest.h>

#include <vector>

namespace ombrelin::transport {
namespace {

using Clock = std::chrono::steady_clock;

// `count` connections from `address`, ids from `first_id`, the first one idle longest.
void open_from(std::vector<SlotView>& open, std::string address, std::size_t count,
               std::uint64_t first_id, int first_progress_s = 0, bool sheddable = true) {
  // Ids and times climb together: count 4, first_id 11 and first_progress_s 5 give ids 11 to 14
  // with progress at 5 to 8 s, so the lowest id of a batch is its idlest.
  for (std::size_t i = 0; i < count; ++i) {
    open.push_back({first_id + i, address,
                    Clock::time_point(std::chrono::seconds(first_progress_s + static_cast<int>(i))),
                    sheddable});
  }
}

// An empty shed stands both for a refusal and for an admission into a free slot, so admitted has
// to be checked beside it.
struct SlotCase {
  std::string name;
  std::vector<SlotView> open;
  std::string newcomer;
  bool admitted;
  std::optional<std::uint64_t> shed;
};

std::vector<SlotCase> slot_cases() {
  std::vector<SlotCase> cases;
  auto add = [&](std::string name, auto fill, std::string newcomer, bool admitted,
                 std::optional<std::uint64_t> shed) {
    SlotCase c{std::move(name), {}, std::move(newcomer), admitted, shed};
    fill(c.open);
    cases.push_back(std::move(c));
  };
  add(
      "empty service admits", [](auto&) {}, "10.0.0.2", true, std::nullopt);
  add(
      "free slots admit another connection of a known address",
      [](auto& o) { open_from(o, "10.0.0.3", 3, 1); }, "10.0.0.3", true, std::nullopt);
  add(
      "an address at its cap is refused while slots are free",
      [](auto& o) { open_from(o, "10.0.0.3", 4, 1); }, "10.0.0.3", false, std::nullopt);
  add(
      "full: a new address sheds the busiest address's idlest connection",
      [](auto& o) {
        open_from(o, "10.0.0.3", 4, 1, 10);
        open_from(o, "10.0.0.4", 4, 11, 5);
        // Index 5 is id 12, the second connection of 10.0.0.4. Moving it from 6 s to 1 s makes it
        // the idlest although it is first neither in the list nor in its batch.
        o[5].last_progress = Clock::time_point(std::chrono::seconds(1));
      },
      "10.0.0.2", true, 12);
  add(
      "full: the busiest address is the one that holds most",
      [](auto& o) {
        open_from(o, "10.0.0.3", 4, 1, 0);
        open_from(o, "10.0.0.4", 2, 11, 100);
        open_from(o, "10.0.0.5", 2, 21, 100);
      },
      "10.0.0.2", true, 1);
  add(
      "full and even: an address holding one less than the busiest is refused",
      [](auto& o) {
        open_from(o, "10.0.0.3", 2, 1);
        open_from(o, "10.0.0.4", 2, 11);
        open_from(o, "10.0.0.5", 2, 21);
        open_from(o, "10.0.0.2", 1, 31);
        open_from(o, "10.0.0.6", 1, 41);
      },
      "10.0.0.2", false, std::nullopt);
  add(
      "full: a connection being answered is never shed",
      [](auto& o) {
        // These four are idle longest, at 0 to 3 s, but not sheddable, so the choice falls on id
        // 11 at 50 s.
        open_from(o, "10.0.0.3", 4, 1, 0, false);
        open_from(o, "10.0.0.4", 4, 11, 50);
      },
      "10.0.0.2", true, 11);
  add(
      "full of answered requests: refused",
      [](auto& o) {
        open_from(o, "10.0.0.3", 4, 1, 0, false);
        open_from(o, "10.0.0.4", 4, 11, 0, false);
      },
      "10.0.0.2", false, std::nullopt);
  return cases;
}

TEST(SlotPolicy, Table) {
  // Two addresses at their cap of 4 fill the total of 8, which is how several cases reach a full
  // service.
  const SlotLimits limits{.total = 8, .per_address = 4};
  for (const SlotCase& c : slot_cases()) {
    const Admission admission = admit_connection(c.open, c.newcomer, limits);
    EXPECT_EQ(admission.admitted, c.admitted) << c.name;
    EXPECT_EQ(admission.shed, c.shed) << c.name;
  }
}

TEST(SlotPolicy, MappedAddressesCompareAsIpv4) {
  EXPECT_EQ(plain_address("::ffff:192.168.1.7"), "192.168.1.7");
  EXPECT_EQ(plain_address("::FFFF:10.0.0.1"), "10.0.0.1");
  EXPECT_EQ(plain_address("192.168.1.7"), "192.168.1.7");
  // The prefix alone is not enough: what follows it here is no dotted IPv4 address, so the text
  // comes back unchanged.
  EXPECT_EQ(plain_address("::ffff:abcd"), "::ffff:abcd");
  EXPECT_EQ(plain_address("fe80::1"), "fe80::1");
}

}  // namespace
}  // namespace ombrelin::transport
