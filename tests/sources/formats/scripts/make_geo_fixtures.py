# Makes GeoTIFFs of the shapes GIS data comes in, each written by GDAL
# (gdal_translate, gdal_edit.py and GDAL's GTiff driver), for the
# georeference, coordinate-system, no-data and mask checks of vx-scene and
# vx-encode:
#   south.tif       UTM zone 11N, rows running south to north (a positive y
#                   step, gdal_translate -a_ullr with the lower edge above)
#   rotated.tif     geotransform (100, 17.32, 5, 200, 10, -8.66), no system
#   rotated_point.tif  the same map in UTM zone 10N, pixel-is-point
#   esri_pe.tif     an ESRI WKT written with GDAL's ESRI_PE key flavour: the
#                   ESRI string as citation beside EPSG codes
#   ramp16.tif      a 16-bit ramp 0 to 65280 across 256 columns
#   flat16.tif      16-bit samples of 10000 everywhere
#   rgba.tif        8-bit RGB with an alpha band, transparent in a corner
#   cmyk.tif        8-bit CMYK (GDAL reads it raw with GTIFF_RAW:)
#   nodata.tif      8-bit, no-data 0; nodata16_out.tif 16-bit, no-data -9999
#   float.tif       32-bit floats with no-data -9999
#   mask_internal.tif, mask_beside.tif (+ .msk)   masks GDAL writes
import subprocess
import sys

import numpy as np
from osgeo import gdal

gdal.UseExceptions()
out = sys.argv[1]
W, H = 40, 30


def tool(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def create(name, bands, planes, dtype, options=(), gt=None, srs=None, nodata=None):
    ds = gdal.GetDriverByName('GTiff').Create(f'{out}/{name}', planes[0].shape[1], planes[0].shape[0], bands,
                                              dtype, list(options))
    for b in range(bands):
        ds.GetRasterBand(b + 1).WriteArray(planes[b])
        if nodata is not None:
            ds.GetRasterBand(b + 1).SetNoDataValue(nodata)
    if gt is not None:
        ds.SetGeoTransform(gt)
    if srs is not None:
        ds.SetProjection(srs)
    ds = None


y, x = np.mgrid[0:H, 0:W]
gray = ((x * 5 + y * 3) % 256).astype(np.uint8)

create('base.tif', 1, [gray], gdal.GDT_Byte)
tool('gdal_translate', '-q', '-a_srs', 'EPSG:32611', '-a_ullr', '440720', '3750120', '443120', '3751920',
     f'{out}/base.tif', f'{out}/south.tif')
create('rotated.tif', 1, [gray], gdal.GDT_Byte, gt=(100, 17.32, 5, 200, 10, -8.66))
create('rotated_point.tif', 1, [gray], gdal.GDT_Byte)
# Upper-left, upper-right and lower-left corners of that geotransform.
tool('gdal_edit.py', '-a_srs', 'EPSG:32610', '-mo', 'AREA_OR_POINT=Point', '-a_ulurll', '100', '200',
     str(100 + W * 17.32), str(200 + W * 10), str(100 + H * 5), str(200 - H * 8.66), f'{out}/rotated_point.tif')

esri = ('PROJCS["NAD_1983_Albers",GEOGCS["GCS_North_American_1983",DATUM["D_North_American_1983",'
        'SPHEROID["GRS_1980",6378137.0,298.257222101]],PRIMEM["Greenwich",0.0],'
        'UNIT["Degree",0.0174532925199433]],PROJECTION["Albers"],PARAMETER["False_Easting",0.0],'
        'PARAMETER["False_Northing",0.0],PARAMETER["Central_Meridian",-96.0],'
        'PARAMETER["Standard_Parallel_1",29.5],PARAMETER["Standard_Parallel_2",45.5],'
        'PARAMETER["Latitude_Of_Origin",23.0],UNIT["Meter",1.0]]')
tool('gdal_translate', '-q', '-co', 'GEOTIFF_KEYS_FLAVOR=ESRI_PE', '-a_srs', 'ESRI::' + esri, '-a_ullr',
     '-2000000', '3000000', '-1998800', '2999100', f'{out}/base.tif', f'{out}/esri_pe.tif')

create('ramp16.tif', 1, [np.tile((np.arange(256) * 255).astype(np.uint16), (16, 1))], gdal.GDT_UInt16)
create('flat16.tif', 1, [np.full((32, 32), 10000, np.uint16)], gdal.GDT_UInt16)

opaque = np.full((H, W), 255, np.uint8)
opaque[:12, :16] = 0
rgb = [((x * (b + 2) + y * 7) % 256).astype(np.uint8) for b in range(3)]
create('rgba.tif', 4, rgb + [opaque], gdal.GDT_Byte, ['PHOTOMETRIC=RGB', 'ALPHA=YES'],
       gt=(1000, 2, 0, 2000, 0, -2))
create('cmyk.tif', 4, [((x * (b + 1) + y * (4 - b)) % 200).astype(np.uint8) for b in range(4)], gdal.GDT_Byte,
       ['PHOTOMETRIC=CMYK'])

create('nodata.tif', 1, [gray], gdal.GDT_Byte, gt=(1000, 2, 0, 2000, 0, -2), nodata=0)
create('nodata16_out.tif', 1, [gray.astype(np.uint16) * 200], gdal.GDT_UInt16, nodata=-9999)
create('float.tif', 1, [gray.astype(np.float32) / 7], gdal.GDT_Float32, nodata=-9999)

tool('gdal_translate', '-q', '-mask', '1', '--config', 'GDAL_TIFF_INTERNAL_MASK', 'YES', f'{out}/base.tif',
     f'{out}/mask_internal.tif')
tool('gdal_translate', '-q', '-mask', '1', '--config', 'GDAL_TIFF_INTERNAL_MASK', 'NO', f'{out}/base.tif',
     f'{out}/mask_beside.tif')
