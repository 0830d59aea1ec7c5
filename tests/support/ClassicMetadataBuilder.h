#pragma once

#include "foundation/model/VXIMetadataClassicalWriter.h"

namespace vxtest {

// The tests build classic metadata blocks, well formed or not, with the
// library's block writer.
using ClassicMetadataBuilder = Vantrel::VXIMetadataClassicalWriter;

}  // namespace vxtest
