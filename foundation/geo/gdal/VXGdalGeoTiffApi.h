#pragma once

// GDAL exports its GeoTIFF-key <-> WKT conversions but installs no header
// for them; this is the one place where they are declared. Both run on a
// libgeotiff handle.

#include <geo_normalize.h>
#include <geotiff.h>

extern "C" {
// WKT of the keys' definition, allocated by GDAL (free with VSIFree/CPLFree);
// null on failure.
char* GTIFGetOGISDefn(GTIF* gtif, GTIFDefn* definition);
// Sets the handle's keys from a WKT text; true on success.
int GTIFSetFromOGISDefn(GTIF* gtif, const char* wkt);
}
