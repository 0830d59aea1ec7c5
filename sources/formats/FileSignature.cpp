/*
 * Tells a file's format from its first bytes. fileSignatureOf compares the start of a buffer
 * against each format's signature in a fixed order and returns the first match.
 * fileSignatureOfFile reads up to kFileSignatureBytes from a path and passes on the count actually
 * read. fileSignatureName turns the result into the phrase a refusal message shows.
 */
#include "sources/formats/FileSignature.h"

#include <cstdio>
#include <cstring>

#include "platform/VXPlatformFiles.h"

namespace Vantrel {

FileSignature fileSignatureOf(const unsigned char* head, size_t n) {
  // Each test needs at least count bytes, so a file shorter than a signature never matches it,
  // even when the bytes it does have agree.
  auto starts = [&](const char* bytes, size_t count) {
    return n >= count && std::memcmp(head, bytes, count) == 0;
  };
  if (starts("vorx", 4)) return FileSignature::kWavelet;
  // A JP2 signature box, or a bare codestream's SOC then SIZ.
  if (starts("\0\0\0\x0cjP  \r\n\x87\n", 12) || starts("\xff\x4f\xff\x51", 4))
    return FileSignature::kJpeg2000;
  // TIFF in both byte orders, each in its classic and its BigTIFF form.
  if (starts("II*\0", 4) || starts("MM\0*", 4) || starts("II+\0", 4) || starts("MM\0+", 4))
    return FileSignature::kTiff;
  if (starts("\xff\xd8\xff", 3)) return FileSignature::kJpeg;
  if (starts("\x89PNG\r\n\x1a\n", 8)) return FileSignature::kPng;
  if (starts("BM", 2)) return FileSignature::kBmp;
  if (starts("GIF87a", 6) || starts("GIF89a", 6)) return FileSignature::kGif;
  return FileSignature::kUnknown;
}

FileSignature fileSignatureOfFile(const char* path) {
  std::FILE* f = platformOpenFile(path, "rb");  // regular files only, never waits
  if (!f) return FileSignature::kUnknown;
  // Zeroed so that a short read leaves no stale bytes behind; n, not the buffer size, bounds every
  // comparison.
  unsigned char head[kFileSignatureBytes] = {};
  const size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  return fileSignatureOf(head, n);
}

const char* fileSignatureName(FileSignature kind) {
  switch (kind) {
    case FileSignature::kWavelet:
      return "a wavelet (RZ2, RZ3 or RZ4) file";
    case FileSignature::kJpeg2000:
      return "a JPEG 2000 file";
    case FileSignature::kTiff:
      return "a TIFF file";
    case FileSignature::kJpeg:
      return "a JPEG file";
    case FileSignature::kPng:
      return "a PNG file";
    case FileSignature::kBmp:
      return "a BMP file";
    case FileSignature::kGif:
      return "a GIF file";
    default:
      return "";
  }
}

}  // namespace Vantrel
