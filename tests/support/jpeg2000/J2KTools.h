#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vxtest {

// Test images written for the OpenJPEG and GDAL command-line tools, and
// their decodes read back, so that the reader is checked against an
// independent decoder.
namespace j2ktools {

bool available();  // opj_compress and opj_decompress on the PATH

using SampleFn = std::function<int32_t(int component, int x, int y)>;
// A deterministic pattern with edges and gradients, within the precision.
int32_t pattern(int component, int x, int y, int precision, bool isSigned);

// Planar samples, big-endian when wider than 8 bits (opj_compress -F).
bool writeRaw(const std::string& path, int width, int height, int components, int precision, bool isSigned,
              const SampleFn& sample);

// Runs opj_compress (or tool, which takes the same -i, -o and -F) -i input
// -o output with the extra arguments.
bool compress(const std::string& input, const std::string& output, const std::string& arguments,
              const std::string& tool = "opj_compress");

// opj_decompress of file at reduce r over the full-resolution area, in
// planar samples of 1 or 2 bytes (little-endian): the .raw output.
bool decompressRaw(const std::string& file, int reduce, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
                   std::vector<uint8_t>& out, const std::string& tool = "opj_decompress");

std::vector<uint8_t> readFile(const std::string& path);
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace j2ktools
}  // namespace vxtest
