#pragma once

#include <csignal>

namespace Vantrel::tools {

// Called first in main by the programs that write files. Past a file-size
// limit (RLIMIT_FSIZE) the kernel sends SIGXFSZ, whose default ends the
// process in the middle of a write: a temporary file stays behind and
// nothing says what failed. Ignored, the signal leaves the write failing
// with EFBIG as on a full disk, which the writers report and clean up
// after. Library code never calls this: the disposition belongs to the
// program, and a plug-in module must leave its host's alone. Programs
// started from here inherit the ignored signal through exec; one that
// starts other programs resets it in the child. False when it cannot be
// set.
inline bool ignoreFileSizeSignal() { return std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR; }

}  // namespace Vantrel::tools
