#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/base/VXIODynamicMemStream.h"

namespace vxtest {

// An open memory stream holding the bytes, positioned at 0.
std::unique_ptr<Vantrel::VXIODynamicMemStream> memStreamFromBytes(const std::vector<uint8_t>& bytes);
// An open, empty memory stream.
std::unique_ptr<Vantrel::VXIODynamicMemStream> emptyMemStream();
// Every byte the memory stream holds.
std::vector<uint8_t> bytesOf(const Vantrel::VXIODynamicMemStream& stream);

}  // namespace vxtest
