#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/base/VXIOStreamInf.h"
#include "foundation/base/VXStatus.h"

namespace Vantrel {

// A stream the reader makes to hand the decoder bytes it has arranged
// (a completion, a window of tiles): always open, read-only, at a
// position; subclasses read and seek.
class J2KReadOnlyStream : public VXIOStreamInf {
 public:
  bool atEnd() override { return m_atEnd; }
  bool isOpen() override { return true; }
  VXStatus open() override { return VX_OK; }
  VXStatus close() override { return VX_OK; }
  uint32_t write(const void*, uint32_t) override { return 0; }
  int64_t tell() override { return int64_t(m_pos); }
  int lastError() override { return m_error; }

 protected:
  uint64_t m_pos = 0;
  bool m_atEnd = false;
  int m_error = 0;
};

// Reads of a stream's bytes at offsets, mostly forward and a few bytes at a
// time (a walk of markers, the pieces of small tile-parts), served from a
// window of the stream read in one piece: the stream costs a seek and a
// read for every kWindow bytes, not for each marker or piece. The window
// starts at kFirstWindow where a read jumps past it, and doubles up to
// kWindow while reads go on where it ended: a walk that steps over long
// segments (packet lengths, packed headers of padding) reads their
// markers, not their bodies.
class J2KReadAhead {
 public:
  static constexpr size_t kWindow = size_t{64} << 10, kFirstWindow = size_t{4} << 10;

  // [begin, begin + size) of stream (borrowed).
  J2KReadAhead(VXIOStreamInf* stream, uint64_t begin, uint64_t size)
      : m_stream(stream), m_begin(begin), m_size(size) {}
  // n bytes at offset at of the range; false when they cannot be had.
  bool read(uint64_t at, uint8_t* out, size_t n);

 private:
  // Up to n bytes at offset at; the count had.
  size_t readAt(uint64_t at, uint8_t* out, size_t n);

  VXIOStreamInf* m_stream;
  uint64_t m_begin, m_size;
  std::vector<uint8_t> m_window;
  uint64_t m_windowAt = 0;
  size_t m_next = kFirstWindow;
};

// Suspends and resumes the stream of a source so that an image not being
// read holds no open file. This base does nothing (JPIP sources).
class Jpeg2000CompressedSourceControlBase {
 public:
  virtual ~Jpeg2000CompressedSourceControlBase() = default;
  virtual int64_t getSize() { return 0; }
  virtual VXStatus resume() { return VX_OK; }
  virtual VXStatus suspend() { return VX_OK; }
  virtual bool isDisabled() { return true; }
};

class Jpeg2000CompressedSourceControl : public Jpeg2000CompressedSourceControlBase {
 public:
  Jpeg2000CompressedSourceControl(VXIOStreamInf* stream, bool disabled)
      : m_stream(stream), m_disabled(disabled) {}

  // Measured once (resuming and suspending around it); -1 when it cannot be.
  int64_t getSize() override;
  // Opens the stream when closed and returns to the saved position.
  VXStatus resume() override;
  // Saves the position and closes the stream (nothing when disabled).
  VXStatus suspend() override;
  bool isDisabled() override { return m_disabled; }

 private:
  int64_t m_savedPosition = 0;
  int64_t m_size = -1;
  VXIOStreamInf* m_stream;
  bool m_disabled;
};

// Runs resume at construction and suspend at the end of a scope; the
// suspend status can be taken explicitly, else it is dropped with the scope.
class J2KResumeScope {
 public:
  explicit J2KResumeScope(Jpeg2000CompressedSourceControlBase* control)
      : m_control(control), m_status(control != nullptr ? control->resume() : VX_OK) {}
  ~J2KResumeScope() {
    // An early return has a failure of its own to report.
    if (m_control != nullptr) (void)m_control->suspend();
  }
  J2KResumeScope(const J2KResumeScope&) = delete;
  J2KResumeScope& operator=(const J2KResumeScope&) = delete;
  VXStatus resumeStatus() const { return m_status; }
  VXStatus suspend() {
    Jpeg2000CompressedSourceControlBase* c = m_control;
    m_control = nullptr;
    return c != nullptr ? c->suspend() : VX_OK;
  }

 private:
  Jpeg2000CompressedSourceControlBase* m_control;
  VXStatus m_status;
};

// Writes boxes to a stream (borrowed).
class J2KCompressedTarget {
 public:
  explicit J2KCompressedTarget(VXIOStreamInf* stream) : m_stream(stream) {}
  bool write(const void* data, size_t count);
  bool close() { return true; }

 private:
  VXIOStreamInf* m_stream;
};

// The message sink of one codec. The decoder delivers each message whole,
// on the thread that runs the codec call, inside the library's C frames:
// nothing is thrown there; an error is recorded and the caller turns it
// into 50905 once the call has returned.
class J2KErrorHandler {
 public:
  enum Mode { kSilent = 0, kPrint = 1, kRaise = 2 };
  explicit J2KErrorHandler(int mode = kSilent) : m_mode(mode) {}

  // One message: printed to standard error (kPrint), recorded (kRaise) or
  // dropped.
  void message(const char* text);

  bool raised() const { return m_raised; }
  // The status the caller returns: 50905 after a raised error, else 0.
  VXStatus takeStatus() {
    const bool r = m_raised;
    m_raised = false;
    return r ? VX_ERR_J2K_FATAL : VX_OK;
  }
  int mode() const { return m_mode; }
  // Whether a message told of memory the decoder could not have (its
  // allocation failures say so): a failure for want of memory, which may
  // pass, not one of the data.
  bool lackedMemory() const { return m_lackedMemory; }
  // The first message recorded (kRaise), without its newline: where the
  // reader's own rules found nothing, the decoder's words are the only
  // cause known, and a refusal quotes them. Empty when none came.
  const std::string& firstMessage() const { return m_first; }

  // C entry for the decoder's message callbacks; user is a J2KErrorHandler.
  static void callback(const char* message, void* user);

 private:
  int m_mode;
  bool m_raised = false;
  bool m_lackedMemory = false;
  std::string m_first;
};

}  // namespace Vantrel
