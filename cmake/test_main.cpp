// Main of every test binary: each run works in a fresh scratch directory of its own, so tests
// that write files never meet another test process running in parallel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  std::string tmpl = (std::filesystem::temp_directory_path() / "kivo-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 2;
  std::filesystem::path home = std::filesystem::current_path();
  std::filesystem::current_path(tmpl);
  int rc = RUN_ALL_TESTS();
  std::filesystem::current_path(home);
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  return rc;
}
