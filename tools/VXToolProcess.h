#pragma once

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/VXPlatformReplacement.h"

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

// The handler that cleanUpOnSignals installs. It runs the clean-up on the
// main thread, which writes the files: a signal that lands on a worker is
// sent on to it, so that no file is begun while the temporary ones are
// removed. Then the signal's own default ends the process, which its
// parent sees as ended by that signal (a shell's 130 for SIGINT).
inline void endOnSignal(int signal) {
  const pid_t process = ::getpid();
  if (::syscall(SYS_gettid) != process) {
    const int saved = errno;
    (void)::syscall(SYS_tgkill, process, process, signal);  // the main thread ends the process
    errno = saved;
    return;
  }
  platformRemoveUnfinishedReplacements();
  (void)std::signal(signal, SIG_DFL);  // the default cannot be refused for these signals
  (void)std::raise(signal);            // delivered as the handler returns: the process ends
}

// Called first in main by the programs that write files (vx-scene,
// vx-encode). An interrupt (SIGINT, Ctrl-C), SIGTERM or SIGHUP in the
// middle of a write would otherwise leave its temporary file beside the
// output: the handler removes every one under way
// (platformRemoveUnfinishedReplacements), the outputs stay as they were,
// and the signal then ends the process as it would have. A signal the
// program was started with ignored (nohup) stays ignored. Library code
// never calls this: the disposition belongs to the program. False when a
// handler cannot be set.
inline bool cleanUpOnSignals() {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction now {};
    if (::sigaction(signal, nullptr, &now) != 0) return false;
    if (now.sa_handler == SIG_IGN) continue;
    struct sigaction act {};
    act.sa_handler = endOnSignal;
    sigemptyset(&act.sa_mask);
    // The others wait while one cleans up.
    for (int other : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&act.sa_mask, other);
    if (::sigaction(signal, &act, nullptr) != 0) return false;
  }
  return true;
}

// Called first in main by the programs that decode large images (vx-scene,
// and vx-host for the plug-in it loads), before any other thread starts.
// glibc gives what a program frees back to the system as soon as it can: a
// block past its mapping threshold (which slides up to 32 MiB) is a mapping
// of its own, unmapped when freed, and the heap's free top is trimmed past
// a threshold. A JPEG 2000 view decodes piece after piece of about the same
// size (the bands of a tile, each setting its code-blocks up again; a
// filter's rows at a low magnification, a read each), and each would fault
// its pages in afresh: the 12000 x 12000 gray picture in 16 x 16
// code-blocks at 1 takes twice as long. So every block comes from the heap
// and its free top stays with the process, and every thread allocates from
// that one heap: glibc otherwise gives each thread that allocates a pool of
// its own, and each pool would keep what its thread's largest decode freed
// (three decoding threads held 190 MB more at the peak of a view). What the
// decodes freed goes back to the system once no read has come for a
// second (the JPEG 2000 reader's malloc_trim, which sets nothing), so that
// between views the process holds what the reader keeps and the viewer's
// caches. Library code never calls this: the allocator belongs to the
// program, and a plug-in module must leave its host's alone. False when a
// setting was refused: the program then runs on glibc's own, slower but no
// worse.
inline bool keepFreedMemory() {
#ifdef __GLIBC__
  return mallopt(M_ARENA_MAX, 1) == 1 && mallopt(M_MMAP_MAX, 0) == 1 &&
         mallopt(M_TRIM_THRESHOLD, INT_MAX) == 1;
#else
  return true;
#endif
}

// Whether --help or -h stands anywhere on the command line: the usage and
// its explanation are then printed on standard output, and the program
// exits 0 whatever else the line holds.
inline bool printHelpIfAsked(int argc, char** argv, const char* usage, const char* help) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(usage, stdout);
      std::fputs(help, stdout);
      return true;
    }
  }
  return false;
}

}  // namespace Vantrel::tools
