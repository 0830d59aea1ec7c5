# Makes GeoTIFFs whose contents a reader easily loses, each written by GDAL
# (or Pillow where GDAL writes no such file), for the checks that vx-scene
# and vx-encode keep what a file holds or say what they drop:
#   nodata_<name>.tif  8-bit, a no-data value the samples cannot hold
#                   (-9999, 300, -1, -10000, NaN), and pixels of the value it
#                   wraps to in bytes (241, 44, 255, 240, 0) in the first row
#   unspecified.tif two Int16 data bands, the second ExtraSamples
#                   "unspecified" (GDAL: Undefined), negative in places
#   gcps.tif        210 ground control points in EPSG:4326, no geotransform
#   scaled.tif      16-bit, offset 1000 and scale 0.0001; scaled3.tif three
#                   bands with a scale and an offset each
#   zero_scale.tif  geotransform (1000, 0, 0, 2000, 0, 0)
#   zero_x.tif      geotransform (1000, 0, 0, 2000, 0, -2)
#   tiny.tif        pixel size 1e-300; huge.tif pixel size 1e308
#   cmyka.tif       8-bit CMYK and an alpha band, transparent on the left
#                   half; cmyk.tif the same four CMYK bands alone
#   gcps_scaled.png a PNG with 3 ground control points, scale 0.5 and offset
#                   -3 (GDAL keeps them beside it, in gcps_scaled.png.aux.xml)
#   zero_world.png  a PNG whose world file gives steps of 0
import subprocess
import sys

import numpy as np
from osgeo import gdal, osr
from PIL import Image

gdal.UseExceptions()
out = sys.argv[1]
W, H = 40, 30
y, x = np.mgrid[0:H, 0:W]
gray = ((x * 5 + y * 3) % 256).astype(np.uint8)


def create(name, planes, dtype, options=(), gt=None, nodata=None):
    ds = gdal.GetDriverByName('GTiff').Create(f'{out}/{name}', planes[0].shape[1], planes[0].shape[0],
                                              len(planes), dtype, list(options))
    for b, plane in enumerate(planes):
        ds.GetRasterBand(b + 1).WriteArray(plane)
        if nodata is not None:
            ds.GetRasterBand(b + 1).SetNoDataValue(nodata)
    if gt is not None:
        ds.SetGeoTransform(gt)
    return ds


for name, value, wrapped in [('m9999', -9999, 241), ('300', 300, 44), ('m1', -1, 255), ('m10000', -10000, 240),
                             ('nan', float('nan'), 0)]:
    plane = gray.copy()
    plane[0, :7] = wrapped
    create(f'nodata_{name}.tif', [plane], gdal.GDT_Byte, gt=(1000, 2, 0, 2000, 0, -2), nodata=value)

first = (x * 100 - y * 200 - 500).astype(np.int16)
second = (x * 50 - y * 300 + 2000).astype(np.int16)
create('unspecified.tif', [first, second], gdal.GDT_Int16)

ds = create('gcps.tif', [gray], gdal.GDT_Byte)
wgs84 = osr.SpatialReference()
wgs84.ImportFromEPSG(4326)
ds.SetGCPs([gdal.GCP(10 + i * 0.1, 50 + i * 0.05, 0, i % W, i // W) for i in range(210)], wgs84.ExportToWkt())
ds = None

ds = create('scaled.tif', [gray.astype(np.uint16) * 100], gdal.GDT_UInt16, gt=(1000, 2, 0, 2000, 0, -2))
ds.GetRasterBand(1).SetOffset(1000)
ds.GetRasterBand(1).SetScale(0.0001)
ds = None
ds = create('scaled3.tif', [gray, gray, gray], gdal.GDT_Byte, ['PHOTOMETRIC=RGB'], gt=(1000, 2, 0, 2000, 0, -2))
for b, (offset, scale) in enumerate([(-10, 0.5), (0, 2), (7.25, 1e-6)]):
    ds.GetRasterBand(b + 1).SetOffset(offset)
    ds.GetRasterBand(b + 1).SetScale(scale)
ds = None

create('zero_scale.tif', [gray], gdal.GDT_Byte, gt=(1000, 0, 0, 2000, 0, 0))
create('zero_x.tif', [gray], gdal.GDT_Byte, gt=(1000, 0, 0, 2000, 0, -2))
create('tiny.tif', [gray], gdal.GDT_Byte, gt=(1e-300, 1e-300, 0, 1e-300, 0, -1e-300))
create('huge.tif', [gray], gdal.GDT_Byte, gt=(1e300, 1e308, 0, 1e300, 0, -1e308))

inks = [((x * (b + 1) + y * (4 - b)) % 200).astype(np.uint8) for b in range(4)]
opacity = np.full((H, W), 255, np.uint8)
opacity[:, :W // 2] = (x[:, :W // 2] * 6).astype(np.uint8)
create('cmyka.tif', inks + [opacity], gdal.GDT_Byte, ['PHOTOMETRIC=CMYK', 'ALPHA=YES'])
create('cmyk.tif', inks, gdal.GDT_Byte, ['PHOTOMETRIC=CMYK'])

create('plain.tif', [gray], gdal.GDT_Byte)
subprocess.run(['gdal_translate', '-q', '-of', 'PNG', '-a_srs', 'EPSG:4326', '-a_scale', '0.5', '-a_offset', '-3',
                '-gcp', '0', '0', '10', '50', '-gcp', '39', '0', '14', '50', '-gcp', '0', '29', '10', '47',
                f'{out}/plain.tif', f'{out}/gcps_scaled.png'], check=True, stdout=subprocess.DEVNULL,
               stderr=subprocess.DEVNULL)
Image.fromarray(gray).save(f'{out}/zero_world.png')
with open(f'{out}/zero_world.pgw', 'w') as world:
    world.write('0\n0\n0\n0\n5\n5\n')
