#!/usr/bin/env python3
"""vx-host with the plug-in module on sources it cannot open: the capture of
the page (the logo) is still written, the exit status is 1, and the first
line on standard error names the specific cause, with the status the About
box shows after it (the status's own text, which lists every cause it
stands for, only where no cause is known); a source it opens stays exit 0
and silent. A file's kind is told by its bytes, a missing file with the
system's reason, a cut wavelet file in vx-scene's words, a JPEG 2000 file
the reader refuses at the open (components that differ, High-Throughput
code-blocks) in the reader's words, and a module that does not load in the
loader's words, as vx-regsvr gives them. In an X window (a private Xvfb)
the same words come once the page is idle. A source that opens but part
of whose view cannot be read (a damaged tile) is told as a view not
whole, in the reader's words where it has them, and its capture exits 1
too.

Usage: host_failed_open.py VX_HOST MODULE VX_ENCODE VX_SCENE VX_REGSVR
"""
import os
import shutil
import subprocess
import sys
import tempfile

from PIL import Image

vxhost, module, encode, scene, regsvr = sys.argv[1:6]
env = dict(os.environ)
env.pop("DISPLAY", None)
failures = []

with tempfile.TemporaryDirectory() as work:
    # A small georeferenced picture as a GeoTIFF (GDAL's own writer) and as
    # an RZ4 the viewer opens.
    Image.new("RGB", (64, 32), (30, 90, 160)).save(os.path.join(work, "pic.png"))
    tif, rz4 = os.path.join(work, "pic.tif"), os.path.join(work, "pic.rz4")
    subprocess.run(["gdal_translate", "-q", "-of", "GTiff", "-a_srs", "EPSG:4326", "-a_ullr", "-180", "90",
                    "180", "-90", os.path.join(work, "pic.png"), tif], check=True)
    subprocess.run([encode, tif, rz4, "--levels", "2"], check=True, capture_output=True)
    # The same picture as a JP2 (GDAL's own writer), and files named as
    # another kind than their bytes are.
    jp2 = os.path.join(work, "pic.jp2")
    subprocess.run(["gdal_translate", "-q", "-of", "JP2OpenJPEG", tif, jp2], check=True)
    named = {}
    for name, source in (("jp2.dat", jp2), ("jp2.rz4", jp2), ("rz4.jp2", rz4),
                         ("png.jp2", os.path.join(work, "pic.png"))):
        named[name] = os.path.join(work, name)
        shutil.copyfile(source, named[name])
    text_rz4 = os.path.join(work, "text.rz4")
    with open(text_rz4, "w") as f:
        f.write("not a wavelet file\n")
    missing = os.path.join(work, "missing.jp2")
    # Half-downloaded wavelet files: an RZ4 cut inside its packets, and an
    # RZ2 cut inside its blocks.
    rz2 = os.path.join(work, "pic.rz2")
    subprocess.run([encode, tif, rz2], check=True, capture_output=True)
    cut = {}
    for name, source in (("cut.rz4", rz4), ("cut.rz2", rz2)):
        cut[name] = os.path.join(work, name)
        with open(source, "rb") as f, open(cut[name], "wb") as out:
            out.write(f.read()[:os.path.getsize(source) // 2])

    # Files that open but part of whose view cannot be read: a JPEG 2000
    # file of OpenJPEG's regressions whose tile-part holds a COC the decoder
    # cannot read, and the RZ4 with bytes of its planeset's header area (at
    # the end of the data-first layout) zeroed.
    regression = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sources", "jpeg2000",
                              "regression")
    edf = os.path.normpath(os.path.join(regression, "edf_c2_1103421.jp2"))
    damaged_rz4 = os.path.join(work, "damaged.rz4")
    with open(rz4, "rb") as f:
        planes = bytearray(f.read())
    planes[-40:-24] = bytes(16)
    with open(damaged_rz4, "wb") as out:
        out.write(planes)
    not_whole = "is not whole, part of it could not be read: "

    def scene_words(path):
        """What vx-scene says of a file it cannot open, between the file's
        name and the status."""
        said = subprocess.run([scene, path, "--info"], capture_output=True, text=True).stderr.strip()
        head = "vx-scene: cannot open " + path + ": "
        if not said.startswith(head):
            sys.exit(f"vx-scene opened {path}: {said}")
        words = said[len(head):]
        return words[:words.index("; status")] if "; status" in words else words.split(": ", 1)[1]

    not_opened = "vx-host: the plug-in did not open "
    # The status table's text for 3, which lists every cause of a bad
    # parameter and never stands for a specific one.
    generic3 = "index out of range, null stream or reader"
    shows = "the plug-in shows wavelet (.rz2, .rz3, .rz4, .orx) and JPEG 2000 (.jp2, .jpx, .jpf, .j2k, .jpc) files"
    # 4:2:0 colour, from the conformance suite in the tests' data.
    colour420 = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sources", "jpeg2000",
                             "conformance", "subsampling_1.jp2")

    # (what, arguments, exit status, words the first line holds, words
    # standard error holds)
    cases = [
        ("a missing JPEG 2000 file", ["src=file://" + missing], 1,
         [not_opened + "file://" + missing + ": " + missing + " cannot be opened: No such file or directory "
          "(status 0xc5af (50607))"], []),
        ("a GeoTIFF", ["src=file://" + tif], 1,
         [not_opened + "file://" + tif + ": " + tif + " is a TIFF file by its bytes, and " + shows,
          "(status 0x3 (3))"], []),
        ("a GeoTIFF called image/tiff", ["src=file://" + tif, "type=image/tiff"], 1,
         [tif + " is a TIFF file by its bytes"], []),
        ("a PNG named .jp2", ["src=file://" + named["png.jp2"]], 1,
         [named["png.jp2"] + " is taken for a JPEG 2000 file by its type= or name, but is a PNG file by its "
          "bytes"], []),
        ("no source", [], 1, [not_opened + "its source: no image address was given (the src= parameter)"], []),
        ("a local file named by a page from the web, as a control",
         ["--activex", "classid={6A1F0C3E-93B2-4D7A-A5E4-1C2B7D9E0F58}", "src=file://" + rz4],
         1, ["as a control the plug-in reads no local file for a page from the web", "(status 0xbea (3050))"],
         ["give a file:// --page"]),
        ("a control without its class id, on a page that embeds none", ["--activex", "src=file://" + rz4],
         1, ["vx-host: the control could not be embedded", "give its classid= parameter"], []),
        ("an RZ4, parameters before the options", ["src=file://" + rz4], 0, [], []),
        # A file is known by its type=, else by its name: one whose bytes
        # say another kind is told what it is and the type= to give.
        ("a JP2 named .dat", ["src=file://" + named["jp2.dat"]], 1,
         [named["jp2.dat"] + " is a JPEG 2000 file by its bytes, which its name does not say (the plug-in "
          "knows a file by its type=, else by its name): give type=image/jpeg2000"], []),
        ("a JP2 named .rz4", ["src=file://" + named["jp2.rz4"]], 1,
         ["is a JPEG 2000 file by its bytes: give type=image/jpeg2000"], []),
        ("an RZ4 named .jp2", ["src=file://" + named["rz4.jp2"]], 1,
         [named["rz4.jp2"] + " is taken for a JPEG 2000 file by its type= or name, but is a wavelet (RZ2, RZ3 "
          "or RZ4) file by its bytes: give type=image/x-orvex-image"], []),
        ("a JP2 named .dat with its type", ["src=file://" + named["jp2.dat"], "type=image/jpeg2000"], 0, [], []),
        ("a text file named .rz4", ["src=file://" + text_rz4], 1,
         [text_rz4 + " is taken for a wavelet (RZ2, RZ3 or RZ4) file by its type= or name, but does not start "
          "as one (with the bytes \"vorx\")"], []),
        # Where the file breaks, as vx-scene says it.
        ("a cut RZ4", ["src=file://" + cut["cut.rz4"]], 1,
         [not_opened + "file://" + cut["cut.rz4"] + ": " + scene_words(cut["cut.rz4"]) + " (status 0x7d1 (2001))",
          "the file is cut short"], []),
        ("a cut RZ2", ["src=file://" + cut["cut.rz2"]], 1, [scene_words(cut["cut.rz2"])], []),
        # "localhost" is this machine; an address without its two slashes
        # names no host.
        ("a JP2 on localhost", ["src=file://localhost" + jp2], 0, [], []),
        ("a file address without its slashes", ["src=file:f/x.jp2"], 1, [],
         ["vx-host: file:f/x.jp2 is no local file's URL, which is file:///absolute/path (three slashes)"]),
        ("a JPEG 2000 file of 4:2:0 colour", ["src=file://" + colour420], 1,
         ["components differ in size (4:2:0 colour): component 0 is 1280 x 1024, components 1 and 2 are "
          "640 x 512", "(status 0xc6ee (50926))"], []),
        ("a JPEG 2000 file with a damaged tile", ["src=file://" + edf], 1,
         ["vx-host: the view of file://" + edf + " " + not_whole + "tile 0 of the codestream is damaged: "
          "a tile-part header holds a segment the decoder refuses there", "(status 0xc6d9 (50905))"], []),
        ("an RZ4 with a damaged planeset", ["src=file://" + damaged_rz4], 1,
         ["vx-host: the view of file://" + damaged_rz4 + " " + not_whole + "status 0x7d1 (2001): "], []),
    ]
    # High-Throughput code-blocks, where grk_compress can write them.
    if shutil.which("grk_compress"):
        ht = os.path.join(work, "ht.j2k")
        Image.new("L", (64, 48), 90).save(os.path.join(work, "gray.pgm"))
        subprocess.run(["grk_compress", "-i", os.path.join(work, "gray.pgm"), "-o", ht, "-M", "64"], check=True,
                       capture_output=True)
        cases.append(("High-Throughput code-blocks", ["src=file://" + ht], 1,
                      ["High-Throughput JPEG 2000 (Part 15) code-blocks are not read", "(status 0xc6e8 (50920))"],
                      []))
    # A module that does not load: the loader's reason, as vx-regsvr gives it.
    text_module = os.path.join(work, "text.so")
    with open(text_module, "w") as f:
        f.write("not a module\n")
    for name in (text_module, os.path.join(work, "missing.so")):
        loader = subprocess.run([regsvr, "--registry", work, name], capture_output=True, text=True).stderr
        reason = loader.strip().split(": ", 2)[-1]
        cases.append(("a module that does not load: " + reason, ["--module", name, "src=file://" + rz4], 1,
                      ["vx-host: cannot load " + name + ": " + reason], []))
    for n, (what, args, status, first, words) in enumerate(cases):
        capture = os.path.join(work, f"page{n}.png")
        # The parameters come first: the host takes options and parameters
        # in any order.
        given = args if "--module" in args else args + ["--module", module]
        r = subprocess.run([vxhost] + given + ["--size", "400x300", "--capture", capture],
                           env=env, capture_output=True, text=True, timeout=300)
        said = r.stderr
        line = said.split("\n", 1)[0]
        if r.returncode != status:
            failures.append(f"{what}: exit {r.returncode}, not {status}:\n{said}")
        for w in first:
            if w not in line:
                failures.append(f"{what}: the first line lacks {w!r}:\n{said}")
        for w in words:
            if w not in said:
                failures.append(f"{what}: standard error lacks {w!r}:\n{said}")
        if generic3 in line:
            failures.append(f"{what}: the first line gives the list of 3's causes:\n{said}")
        if status == 0 and (not_opened in said or "is not whole" in said):
            failures.append(f"{what}: an open source was reported:\n{said}")
        if "file:f/" in " ".join(args) and "names the host" in said:
            failures.append(f"{what}: a host was named where the address has none:\n{said}")
        if "--module" not in args and (not os.path.exists(capture) or Image.open(capture).size != (400, 300)):
            failures.append(f"{what}: no capture of the page")

    # In a window: said once the page is idle.
    with tempfile.TemporaryFile() as displays:
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(displays.fileno()), "-screen", "0", "640x480x24",
                                 "-nolisten", "tcp"], pass_fds=[displays.fileno()], stderr=subprocess.DEVNULL)
        try:
            number = b""
            for _ in range(600):  # a minute at most for the server to start
                displays.seek(0)
                number = displays.read().strip()
                if number or xvfb.poll() is not None:
                    break
                try:
                    xvfb.wait(timeout=0.1)
                except subprocess.TimeoutExpired:
                    pass
            if not number:
                sys.exit("Xvfb gave no display number")
            shown = dict(env, DISPLAY=":" + number.decode())
            host = subprocess.Popen([vxhost, "--size", "400x300", "--module", module, "--report-idle",
                                     "src=file://" + missing], env=shown, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True)
            try:
                line = host.stdout.readline()  # the first idle: the open was tried
            finally:
                host.terminate()
                _, said = host.communicate(timeout=120)
            if line.strip() != "idle":
                failures.append(f"in a window the page never went idle:\n{said}")
            elif said.count(not_opened) != 1 or "No such file or directory (status 0xc5af (50607))" not in said:
                failures.append(f"in a window the failed open was not told once:\n{said}")
        finally:
            xvfb.terminate()
            xvfb.wait(timeout=60)

if failures:
    sys.exit("\n".join(failures))
print("failed opens are told")
