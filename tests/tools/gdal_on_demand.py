#!/usr/bin/env python3
"""The shipped programs load GDAL only when something needs it.

No shipped program or module names GDAL's library among the ones it needs
(readelf -d). Asking for help, reading a JPEG 2000 file without a
georeference and reading an RZ4 file (made by vx-encode) leave the library unloaded (the
dynamic loader's own account, LD_DEBUG=files); exporting a file whose
georeference is in a GML box loads it, and the GeoTIFF written carries the
georeference as gdalinfo reads it. When the library cannot be loaded, what
needs it fails with its usual status and words naming the library and the
loader's reason: the GML box gives no georeference, a PNG file (read
through GDAL) does not open; nothing crashes.

Usage: gdal_on_demand.py SONAME VX_SCENE VX_HOST VX_ENCODE PROGRAM_OR_MODULE...
"""
import os
import subprocess
import sys
import tempfile

soname, scene, host, encode, shipped = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:]
top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


for path in [scene, host] + shipped:
    dynamic = subprocess.run(["readelf", "-d", path], capture_output=True, text=True, check=True).stdout
    check("[%s]" % soname not in dynamic, "%s needs %s at start-up" % (os.path.basename(path), soname))


def loads_gdal(command):
    """Runs command; returns (exit status, whether the library was loaded)."""
    env = dict(os.environ, LD_DEBUG="files")
    run = subprocess.run(command, capture_output=True, text=True, env=env, timeout=300)
    loaded = any("file=%s " % soname in line or "file=%s\t" % soname in line for line in run.stderr.splitlines())
    return run.returncode, loaded


scratch = tempfile.mkdtemp(prefix="vx-gdal-")
plain_jp2 = os.path.join(top, "tests/sources/jpeg2000/conformance/file6.jp2")
# A small gray picture without a georeference, as a wavelet file.
pgm, rz4 = os.path.join(scratch, "pic.pgm"), os.path.join(scratch, "pic.rz4")
with open(pgm, "wb") as f:
    f.write(b"P5\n48 32\n255\n" + bytes(range(48)) * 32)
subprocess.run([encode, pgm, rz4], check=True, capture_output=True)
gml_jp2 = os.path.join(top, "tests/corpus/fuzz_jp2_boxes/gdal-gml.jp2")

for command, what in [
    ([scene, "--help"], "vx-scene --help"),
    ([host, "--help"], "vx-host --help"),
    ([scene, plain_jp2, "--mag", "0.25", "-o", os.path.join(scratch, "plain.tif")], "a JPEG 2000 file's export"),
    ([scene, rz4, "--mag", "0.5", "-o", os.path.join(scratch, "rz4.pgm")], "an RZ4 file's export"),
]:
    status, loaded = loads_gdal(command)
    check(status == 0, "%s: exit status %d" % (what, status))
    check(not loaded, "%s loads %s" % (what, soname))

# The georeference needs GDAL: it is loaded, and the export keeps it.
tif = os.path.join(scratch, "gml.tif")
status, loaded = loads_gdal([scene, gml_jp2, "--mag", "1", "-o", tif])
check(status == 0, "the GML-georeferenced export: exit status %d" % status)
check(loaded, "the GML-georeferenced export did not load %s" % soname)
info = subprocess.run(["gdalinfo", tif], capture_output=True, text=True).stdout
check('"WGS 84 / UTM zone 33N"' in info, "gdalinfo finds no UTM 33N system in the export:\n" + info)
check("Origin = (500000.000000000000000,4600000.000000000000000)" in info,
      "gdalinfo finds another origin in the export:\n" + info)
check("Pixel Size = (10.000000000000000,-10.000000000000000)" in info,
      "gdalinfo finds another pixel size in the export:\n" + info)

# A library of that name that cannot be loaded, found first.
broken = os.path.join(scratch, "broken")
os.mkdir(broken)
with open(os.path.join(broken, soname), "wb") as f:
    f.write(b"not a library")
env = dict(os.environ, LD_LIBRARY_PATH=broken)
run = subprocess.run([scene, gml_jp2, "--info"], capture_output=True, text=True, env=env, timeout=300)
check(run.returncode == 0, "the GML file without GDAL: exit status %d" % run.returncode)
check("georeferencing: GML box" not in run.stdout, "the GML file has a georeference without GDAL")
check(soname in run.stderr and os.path.join(broken, soname) in run.stderr,
      "without GDAL, no words name the library and the loader's reason:\n" + run.stderr)
png = os.path.join(top, "tests/platform/ui/golden/status_small_face.png")
run = subprocess.run([scene, png, "--info"], capture_output=True, text=True, env=env, timeout=300)
check(run.returncode not in (0, -11, -6) and "status 7012" in run.stderr,
      "a PNG file without GDAL: exit status %d\n%s" % (run.returncode, run.stderr))

for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
