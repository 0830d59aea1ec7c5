#!/usr/bin/env python3
"""Every tool answers --help and -h with its usage on standard output and
exit status 0, explains there, on a line of its own, each option its
synopsis names, and gives its exit statuses; a wrong command gets exit
status 2, the reason and the synopsis on standard error, and a mistake a
newcomer makes gets words that say what to do. vx-host's help lists the
MIME types the plug-in module's version block declares. The tools' usage,
the README and docs/ give one list of JPEG 2000 extensions.

Usage: help.py MODULE TOOL...
"""
import glob
import os
import re
import subprocess
import sys
import tempfile

module, tools = sys.argv[1], sys.argv[2:]
top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z][\w-]*)")
scratch = tempfile.mkdtemp(prefix="vx-help-")
# A local file, named as a newcomer names it, relative to the working folder.
with open(os.path.join(scratch, "my.rz4"), "wb") as f:
    f.write(b"not a picture")
capture = os.path.join(scratch, "page.png")
# A small gray picture (binary PGM) for the encoder.
with open(os.path.join(scratch, "pic.pgm"), "wb") as f:
    f.write(b"P5\n48 32\n255\n" + bytes(range(48)) * 32)

# What each tool says to a command it refuses or a mistake a newcomer
# makes: the arguments, the exit status, words the reason holds, and
# whether the synopsis follows (a wrong command).
CASES = {
    "vx-dump": [(["--bogus"], 2, "unknown option --bogus", True)],
    "vx-encode": [
        (["in.tif"], 2, "no OUTPUT", True),
        (["in.tif", "x.png"], 2, "the output must end in .rz2, .rz3 or .rz4 (or give --rz3 or --rz4", True),
        (["pic.pgm", "x.rz4", "--levels", "20"], 2,
         "--levels 20 is more than a 48 x 32 picture holds: halved 6 times it is one pixel, so give --levels 0 to 6",
         False),
        (["pic.pgm", "x.rz2", "--levels", "7"], 2, "--levels 7 is more than a 48 x 32 picture holds", False),
        (["in.tif", "out.rz2", "--yiq"], 2, "--yiq is an option of RZ3/RZ4 output; an RZ2 file", True),
        (["in.tif", "out.rz4", "--step", "2"], 2, "--step is an option of RZ2 output (OUTPUT.rz2)", True),
    ],
    "vx-host": [
        (["--input", "click:1,1", "--module", module], 2, "--input needs --capture", True),
        (["--module", module, "--capture", capture, "src=my.rz4"], 1,
         "vx-host: my.rz4 is resolved against the page (http://localhost/page.html); for a local file "
         "give src=file://" + os.path.realpath(scratch) + "/my.rz4", False),
        (["--module", module, "--capture", capture, "src=file://f/x.jp2"], 1,
         "vx-host: file://f/x.jp2 names the host f, read as a network share; a local file's URL has no "
         "host: file:///absolute/path", False),
    ],
    "vx-regsvr": [(["--bogus"], 2, "unknown option --bogus", True)],
    "vx-scene": [(["in.tif", "--bogus"], 2, "unknown option --bogus", True)],
    "vx-url": [([], 2, "no URL or path", True), (["--bogus"], 2, "unknown option --bogus", True)],
}
JPEG2000_EXTENSIONS = ["jp2", "jpx", "jpf", "j2k", "jpc"]
EXTENSION_LIST = re.compile(r"\.(?:jp2|jpx|jpf|j2k|jpc|j2c)\b(?:(?:[`,\s]|and\b|or\b)+\.(?:jp2|jpx|jpf|j2k|jpc|j2c)\b)+")


def run(tool, args):
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    return subprocess.run([tool] + args, capture_output=True, text=True, timeout=120, env=env, cwd=scratch)


def extension_lists(text, where):
    """Each list of two or more JPEG 2000 extensions in the text that is not
    the one list."""
    wrong = []
    for m in EXTENSION_LIST.finditer(text):
        found = re.findall(r"\.(jp2|jpx|jpf|j2k|jpc|j2c)\b", m.group(0))
        if found != JPEG2000_EXTENSIONS:
            wrong.append(f"{where}: JPEG 2000 extensions {found}, not {JPEG2000_EXTENSIONS}")
    return wrong


def synopsis_and_body(text):
    """The synopsis: the "usage:" lines and the indented lines that go on
    them; the body is the rest."""
    lines = text.splitlines()
    n = 0
    while n < len(lines) and (lines[n].startswith("usage:") or (n > 0 and lines[n].startswith(" "))):
        n += 1
    return lines[:n], lines[n:]


def explained(body):
    """Options that begin a line of the body with words after them."""
    found = set()
    for line in body:
        if not line.startswith(" "):
            continue
        parts = re.split(r"\s{2,}", line.strip(), maxsplit=1)
        if len(parts) == 2 and parts[1]:
            found.update(OPTION.findall(parts[0]))
    return found


failures = []
for tool in tools:
    name = os.path.basename(tool)
    for flag in ("--help", "-h"):
        r = run(tool, [flag])
        if r.returncode != 0 or r.stderr or not r.stdout.startswith("usage: " + name):
            failures.append(f"{name} {flag}: exit {r.returncode}, stdout {r.stdout[:80]!r}, stderr {r.stderr!r}")
            continue
        synopsis, body = synopsis_and_body(r.stdout)
        named = set(OPTION.findall(" ".join(synopsis))) | {"--help", "-h"}
        missing = sorted(named - explained(body))
        if missing:
            failures.append(f"{name} {flag}: options without a line of their own: {missing}")
        if "Exit status" not in r.stdout:
            failures.append(f"{name} {flag}: no exit status")
        failures += extension_lists(r.stdout, f"{name} {flag}")
    for args, status, words, synopsis in CASES[name]:
        r = run(tool, args)
        if (r.returncode != status or words not in r.stderr or ("usage: " + name in r.stderr) != synopsis or
                (status == 2 and r.stdout)):
            failures.append(f"{name} {args}: exit {r.returncode}, stderr {r.stderr!r}, stdout {r.stdout[:80]!r}")
    if name == "vx-host":
        with open(module, "rb") as f:
            block = re.search(rb"image/[\w.+-]+(?:\|image/[\w.+-]+)+", f.read())
        if not block:
            failures.append(f"no MIME types found in {module}")
        else:
            text = run(tool, ["--help"]).stdout
            for mime in block.group(0).decode().split("|"):
                if mime not in text:
                    failures.append(f"vx-host --help does not list {mime}")

for doc in [os.path.join(top, "README.md")] + sorted(glob.glob(os.path.join(top, "docs", "*.md"))):
    with open(doc, encoding="utf-8") as f:
        failures += extension_lists(f.read(), os.path.relpath(doc, top))

if failures:
    sys.exit("\n".join(failures))
print(f"{len(tools)} tools explain their options")
