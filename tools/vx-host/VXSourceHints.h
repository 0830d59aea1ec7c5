#pragma once

// What vx-host adds, in words a person can act on, when the plug-in did not
// open a local file: the status its About box shows names the failure, not
// the file's part in it. The file is looked at as the tools read it: its
// first bytes, and for a JPEG 2000 file refused by the reader's limits, the
// figures its open is judged by.

#include <string>
#include <vector>

#include "foundation/base/VXStatus.h"

namespace Vantrel::tools {

// The lines (each without "vx-host: " and the line end) that say what the
// local file at path is, for a plug-in that failed to open it with status
// and was given typeParam as its type= ("" for none): a file whose bytes
// are a JPEG 2000 or a wavelet file while its type= or its name says
// another kind (the type= to give), a file named as one of them whose
// bytes are not, and the limit that refused a JPEG 2000 file with what an
// encoder can change.
std::vector<std::string> localFileHints(const std::string& path, const std::string& typeParam,
                                        VXStatus status);

}  // namespace Vantrel::tools
