#pragma once

// What the benchmark programs take from the environment, and the files they
// keep between runs.

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace vxbench {

// VX_BENCH_DIR: where coded files are kept between runs (default: the
// working directory).
inline std::string dataDir() {
  const char* d = std::getenv("VX_BENCH_DIR");
  return d && *d ? d : ".";
}

// VX_BENCH_SIZE: the side of the test image, 8192 by default and when the
// value is below `least`.
inline int imageSide(int least = 512) {
  const char* s = std::getenv("VX_BENCH_SIZE");
  const int n = s ? std::atoi(s) : 8192;
  return n >= least ? n : 8192;
}

// The size of a file, -1 when there is none.
inline int64_t fileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

// Whether a file made by an earlier run is there (and not empty).
inline bool haveFile(const std::string& path) { return fileSize(path) > 0; }

}  // namespace vxbench
