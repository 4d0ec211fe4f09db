// SPDX-License-Identifier: MIT
#include "os/staging_file.h"

#include <gtest/gtest.h>

#include <string>

#include "unit/support/file_bytes.h"
#include "unit/support/temp_dir.h"

namespace ombrelin::os {
namespace {

// Large writes go to the kernel in pieces; each piece must land where its bytes belong.
TEST(StagingFile, AWriteOfManyMegabytesLandsWholeAtItsOffset) {
  const testing::TempDir root;
  const auto path = root.path() / "staged";
  auto file = open_positioned_file(path);
  ASSERT_TRUE(file) << file.error();
  constexpr std::uint64_t kOffset = 3 * 1024 * 1024 + 5;
  std::string bytes(5 * 1024 * 1024 + 77, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
  ASSERT_TRUE(preallocate(*file, kOffset + bytes.size() + 9));
  ASSERT_TRUE(write_at(*file, bytes, kOffset));
  const std::string stored = testing::file_bytes(path);
  ASSERT_EQ(stored.size(), kOffset + bytes.size() + 9);
  EXPECT_EQ(stored.substr(0, kOffset), std::string(kOffset, '\0'));
  EXPECT_TRUE(stored.substr(kOffset, bytes.size()) == bytes);
  EXPECT_EQ(stored.substr(kOffset + bytes.size()), std::string(9, '\0'));
}

}  // namespace
}  // namespace ombrelin::os
