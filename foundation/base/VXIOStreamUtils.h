#pragma once

#include <cstdint>

#include "foundation/base/VXFilePath.h"
#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/base/VXIOFileStream.h"
#include "foundation/base/VXIOStreamInf.h"

namespace Vantrel {

// Size of the one block through which the copy helpers move data.
inline constexpr uint32_t VX_STREAM_COPY_BLOCK = 65536;

// A file stream initialised and opened, or null (nothing is left behind;
// errno is the failed open's).
VXIOFileStream* openFileStream(const VXFilePath& path, const char* mode);
// An open memory stream with 4096 bytes and growth factor 1.6, or null.
VXIODynamicMemStream* newMemoryStream();
// A clone of the stream positioned where the stream is; a closed stream
// gives its plain (closed) clone. Null on any failure.
VXIOStreamInf* cloneAtPosition(VXIOStreamInf* stream);
// Whether the file under the stream (a file stream, or the file stream a
// chain of sub-streams reads) is still the one it first opened, without
// opening it (VXIOFileStream::checkUnchanged; the file held open by the
// stream or a clone, else the one at the path): 145014 when not, 145015
// when the path names no file, else 0, also for every stream that reads no
// file. What a read asks once its bytes are read, before it delivers its
// samples, and a store outside a read (the container's object database)
// before it repeats a failure it kept from the bytes it read: the failure
// belongs to them.
VXStatus checkFileUnchanged(VXIOStreamInf* stream);
// The same, and whether an open would reach that file
// (VXIOFileStream::checkStillAtPath): what a failed read asks before it
// reports its failure, which may be that of an open that met another file
// or none.
VXStatus checkFileStillAtPath(VXIOStreamInf* stream);
// Closes and deletes the stream and nulls the pointer; the close result.
VXStatus closeAndDelete(VXIOStreamInf*& stream);
// Copies the source from its position to its end into the target.
// 1 when the target takes fewer bytes than were read; when the source
// fails before its end, its lastError (1 when it names none).
VXStatus copyStream(VXIOStreamInf* target, VXIOStreamInf* source);
// Copies exactly count bytes from the current positions. A source that
// ends before count bytes is a failure (1); a source read that fails gives
// the source's lastError (1 when it names none). A target that takes part
// of a block with lastError 11 or 4 (temporarily unavailable, interrupted)
// is retried a bounded number of times.
VXStatus copyStreamBytes(VXIOStreamInf* target, VXIOStreamInf* source, uint64_t count);
// The size of the stream, leaving its position where it was; -1 on failure.
int64_t streamSize(VXIOStreamInf* stream);

}  // namespace Vantrel
