#!/usr/bin/env python3
"""Every tool answers --help and -h with its usage on standard output and
exit status 0, and explains there, on a line of its own, each option its
synopsis names; a wrong command gets exit status 2, the reason and the
synopsis on standard error. vx-host's help lists the MIME types the
plug-in module's version block declares.

Usage: help.py MODULE TOOL...
"""
import os
import re
import subprocess
import sys

module, tools = sys.argv[1], sys.argv[2:]
OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z][\w-]*)")

# A command each tool refuses (exit status 2), and words its reason holds.
WRONG = {
    "vx-dump": (["--bogus"], "unknown option --bogus"),
    "vx-encode": (["in.tif"], "no OUTPUT"),
    "vx-host": (["--input", "click:1,1", "--module", module], "--input needs --capture"),
    "vx-regsvr": (["--bogus"], "unknown option --bogus"),
    "vx-scene": (["in.tif", "--bogus"], "unknown option --bogus"),
    "vx-url": ([], "no URL or path"),
}


def run(tool, args):
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    return subprocess.run([tool] + args, capture_output=True, text=True, timeout=120, env=env)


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
    args, words = WRONG[name]
    r = run(tool, args)
    if r.returncode != 2 or words not in r.stderr or "usage: " + name not in r.stderr or r.stdout:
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

if failures:
    sys.exit("\n".join(failures))
print(f"{len(tools)} tools explain their options")
