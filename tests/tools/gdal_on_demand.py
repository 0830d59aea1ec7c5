#!/usr/bin/env python3
"""GDAL is a dependency the package tools see, loaded only when needed.

The GDAL module names GDAL's library among the ones it needs (readelf -d),
and no shipped program or plug-in names either. Asking for help, exporting
a JPEG 2000 file without a georeference, the plug-in's view of it in
vx-host and exporting an RZ4 file without one leave both unloaded: neither
is mapped and initialised (the dynamic loader's "calling init", which a
presence probe never prints). Exporting a file whose georeference is in a
GML box loads them, and the GeoTIFF written carries the georeference as
gdalinfo reads it. A program finds the module beside it first, as
installed. A process that already holds GDAL's library (preloaded from
another folder) has the module use that one, not load the system's.

With a file under GDAL's library name that is not a library found first,
what needs GDAL fails with words that name it, never a success: --info of
a GeoTIFF says its coordinate system was not read and exits 1, a GeoTIFF
export of a georeferenced RZ4 file and vx-encode exit 1, a GML box is said
to be unread, a PNG (read through GDAL) does not open; nothing crashes.

Usage: gdal_on_demand.py GDAL_MODULE VX_SCENE VX_HOST VX_ENCODE PLUGIN PROGRAM...
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

gdal_module, scene, host, encode, plugin = sys.argv[1:6]
shipped = sys.argv[5:]
top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
failures = []
UNAVAILABLE = "51320"


def check(ok, what):
    if not ok:
        failures.append(what)


def needed(path):
    dynamic = subprocess.run(["readelf", "-d", path], capture_output=True, text=True, check=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)


gdal_sonames = [n for n in needed(gdal_module) if n.startswith("libgdal.so")]
check(len(gdal_sonames) == 1, "the GDAL module does not name GDAL's library: %s" % needed(gdal_module))
soname = gdal_sonames[0] if gdal_sonames else "libgdal.so"
for path in [scene, host, encode] + shipped:
    for name in needed(path):
        check(not name.startswith("libgdal") and "vxgdal" not in name,
              "%s needs %s at start-up" % (os.path.basename(path), name))


def initialised(command, env=None):
    """Runs command; returns (run, the files of the GDAL library and module
    the dynamic loader initialised)."""
    env = dict(env or os.environ, LD_DEBUG="files")
    run = subprocess.run(command, capture_output=True, text=True, env=env, timeout=300)
    inits = re.findall(r"calling init: (\S+)", run.stderr)
    # GDAL's library under any of its names (libgdal.so.32.3.6.2 as well).
    return run, [p for p in inits if os.path.basename(p).startswith("libgdal.so")
                 or os.path.basename(p) == os.path.basename(gdal_module)]


# The detection itself: a probe of a library that is not loaded maps nothing.
probe = [sys.executable, "-c",
         "import ctypes, os\ntry: ctypes.CDLL(%r, os.RTLD_NOLOAD | os.RTLD_NOW)\nexcept OSError: pass" % soname]
run, loaded = initialised(probe)
check("file=%s" % soname in run.stderr and not loaded,
      "a probe of %s reads as a load (%s)\n%s" % (soname, loaded, run.stderr[-2000:]))

scratch = tempfile.mkdtemp(prefix="vx-gdal-")
try:
    plain_jp2 = os.path.join(top, "tests/sources/jpeg2000/conformance/file6.jp2")
    gml_jp2 = os.path.join(top, "tests/corpus/fuzz_jp2_boxes/gdal-gml.jp2")
    # A small gray picture, without a georeference and with one (WGS 84), as
    # wavelet files and as a GeoTIFF.
    pgm, rz4 = os.path.join(scratch, "pic.pgm"), os.path.join(scratch, "pic.rz4")
    with open(pgm, "wb") as f:
        f.write(b"P5\n48 32\n255\n" + bytes(range(48)) * 32)
    subprocess.run([encode, pgm, rz4], check=True, capture_output=True)
    geotiff, geo_rz4 = os.path.join(scratch, "geo.tif"), os.path.join(scratch, "geo.rz4")
    subprocess.run(["gdal_translate", "-q", "-a_srs", "EPSG:4326", "-a_ullr", "10", "50", "10.48", "49.68", pgm,
                    geotiff], check=True, capture_output=True)
    subprocess.run([encode, geotiff, geo_rz4], check=True, capture_output=True)

    for command, what in [
        ([scene, "--help"], "vx-scene --help"),
        ([host, "--help"], "vx-host --help"),
        ([scene, plain_jp2, "--mag", "0.25", "-o", os.path.join(scratch, "plain.tif")], "a JPEG 2000 file's export"),
        ([host, "--module", plugin, "--size", "64x64", "--capture", os.path.join(scratch, "page.png"),
          "src=file://" + plain_jp2], "the plug-in's view of a JPEG 2000 file"),
        ([scene, rz4, "--mag", "0.5", "-o", os.path.join(scratch, "rz4.tif")], "an RZ4 file's export"),
    ]:
        run, loaded = initialised(command)
        check(run.returncode == 0, "%s: exit status %d" % (what, run.returncode))
        check(not loaded, "%s loads %s" % (what, loaded))

    # The georeference needs GDAL: it is loaded, and the export keeps it.
    tif = os.path.join(scratch, "gml.tif")
    run, loaded = initialised([scene, gml_jp2, "--mag", "1", "-o", tif])
    check(run.returncode == 0, "the GML-georeferenced export: exit status %d" % run.returncode)
    check(sorted(os.path.basename(p) for p in loaded) == sorted([soname, os.path.basename(gdal_module)]),
          "the GML-georeferenced export did not load GDAL and its module once each: %s" % loaded)
    info = subprocess.run(["gdalinfo", tif], capture_output=True, text=True).stdout
    check('"WGS 84 / UTM zone 33N"' in info, "gdalinfo finds no UTM 33N system in the export:\n" + info)
    check("Origin = (500000.000000000000000,4600000.000000000000000)" in info,
          "gdalinfo finds another origin in the export:\n" + info)

    # An installed layout: the module beside the program is the one it
    # loads (linked, not copied, where the file system allows).
    installed = os.path.join(scratch, "installed")
    os.mkdir(installed)
    for path in (scene, gdal_module):
        try:
            os.link(path, os.path.join(installed, os.path.basename(path)))
        except OSError:
            shutil.copy2(path, installed)
    run, loaded = initialised([os.path.join(installed, os.path.basename(scene)), gml_jp2, "--info"])
    check(run.returncode == 0 and os.path.join(installed, os.path.basename(gdal_module)) in loaded,
          "a program with the module beside it loads %s (exit status %d)" % (loaded, run.returncode))

    # GDAL's library already in the process, from another folder than the
    # system's: the module takes it up.
    system_gdal = next((line.split("=> ")[1].split(" (")[0] for line in subprocess.run(
        ["ldd", gdal_module], capture_output=True, text=True).stdout.splitlines() if soname + " =>" in line), "")
    check(os.path.isfile(system_gdal), "ldd finds no %s for the module" % soname)
    if os.path.isfile(system_gdal):
        preloaded = os.path.join(scratch, "preloaded", soname)
        os.mkdir(os.path.dirname(preloaded))
        shutil.copyfile(system_gdal, preloaded)
        run, loaded = initialised([scene, gml_jp2, "--info"], dict(os.environ, LD_PRELOAD=preloaded))
        check(run.returncode == 0 and "georeferencing: GML box" in run.stdout,
              "with GDAL preloaded the GML box is not read: exit status %d\n%s" % (run.returncode, run.stderr[-2000:]))
        gdals = [p for p in loaded if os.path.basename(p).startswith("libgdal.so")]
        check(gdals == [preloaded], "with GDAL preloaded from %s, the GDAL initialised: %s" % (preloaded, gdals))

    # A file of that name that cannot be loaded, found first.
    broken = os.path.join(scratch, "broken")
    os.mkdir(broken)
    with open(os.path.join(broken, soname), "wb") as f:
        f.write(b"not a library")
    env = dict(os.environ, LD_LIBRARY_PATH=broken)

    def without_gdal(command):
        run = subprocess.run(command, capture_output=True, text=True, env=env, timeout=300)
        check(run.returncode >= 0, "%s crashed (signal %d)" % (command, -run.returncode))
        # What was tried and what to install, once, as the load fails.
        check(os.path.join(broken, soname) in run.stderr and "apt install libgdal" in run.stderr,
              "%s: no words name GDAL's library, the loader's reason and the package:\n%s" % (command, run.stderr))
        return run

    run = without_gdal([scene, geotiff, "--info"])
    wkt = [line for line in run.stdout.splitlines() if line.startswith("WKT:")]
    check(run.returncode == 1 and wkt and "GDAL" in wkt[0] and UNAVAILABLE in wkt[0],
          "--info of a GeoTIFF without GDAL: exit status %d, %s" % (run.returncode, wkt))
    out = os.path.join(scratch, "nogdal.tif")
    run = without_gdal([scene, geo_rz4, "--mag", "0.5", "-o", out])
    check(run.returncode == 1 and "GDAL" in run.stderr and UNAVAILABLE in run.stderr and not os.path.exists(out),
          "a GeoTIFF export of a georeferenced RZ4 without GDAL: exit status %d\n%s" % (run.returncode, run.stderr))
    run = without_gdal([encode, geotiff, os.path.join(scratch, "nogdal.rz4")])
    check(run.returncode == 1 and "vx-encode: cannot read" in run.stderr and UNAVAILABLE in run.stderr,
          "vx-encode without GDAL: exit status %d\n%s" % (run.returncode, run.stderr))
    run = without_gdal([scene, gml_jp2, "--info"])
    check(run.returncode == 1 and "georeferencing: GML box, not read" in run.stdout,
          "the GML file without GDAL: exit status %d\n%s" % (run.returncode, run.stdout))
    png = os.path.join(top, "tests/platform/ui/golden/status_small_face.png")
    run = without_gdal([scene, png, "--info"])
    check(run.returncode == 1 and "status " + UNAVAILABLE in run.stderr,
          "a PNG file without GDAL: exit status %d\n%s" % (run.returncode, run.stderr))
finally:
    shutil.rmtree(scratch, ignore_errors=True)

for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
