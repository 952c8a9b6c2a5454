// Test support shared by the tests that run the programs and compare their output with
// expected files: reading and writing whole files, and the switch that regenerates the
// expected files (KIVO_UPDATE_GOLDEN=1) when a change of output is deliberate.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kernel::testutil {

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void spit(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

inline bool updating() {
  const char* u = std::getenv("KIVO_UPDATE_GOLDEN");
  return u && std::string(u) == "1";
}

}  // namespace kernel::testutil
