#pragma once

// Why the plug-in did not open its source, in words a person can act on:
// the specific cause found where the open failed (the file's kind by its
// bytes, the system's reason a file cannot be opened, where a wavelet file
// is cut short), kept beside the status so that no one has to guess it
// back from the status's list of causes.

#include <string>

#include "foundation/base/VXParsedUrl.h"
#include "sources/formats/FileSignature.h"

namespace Vantrel {

// What the plug-in opens, said after a source it does not.
inline constexpr const char* kPluginShows =
    "the plug-in shows wavelet (.rz2, .rz3, .rz4, .orx) and JPEG 2000 (.jp2, .jpx, .jpf, .j2k, .jpc) files "
    "and Orxlet and JPIP streams";

// A local file that cannot be opened, with the system's reason (errno;
// EINVAL from a check that opened something other than a regular file).
std::string cannotOpenWords(const char* path, int systemError);

// A source whose type the plug-in does not know from its type= (mimeType,
// empty for none) or its name: what a local file is by its bytes (and the
// type= to give when it is one the plug-in shows), else what is missing.
std::string unknownTypeWords(const VXParsedUrl& url, const std::string& mimeType);

// A local file opened as `expected` (by its type= or its name) whose bytes
// are of another kind, or of none: what they are. Empty when its bytes are
// of the expected kind, so that the reader's own refusal stands.
std::string wrongKindWords(const char* path, FileSignature expected);

}  // namespace Vantrel
