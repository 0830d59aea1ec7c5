# Prints what GDAL reads of each file, two lines a file, in order:
#   gt G0 G1 G2 G3 G4 G5     (or "gt none")
#   srs WKT                  (GDAL's WKT on one line, or "srs none")
# A PNG's georeference is its world file's. One process for all the files:
# loading GDAL costs more than reading them.
#   gdal_facts.py FILE...
import sys

from osgeo import gdal

gdal.UseExceptions()
for path in sys.argv[1:]:
    ds = gdal.Open(path)
    gt = ds.GetGeoTransform(can_return_null=True)
    print('gt ' + (' '.join(repr(v) for v in gt) if gt else 'none'))
    wkt = ds.GetProjectionRef()
    print('srs ' + (wkt if wkt else 'none'))
