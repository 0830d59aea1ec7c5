#pragma once

#include <cstdint>

#include "foundation/base/VXParsedUrl.h"

namespace Vantrel {

// Image types that the type selection gives and the context factory takes.
enum ImageType : int32_t {
  kImageTypeUnknown = 0,
  kImageTypeWaveletFile = 1,
  kImageTypeOrxletStream = 2,
  kImageTypeJpeg2000File = 3,
  kImageTypeJpipStream = 4,
  kImageTypeImageServer = 5,
};

// Extension kinds of ClassifyExtension; only these two choose a type.
constexpr int32_t kExtensionKindJpeg2000 = 11;
constexpr int32_t kExtensionKindWavelet = 12;

// The kind (0 to 20) of the text after the last '.' of a file name,
// compared without regard to case.
int32_t ClassifyExtension(const char* fileName);

// The image type of an address: its scheme and last path segment first,
// then the MIME type (exact; null or empty for none), then the extension.
int32_t SelectImageType(const VXParsedUrl& url, const char* mimeType);

// The type of a MIME type (exact comparison), 0 when it is not one of ours.
int32_t ImageTypeOfMimeType(const char* mimeType);

}  // namespace Vantrel
