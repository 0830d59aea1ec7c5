#pragma once

#include "foundation/model/VXIOverrideBackgroundPixel.h"
#include "foundation/model/VXIOverrideDelegates.h"
#include "foundation/model/VXIOverrideDimensions.h"
#include "foundation/model/VXIOverrideGeoCoord.h"
#include "foundation/model/VXIOverrideIsSelective.h"
#include "foundation/model/VXIOverrideMagnification.h"
#include "foundation/model/VXIOverrideMetadata.h"
#include "foundation/model/VXIOverridePixelLookupTables.h"
#include "foundation/model/VXIOverridePixelProps.h"
#include "foundation/model/VXIOverrideStripHeight.h"

namespace Vantrel {

// Every stored property over Base, innermost first: metadata, lookup table,
// delegates, strip height, is-selective, magnification, georeference,
// background pixels, pixel properties, dimensions (outermost). Readers and
// the mosaic stack it over VXIImageStage.
template <class Base>
using VXIOverrideFullStack = VXIOverrideDimensions<VXIOverridePixelProps<VXIOverrideBackgroundPixel<
    VXIOverrideGeoCoord<VXIOverrideMagnification<VXIOverrideIsSelective<VXIOverrideStripHeight<
        VXIOverrideDelegates<VXIOverridePixelLookupTables<VXIOverrideMetadata<Base>>>>>>>>>>;

}  // namespace Vantrel
