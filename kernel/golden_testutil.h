// Test support shared by the tests that run the programs and compare their output with
// expected files: reading and writing whole files, and the switch that regenerates the
// expected files (KIVO_UPDATE_GOLDEN=1) when a change of output is deliberate.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// The numeric columns of a text file of spectra (a .spc or WRITE file): column c holds the
// c-th number of every line.
inline std::vector<std::vector<double>> read_columns(const std::filesystem::path& p) {
  std::vector<std::vector<double>> cols;
  std::ifstream in(p);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    double v;
    for (std::size_t c = 0; s >> v; ++c) {
      if (cols.size() <= c) cols.emplace_back();
      cols[c].push_back(v);
    }
  }
  return cols;
}

inline bool updating() {
  const char* u = std::getenv("KIVO_UPDATE_GOLDEN");
  return u && std::string(u) == "1";
}

}  // namespace kernel::testutil
