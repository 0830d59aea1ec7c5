#pragma once

// The kind of a file by its first bytes, as a person is told it when a
// program refuses the file: each format's own signature, never the name.

#include <cstddef>

namespace Vantrel {

enum class FileSignature { kUnknown, kWavelet, kJpeg2000, kTiff, kJpeg, kPng, kBmp, kGif };

// The bytes needed to tell every kind apart.
inline constexpr size_t kFileSignatureBytes = 12;

// The kind that the first n bytes of a file say.
FileSignature fileSignatureOf(const unsigned char* head, size_t n);
// The kind of the regular file at path (a pipe or a device is not opened,
// as a read would wait); kUnknown when it cannot be read.
FileSignature fileSignatureOfFile(const char* path);
// "a TIFF file", "a wavelet (RZ2, RZ3 or RZ4) file", ...; "" for kUnknown.
const char* fileSignatureName(FileSignature kind);

}  // namespace Vantrel
