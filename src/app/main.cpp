// SPDX-License-Identifier: MIT
#include <string>
#include <vector>

#include "app/startup.h"
#include "platform/memory.h"

int main(int argc, char** argv) {
  ombrelin::platform::reuse_large_blocks();  // before the program starts threads of its own
  ombrelin::app::run(std::vector<std::string>(argv, argv + argc));
}
