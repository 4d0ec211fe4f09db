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

// Direct writes take the whole blocks from a block offset; whatever they leave is written
// buffered, and the file ends up with every byte in place either way.
TEST(StagingFile, DirectWritesTakeWholeBlocksAndLeaveTheRestToBufferedOnes) {
  const testing::TempDir root;
  const auto path = root.path() / "staged";
  auto file = open_positioned_file(path);
  ASSERT_TRUE(file) << file.error();
  ASSERT_TRUE(preallocate(*file, 64 * 1024));
  const FileDescriptor direct = open_direct_writer(path);
  const bool supported = static_cast<bool>(direct);
  struct Case {
    std::uint64_t offset;
    std::size_t length;
    std::size_t direct;  // bytes a file system that takes direct writes takes so
  };
  std::string expected(64 * 1024, '\0');
  for (const Case& c : {Case{0, 3 * 4096 + 100, 3 * 4096}, Case{4 * 4096 + 7, 9000, 0},
                        Case{8 * 4096, 2 * 4096, 2 * 4096}, Case{12 * 4096, 4095, 0}}) {
    std::string bytes(c.length, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i + c.offset) % 253);
    const auto went = write_direct_at(direct, bytes, c.offset);
    ASSERT_TRUE(went) << went.error();
    EXPECT_EQ(went->bytes, supported ? c.direct : 0) << "at " << c.offset;
    EXPECT_FALSE(went->refused);
    ASSERT_TRUE(write_at(*file, std::string_view(bytes).substr(went->bytes), c.offset + went->bytes));
    expected.replace(c.offset, bytes.size(), bytes);
  }
  EXPECT_TRUE(testing::file_bytes(path) == expected);
}

}  // namespace
}  // namespace ombrelin::os
