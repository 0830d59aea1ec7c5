#pragma once

#include <string>

#include "sources/jpeg2000/Jpeg2000ReaderSource.h"

namespace Vantrel {

// Why the open refused a JPEG 2000 codestream: what the reader does not
// read (components that differ, High-Throughput code-blocks) in the words
// of the open, or which limit refused it (50907), with the figures it was
// judged by, and what an encoder can change to stay within
// it, in words for a person ("tile 0 has 1,048,576 code-blocks, more than
// the ...; an encoder makes fewer with larger code-blocks ..."); empty when
// the open named neither. vx-scene and vx-host tell a refusal so.
std::string describeRefusal(const J2KOpenFigures& figures);

// A count with its thousands apart, as the documents write them.
std::string groupedCount(uint64_t n);

}  // namespace Vantrel
