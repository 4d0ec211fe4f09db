// SPDX-License-Identifier: MIT
#include <string>
#include <vector>

#include "app/startup.h"
#include "os/memory.h"

int main(int argc, char** argv) {
  ombrelin::os::reuse_large_blocks();  // before the program starts threads of its own
  ombrelin::app::run(std::vector<std::string>(argv, argv + argc));
}
