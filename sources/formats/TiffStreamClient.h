#pragma once

#include <tiffio.h>

#include <cstdarg>
#include <cstdint>

#include "foundation/base/VXStatus.h"

namespace Vantrel {

class VXIOStreamInf;

// The libtiff client procedures over a VXIOStreamInf, shared by the TIFF
// writer and the TIFF reader, with error reporting kept per handle: each
// handle's errors set the pending status of its own client, so a writer and
// readers on other threads never see each other's failures.
class TiffStreamClient {
 public:
  // errorStatus: what a libtiff error becomes (50411 writer, 7349 reader).
  // readOnly: the write procedure writes nothing and returns 0.
  // closesStream: libtiff's close closes the stream (false for a stream
  // that belongs to someone else).
  TiffStreamClient(VXIOStreamInf* stream, VXStatus errorStatus, bool readOnly, bool closesStream = true)
      : m_stream(stream), m_errorStatus(errorStatus), m_readOnly(readOnly), m_closesStream(closesStream) {}

  // libgeotiff's tag registration (once per process), then libtiff's client
  // open over the stream with this client's handlers and a cap on any one
  // allocation libtiff makes for this handle. Null on failure (the pending
  // status then says why, when libtiff said anything).
  TIFF* open(const char* name, const char* mode, uint64_t maxSingleAlloc);

  // The pending status (0 when libtiff reported nothing), cleared.
  VXStatus takePending() {
    const VXStatus s = m_pending;
    m_pending = VX_OK;
    return s;
  }
  bool hasPending() const { return m_pending != VX_OK; }
  // Whether a decoder warned, since the last call, that it made up samples
  // for damaged data and carried on: libjpeg's "Premature end of JPEG file"
  // and the corrupt-data warnings that fill in coefficients, PackBits
  // dropping bytes of a run that overflows its row. libtiff reports such a
  // block as read; the samples are not the file's. Warnings that change no
  // sample (bytes between JPEG markers, an LZW strip without its end code)
  // do not count. Cleared.
  bool takeDamageWarning() {
    const bool d = m_damageWarned;
    m_damageWarned = false;
    return d;
  }
  // The first failure of the close procedure (0 when every close succeeded).
  VXStatus takeCloseStatus() {
    const VXStatus s = m_closeStatus;
    m_closeStatus = VX_OK;
    return s;
  }
  // Whether a write came up short, a seek or tell failed, or the stream's
  // error state was set when the close procedure closed it: the bytes on
  // the stream are then not the ones libtiff meant, whatever libtiff said.
  bool ioFailed() const { return m_ioFailed; }
  // The stream the procedures move bytes through (borrowed).
  VXIOStreamInf* stream() const { return m_stream; }

 private:
  static int onError(TIFF*, void* self, const char* module, const char* fmt, va_list ap);
  static int onWarning(TIFF*, void* self, const char* module, const char* fmt, va_list ap);
  static tmsize_t readProc(thandle_t self, void* buffer, tmsize_t size);
  static tmsize_t writeProc(thandle_t self, void* buffer, tmsize_t size);
  static toff_t seekProc(thandle_t self, toff_t offset, int whence);
  static int closeProc(thandle_t self);
  static toff_t sizeProc(thandle_t self);
  static int mapProc(thandle_t self, void** base, toff_t* size);
  static void unmapProc(thandle_t self, void* base, toff_t size);

  VXIOStreamInf* m_stream;
  VXStatus m_errorStatus;
  bool m_readOnly;
  bool m_closesStream;
  VXStatus m_pending = VX_OK;
  VXStatus m_closeStatus = VX_OK;
  bool m_ioFailed = false;
  bool m_damageWarned = false;
};

}  // namespace Vantrel
