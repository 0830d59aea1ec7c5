#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/base/VXStatus.h"

namespace Vantrel {

// Configuration of GDAL's support files. The checks read the options at each
// call, so a missing folder is reported by every operation that needs it.
// 0, or VX_ERR_SRS_GDAL_DATA (VX_ERR_GDAL_UNAVAILABLE when GDAL itself
// cannot be loaded).
VXStatus checkGdalData();
VXStatus checkProjSupport();  // checkGdalData, then 0 or VX_ERR_SRS_PROJSO
VXStatus setGdalDataOption(const char* folder);
VXStatus setProjSoOption(const char* file);
// Points PROJ at its folder of support files (proj.db and grids): the
// PROJ_LIB and PROJ_DATA environment variables and GDAL's PROJ search path,
// so that contexts GDAL already made see it too. 1 when the text is too long
// or the environment cannot be changed.
VXStatus setProjLibEnv(const char* folder);
// With no install folder of our own: GDAL's data folder and the PROJ library
// where this system's GDAL and PROJ find them by default (PROJ then finds its
// own data as it always does). VX_ERR_SRS_GDAL_DATA when GDAL has no data
// folder, VX_ERR_SRS_PROJSO when the PROJ library cannot be located. With
// GDAL not loaded yet, its folder is looked up when it loads (the first
// operation that needs it, checkGdalData included, loads it); a folder
// that is missing then fails those operations with VX_ERR_SRS_GDAL_DATA.
VXStatus useSystemGeoSupport();

// WKT utilities. A text returned through a char** is allocated with malloc
// and belongs to the caller (free it with free()); on failure it stays null.
// Each fails with VX_ERR_GDAL_UNAVAILABLE when GDAL cannot be loaded.

// WKT of any coordinate-system text that GDAL's user-input parser accepts
// (WKT, PROJ strings, "EPSG:n", ...). The text may come from files or
// servers, so the parser is never allowed to open files or the network.
VXStatus wktFromUserInput(const char* text, char** wkt);
VXStatus wktFromEpsgCode(int code, char** wkt);
// The EPSG code named by the WKT's root authority, and whether the WKT
// describes exactly that EPSG system.
VXStatus lookupEpsgCode(const char* wkt, int32_t* code, bool* exact);
// The code when the match is exact, else -1; the status of the lookup.
VXStatus epsgCodeFromWkt(const char* wkt, int32_t* code);
// Name of the coordinate system / of its unit, truncated to size - 1
// characters and always terminated.
VXStatus wktCrsName(const char* wkt, char* buffer, size_t size);
VXStatus wktUnitsName(const char* wkt, char* buffer, size_t size);

// VX_ERR_GDAL_UNAVAILABLE when GDAL cannot be loaded, else status: what a
// failure that GDAL's absence may explain returns.
VXStatus gdalMissingOr(VXStatus status);

}  // namespace Vantrel
