// SPDX-License-Identifier: MIT
#include "os/system_facts.h"

#include <limits.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace ombrelin::os {
namespace {

// DMI attributes are a line each; anything longer is not one.
constexpr std::size_t kMaxAttributeBytes = 4096;

std::optional<std::string> read_small_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // Reaching the end of the file before 4096 bytes sets the stream's eof and fail bits but not
  // bad, so a short read counts as success. The count of bytes read then cuts off the unused
  // zeros.
  std::string text(kMaxAttributeBytes, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return std::nullopt;
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

}  // namespace

std::optional<std::string> host_name() {
  // The last byte is withheld from the call and stays zero, so the text ends inside the array even
  // if the name fills the rest.
  std::array<char, HOST_NAME_MAX + 1> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0) return std::nullopt;
  return std::string(name.data());
}

std::optional<std::string> host_name_from_environment() {
  // A variable that is set but empty gives an empty string, not none.
  const char* value = std::getenv("HOSTNAME");
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> dmi_product_name(const std::filesystem::path& dmi) {
  return read_small_file(dmi / "product_name");
}

std::optional<std::string> dmi_chassis_type(const std::filesystem::path& dmi) {
  return read_small_file(dmi / "chassis_type");
}

}  // namespace ombrelin::os
