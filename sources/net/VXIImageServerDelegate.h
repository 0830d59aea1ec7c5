#pragma once

#include <cstdint>

#include "foundation/base/VXIOStreamInf.h"
#include "foundation/base/VXParsedUrl.h"
#include "foundation/model/VXIOverrideBackgroundPixel.h"
#include "foundation/model/VXIOverrideDimensions.h"
#include "foundation/model/VXIOverrideGeoCoord.h"
#include "foundation/model/VXIOverrideIsSelective.h"
#include "foundation/model/VXIOverrideMagnification.h"
#include "foundation/model/VXIOverrideMetadata.h"
#include "foundation/model/VXIOverridePixelLookupTables.h"
#include "foundation/model/VXIOverridePixelProps.h"
#include "sources/net/VXIImageletReader.h"

namespace Vantrel {

class VXIDownloader;

using VXIImageServerDelegateBase = VXIOverrideDimensions<VXIOverridePixelProps<
    VXIOverrideBackgroundPixel<VXIOverrideGeoCoord<VXIOverrideMagnification<VXIOverrideIsSelective<
        VXIOverridePixelLookupTables<VXIOverrideMetadata<VXIImageletReader::Delegate>>>>>>>>;

// The image server's description of one image ("browse", an XML reply) and
// the "getimage" request of each scene. Only start tags named exactly
// "Image" count; a description without one describes nothing and fails.
class VXIImageServerDelegate : public VXIImageServerDelegateBase {
 public:
  // The largest description read; a real one is a few hundred bytes.
  static constexpr uint32_t kMaxDescriptionBytes = 4u << 20;

  // A new delegate (one reference), or null.
  static VXIImageServerDelegate* create();

  // Fetches the description afresh (invalidate, then download) and reads
  // it. The downloader is used only during the call.
  VXStatus initialize(const VXParsedUrl& page, VXIDownloader* downloader);
  // Reads a description: 0, 1 (no usable "Image" element, not XML, larger
  // than kMaxDescriptionBytes, more levels than the size allows, a
  // non-finite extent), 2 (a multispectral image without a usable band
  // count), or the status of a failed property setter.
  VXStatus parseDescription(VXIOStreamInf& stream);
  // The base address of the requests from the page URL (the first step of
  // initialize).
  void setPageUrl(const VXParsedUrl& page);

  VXStatus buildRequest(const VXIScene& scene, int formatId, VXParsedUrl& url) const override;

  VXStatus getDimsAtMag(double magnification, uint32_t& width, uint32_t& height) const override;
  uint32_t getModifications(const VXIScene& scene) const override;

  // The start-element handler: applies one "Image" element's attributes,
  // writing any failure to status.
  void onStartElement(const char* name, const char** attributes, VXStatus& status);

  const VXParsedUrl& baseUrl() const { return m_baseUrl; }

 protected:
  VXIImageServerDelegate() = default;
  ~VXIImageServerDelegate() override = default;

 private:
  VXStatus applyImage(const char** attributes);

  VXParsedUrl m_baseUrl;
};

// The value of the first attribute named exactly name in an expat attribute
// list (name/value pairs ending with a null name), or null.
const char* findXMLAttribute(const char** attributes, const char* name);

}  // namespace Vantrel
