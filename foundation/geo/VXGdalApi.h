#pragma once

// The GDAL functions this project calls, as forwarders that load the
// library at their first use (see VXGdalLibrary.h). GDAL's headers still
// give every type and declaration; include this header, not a GDAL one's
// functions, in code that calls GDAL, and call from within namespace
// Vantrel, where these names hide the library's own (an unqualified call
// finds the forwarder; the program is not linked with the library, so a
// call that bypasses them does not link).
//
// A call whose function cannot be had returns what the function returns on
// failure (null, 0, CE_Failure, OGRERR_FAILURE) or does nothing; each
// operation asks loadGdal() first and gives its own failure status, so this
// is only the last guard.

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <gdal_alg.h>
#include <ogr_srs_api.h>

#include "foundation/geo/VXGdalGeoTiffApi.h"
#include "foundation/geo/VXGdalLibrary.h"

namespace Vantrel {

// GDAL marks some declarations (warn_unused_result, returns_nonnull): a
// forwarder's type is the function's type without them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
#endif

#define VX_GDAL_FUNCTION(name) inline VXGdalFunction<decltype(&::name)> name{#name};
#define VX_GDAL_OGR_FUNCTION(name) inline VXGdalFunction<decltype(&::name)> name{#name, OGRERR_FAILURE};

VX_GDAL_FUNCTION(CPLErrorReset)
VX_GDAL_FUNCTION(CPLFindFile)
VX_GDAL_FUNCTION(CPLGetConfigOption)
VX_GDAL_FUNCTION(CPLGetErrorHandlerUserData)
VX_GDAL_FUNCTION(CPLGetPath)
VX_GDAL_FUNCTION(CPLGetThreadLocalConfigOption)
VX_GDAL_FUNCTION(CPLPopErrorHandler)
VX_GDAL_FUNCTION(CPLPushErrorHandler)
VX_GDAL_FUNCTION(CPLPushErrorHandlerEx)
VX_GDAL_FUNCTION(CPLSetConfigOption)
VX_GDAL_FUNCTION(CPLSetErrorHandler)
VX_GDAL_FUNCTION(CPLSetThreadLocalConfigOption)
VX_GDAL_FUNCTION(CSLCount)
VX_GDAL_FUNCTION(CSLDestroy)
VX_GDAL_FUNCTION(CSLDuplicate)
VX_GDAL_FUNCTION(CSLFetchNameValue)
VX_GDAL_FUNCTION(GDALAllRegister)
VX_GDAL_FUNCTION(GDALClose)
VX_GDAL_FUNCTION(GDALCreate)
VX_GDAL_FUNCTION(GDALCreateCopy)
VX_GDAL_FUNCTION(GDALCreateReprojectionTransformer)
VX_GDAL_FUNCTION(GDALDestroyReprojectionTransformer)
VX_GDAL_FUNCTION(GDALGetColorEntry)
VX_GDAL_FUNCTION(GDALGetColorEntryCount)
VX_GDAL_FUNCTION(GDALGetDatasetDriver)
VX_GDAL_FUNCTION(GDALGetDriverByName)
VX_GDAL_FUNCTION(GDALGetDriverShortName)
VX_GDAL_FUNCTION(GDALGetGeoTransform)
VX_GDAL_FUNCTION(GDALGetMetadata)
VX_GDAL_FUNCTION(GDALGetMetadataItem)
VX_GDAL_FUNCTION(GDALGetPaletteInterpretation)
VX_GDAL_FUNCTION(GDALGetProjectionRef)
VX_GDAL_FUNCTION(GDALGetRasterBand)
VX_GDAL_FUNCTION(GDALGetRasterColorInterpretation)
VX_GDAL_FUNCTION(GDALGetRasterColorTable)
VX_GDAL_FUNCTION(GDALGetRasterCount)
VX_GDAL_FUNCTION(GDALGetRasterDataType)
VX_GDAL_FUNCTION(GDALGetRasterMaximum)
VX_GDAL_FUNCTION(GDALGetRasterMinimum)
VX_GDAL_FUNCTION(GDALGetRasterNoDataValue)
VX_GDAL_FUNCTION(GDALGetRasterXSize)
VX_GDAL_FUNCTION(GDALGetRasterYSize)
VX_GDAL_FUNCTION(GDALOpenEx)
VX_GDAL_FUNCTION(GDALRasterIO)
VX_GDAL_FUNCTION(GDALReprojectionTransform)
VX_GDAL_FUNCTION(GDALSetCacheMax)
VX_GDAL_FUNCTION(GTIFGetOGISDefn)
VX_GDAL_FUNCTION(GTIFSetFromOGISDefn)
VX_GDAL_FUNCTION(OSRDestroySpatialReference)
VX_GDAL_FUNCTION(OSRGetAngularUnits)
VX_GDAL_FUNCTION(OSRGetAttrValue)
VX_GDAL_FUNCTION(OSRGetAuthorityCode)
VX_GDAL_FUNCTION(OSRGetAuthorityName)
VX_GDAL_FUNCTION(OSRGetLinearUnits)
VX_GDAL_FUNCTION(OSRIsGeographic)
VX_GDAL_FUNCTION(OSRIsLocal)
VX_GDAL_FUNCTION(OSRIsProjected)
VX_GDAL_FUNCTION(OSRIsSame)
VX_GDAL_FUNCTION(OSRNewSpatialReference)
VX_GDAL_FUNCTION(OSRSetPROJSearchPaths)
VX_GDAL_FUNCTION(VSIFCloseL)
VX_GDAL_FUNCTION(VSIFileFromMemBuffer)
VX_GDAL_FUNCTION(VSIFree)
VX_GDAL_FUNCTION(VSIGetMemFileBuffer)
VX_GDAL_FUNCTION(VSIUnlink)
VX_GDAL_OGR_FUNCTION(OSRExportToWkt)
VX_GDAL_OGR_FUNCTION(OSRImportFromEPSG)
VX_GDAL_OGR_FUNCTION(OSRImportFromWkt)
VX_GDAL_OGR_FUNCTION(OSRSetACEA)
VX_GDAL_OGR_FUNCTION(OSRSetAE)
VX_GDAL_OGR_FUNCTION(OSRSetEC)
VX_GDAL_OGR_FUNCTION(OSRSetEquirectangular)
VX_GDAL_OGR_FUNCTION(OSRSetGeogCS)
VX_GDAL_OGR_FUNCTION(OSRSetGnomonic)
VX_GDAL_OGR_FUNCTION(OSRSetHOM)
VX_GDAL_OGR_FUNCTION(OSRSetLAEA)
VX_GDAL_OGR_FUNCTION(OSRSetLCC)
VX_GDAL_OGR_FUNCTION(OSRSetLinearUnits)
VX_GDAL_OGR_FUNCTION(OSRSetLocalCS)
VX_GDAL_OGR_FUNCTION(OSRSetMC)
VX_GDAL_OGR_FUNCTION(OSRSetMercator)
VX_GDAL_OGR_FUNCTION(OSRSetOrthographic)
VX_GDAL_OGR_FUNCTION(OSRSetPS)
VX_GDAL_OGR_FUNCTION(OSRSetPolyconic)
VX_GDAL_OGR_FUNCTION(OSRSetProjCS)
VX_GDAL_OGR_FUNCTION(OSRSetSinusoidal)
VX_GDAL_OGR_FUNCTION(OSRSetStatePlaneWithUnits)
VX_GDAL_OGR_FUNCTION(OSRSetStereographic)
VX_GDAL_OGR_FUNCTION(OSRSetTM)
VX_GDAL_OGR_FUNCTION(OSRSetUTM)
VX_GDAL_OGR_FUNCTION(OSRSetVDG)
VX_GDAL_OGR_FUNCTION(OSRSetWellKnownGeogCS)
VX_GDAL_OGR_FUNCTION(OSRValidate)

#undef VX_GDAL_FUNCTION
#undef VX_GDAL_OGR_FUNCTION

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace Vantrel
