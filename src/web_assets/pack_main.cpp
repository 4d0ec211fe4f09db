// SPDX-License-Identifier: MIT
// Build tool: packs the built pages into the blob that is linked into the program.
//   ombrelin_pack_assets <folder> <output file>
#include <fstream>
#include <iostream>

#include "web_assets/pack_writer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: ombrelin_pack_assets <folder> <output file>\n";
    return 2;
  }
  auto pack = ombrelin::web_assets::pack_folder(argv[1]);
  if (!pack) {
    std::cerr << "ombrelin_pack_assets: " << pack.error() << "\n";
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(pack->data(), static_cast<std::streamsize>(pack->size()));
  out.close();
  if (!out) {
    std::cerr << "ombrelin_pack_assets: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
