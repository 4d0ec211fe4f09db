// SPDX-License-Identifier: MIT
// Runs every unit test with a private HOME, so nothing a test does (the user secret key, data
// folders) ever touches the real user's files.
#include <gtest/gtest.h>

#include <cstdlib>

#include "unit/support/temp_dir.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const ombrelin::testing::TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  ::unsetenv("XDG_DOCUMENTS_DIR");
  ::unsetenv("USERPROFILE");
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_DESKTOP_DIR");
  return RUN_ALL_TESTS();
}
