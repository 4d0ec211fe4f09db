// SPDX-License-Identifier: MIT
#include <string>
#include <vector>

#include "app/startup.h"

int main(int argc, char** argv) {
  ombrelin::app::run(std::vector<std::string>(argv, argv + argc));
}
