#pragma once

namespace Vantrel {

// What large decodes free goes back to the system once no read has come,
// on any thread, for about a second. How much of what a process frees its
// C library keeps for the next allocations is the program's to choose (its
// allocator and that one's settings): nothing here changes a setting of
// the process, as a plug-in lives in a browser's. Reads that follow one
// another (a filter's rows at a low magnification, a viewer's tiles) take
// up again what the last one freed, as far as the allocator kept it; when
// none comes, what is free goes back, on a thread that waits for that and
// then ends. A read on another thread than the one whose decodes freed much
// has it given back at once: each thread that decodes has a pool of its
// own, and each would otherwise keep its largest decode's. Nothing here
// waits on a read's end: a read that is begun and never ended leaves
// nothing behind.
//
// The waiting thread is stopped and joined as the library goes (its module
// unloaded, the process's end); what is due goes back at once from then on.
class J2KIdleGiveBack {
 public:
  static constexpr int kIdleMs = 1000;

  // A read begins on this thread.
  static void readComes();
  // This thread's decodes freed much: it goes back once no read has come
  // for kIdleMs.
  static void freed();
  // Gives what the C library holds free back to the system now (malloc_trim,
  // which sets nothing).
  static void now();

  // A strip of a read under way: nothing goes back while one is, and the
  // wait starts again after it.
  class Busy {
   public:
    Busy();
    ~Busy();
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
  };
};

}  // namespace Vantrel
