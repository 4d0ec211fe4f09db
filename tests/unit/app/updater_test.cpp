// SPDX-License-Identifier: MIT
#include "app/updater.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "unit/support/signing_key.h"

namespace ombrelin::app {
namespace {

// Drives Updater through check, download and install with no network and no real installation.
// FakeService answers in place of the web and notes the addresses asked, download events land in
// `events`, and the install callback puts the package into `installed`. The steps build on one
// another: download needs an offer found by check, and install needs a downloaded package. The
// signature is judged at install, so a package with a bad one still passes the first two steps.
constexpr std::string_view kEndpoint =
    "https://updates.example/v1/{{current_version}}/app?platform={{target}}";
constexpr std::string_view kPackageUrl = "https://updates.example/ombrelin_1.1.0_amd64.deb";

// An update service held in memory: what each address answers, and what was asked.
struct FakeService {
  // std::less<> lets find take a string_view directly, without building a string for the lookup.
  std::map<std::string, std::string, std::less<>> answers;
  std::vector<std::string> asked;

  UpdateFetch fetch() {
    // The function keeps a pointer to this service, which must outlive any Updater holding it.
    // Answers are looked up at the time of the request, so a test may change them after the
    // updater is built.
    return [this](std::string_view url, std::size_t max_bytes,
                  const std::function<void(std::size_t)>& on_bytes) -> Result<std::string> {
      // Noted before the lookup, so an address that ends in 404 is listed too.
      asked.emplace_back(url);
      const auto found = answers.find(url);
      if (found == answers.end()) return fail("404");
      if (found->second.size() > max_bytes) return fail("too large");
      // Two pieces, as a download reports its progress.
      if (on_bytes) {
        // The argument is the total received so far, not the size of the piece: 500 and then 1000
        // for the 1000-byte package. Updater has to report the differences, hence two events with
        // a chunkLength of 500.
        on_bytes(found->second.size() / 2);
        on_bytes(found->second.size());
      }
      return found->second;
    };
  }
};

class UpdaterTest : public ::testing::Test {
 protected:
  // The service offers version 1.1.0, its package signed by `signer`.
  void offer(const testing::SigningKey& signer) {
    service.answers[std::string(kPackageUrl)] = package;
    // This is kEndpoint with 1.0.0 and the target filled in. The target's ampersand stays as it
    // is; an updater that escaped it would ask for another address and get 404.
    service.answers["https://updates.example/v1/1.0.0/app?platform=linux-qelvo&lang=en"] =
        to_json_text(Json{{"version", "1.1.0"},
                          {"notes", "faster"},
                          {"url", kPackageUrl},
                          {"signature", signer.sign(as_bytes(package))}});
  }

  // The running version is fixed at 1.0.0, which fills the address and decides whether an offer is
  // newer. The install callback copies the bytes, so `installed` does not depend on the updater's
  // buffer.
  Updater updater_with(std::string_view endpoint, std::string_view public_key) {
    return Updater(UpdaterConfig{endpoint, public_key}, "1.0.0", service.fetch(),
                   [this](ByteView bytes) -> Status {
                     installed.emplace_back(as_text(bytes));
                     return {};
                   });
  }

  testing::SigningKey maker;
  std::string package = std::string(1000, 'p');
  FakeService service;
  std::vector<std::string> installed;
  // Grows over all downloads of a test, so it can be compared as a whole only where there is a
  // single one.
  std::vector<Json> events;
  const shell::UpdateService::DownloadEvent record = [this](const Json& event) { events.push_back(event); };
};

TEST_F(UpdaterTest, WithoutAnAddressNothingIsAskedAndThereIsNothingToUpdate) {
  // With an offer in place, the null answer below is due to the empty address and not to a service
  // that has nothing to give.
  offer(maker);
  const std::string key = maker.public_base64();
  Updater updater = updater_with("", key);
  const auto found = updater.check("linux-qelvo&lang=en");
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(found->is_null());
  EXPECT_TRUE(service.asked.empty());
  EXPECT_EQ(updater.download(record).error(), "No update available to download.");
  EXPECT_EQ(updater.install().error(), "No update available to install.");
  EXPECT_TRUE(installed.empty());
}

TEST_F(UpdaterTest, ASignedUpdateIsFoundDownloadedWithProgressAndInstalled) {
  offer(maker);
  const std::string key = maker.public_base64();
  Updater updater = updater_with(kEndpoint, key);
  EXPECT_EQ(updater.install().error(), "No update available to install.");
  const auto found = updater.check("linux-qelvo&lang=en");
  ASSERT_TRUE(found) << found.error();
  // The caller is given the version and the notes only; the package address and the signature are
  // not part of the answer.
  EXPECT_EQ(*found, (Json{{"version", "1.1.0"}, {"notes", "faster"}}));
  // Finding an update is not enough: until the package is downloaded, install refuses with the
  // same text as before the check.
  EXPECT_EQ(updater.install().error(), "No update available to install.");
  ASSERT_TRUE(updater.download(record));
  EXPECT_EQ(events, (std::vector<Json>{Json{{"event", "Started"}},
                                       Json{{"event", "Progress"}, {"chunkLength", 500}},
                                       Json{{"event", "Progress"}, {"chunkLength", 500}},
                                       Json{{"event", "Finished"}}}));
  ASSERT_TRUE(updater.install());
  EXPECT_EQ(installed, std::vector<std::string>{package});
}

TEST_F(UpdaterTest, APackageThatDoesNotVerifyIsNeverInstalled) {
  const testing::SigningKey stranger;
  const struct {
    const char* why;
    const testing::SigningKey& signer;
    std::string built_in_key;
  } cases[] = {
      {"signed by another key", stranger, maker.public_base64()},
      {"no key built in", maker, ""},
  };
  // Without a built-in key no signature can be verified, and install must then refuse instead of
  // letting the package through unchecked.
  for (const auto& c : cases) {
    offer(c.signer);
    Updater updater = updater_with(kEndpoint, c.built_in_key);
    ASSERT_TRUE(updater.check("linux-qelvo&lang=en")) << c.why;
    ASSERT_TRUE(updater.download(record)) << c.why;
    EXPECT_FALSE(updater.install()) << c.why;
  }
  // A package altered after it was signed.
  offer(maker);
  // Flips the lowest bit of the last byte in the served copy, turning 'p' (0x70) into 'q' (0x71).
  // Length and signature stay the same, so nothing but verifying the content can notice it.
  service.answers[std::string(kPackageUrl)].back() ^= 1;
  Updater updater = updater_with(kEndpoint, maker.public_base64());
  ASSERT_TRUE(updater.check("linux-qelvo&lang=en"));
  ASSERT_TRUE(updater.download(record));
  EXPECT_FALSE(updater.install());
  EXPECT_TRUE(installed.empty());
}

TEST_F(UpdaterTest, AnswersOfTheServiceThatOfferNoUpdate) {
  const std::string address = "https://updates.example/v1/1.0.0/app?platform=linux-qelvo&lang=en";
  // `error` separates a failed check from a successful one without an update. An empty body or the
  // running version gives null, while an offer that is malformed or incomplete is an error.
  const struct {
    const char* why;
    std::string answer;
    bool error;
  } cases[] = {
      {"nothing newer (empty body)", "", false},
      {"the running version", R"({"version":"1.0.0","url":"https://u/p","signature":"s"})", false},
      {"not JSON", "<html>", true},
      {"no package address", R"({"version":"1.1.0","signature":"s"})", true},
      {"a package address that is not on the web", R"({"version":"1.1.0","url":"file:///etc/passwd","signature":"s"})", true},
      {"no signature", R"({"version":"1.1.0","url":"https://u/p"})", true},
  };
  for (const auto& c : cases) {
    service.answers[address] = c.answer;
    Updater updater = updater_with(kEndpoint, maker.public_base64());
    const auto found = updater.check("linux-qelvo&lang=en");
    EXPECT_EQ(!found, c.error) << c.why;
    if (found) {
      EXPECT_TRUE(found->is_null()) << c.why;
    }
    // Neither outcome may leave an offer behind, so download has nothing to fetch after a null
    // answer or after an error.
    EXPECT_FALSE(updater.download(record)) << c.why;
  }
  // Every address now gives 404. That must be an error and not null, so that a caller can tell an
  // unreachable service from an up-to-date program.
  service.answers.clear();
  Updater unreachable = updater_with(kEndpoint, maker.public_base64());
  EXPECT_FALSE(unreachable.check("linux-qelvo&lang=en"));
}

TEST(UpdateAddress, FillsTheVersionAndTheTargetAsTheyAre) {
  // The target is itself a piece of the query: its ampersand starts a second parameter, which
  // escaping would destroy.
  EXPECT_EQ(update_address(kEndpoint, "1.0.0", "linux-qelvo&lang=zh-Hans"),
            "https://updates.example/v1/1.0.0/app?platform=linux-qelvo&lang=zh-Hans");
  EXPECT_EQ(update_address("https://u/plain", "1.0.0", "t"), "https://u/plain");
}

}  // namespace
}  // namespace ombrelin::app
