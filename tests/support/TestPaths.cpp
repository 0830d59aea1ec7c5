#include "tests/support/TestPaths.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace vxtest {

std::string sourceDir() {
  const char* dir = std::getenv("VX_SOURCE_DIR");
  return dir ? dir : std::filesystem::current_path().string();
}

std::string scratchDir() {
  static const std::string dir = [] {
    const char* bin = std::getenv("VX_BINARY_DIR");
    std::filesystem::path base = bin ? bin : std::filesystem::temp_directory_path().string();
    std::filesystem::path p = base / "scratch" / std::to_string(::getpid());
    std::filesystem::create_directories(p);
    return p.string();
  }();
  return dir;
}

int runCommand(const std::string& command, std::string* out) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) {
    if (out) out->append(buf, n);
  }
  int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool haveProgram(const std::string& name) {
  return runCommand("command -v " + name + " >/dev/null 2>&1") == 0;
}

std::vector<uint8_t> readFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace vxtest
