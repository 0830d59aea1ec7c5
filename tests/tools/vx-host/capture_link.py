#!/usr/bin/env python3
"""vx-host's capture replaces its file whole, as the image writers do theirs:
a link at the name is refused with a message that names the file and says
why (exit status 1), and the link and the file it names stay as they were.

Usage: capture_link.py VX_HOST MODULE
"""
import os
import subprocess
import sys
import tempfile

vxhost, module = sys.argv[1], sys.argv[2]

with tempfile.TemporaryDirectory() as work:
    victim = os.path.join(work, "victim.txt")
    with open(victim, "w") as f:
        f.write("victim")
    out = os.path.join(work, "capture.png")
    os.symlink("victim.txt", out)
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    run = subprocess.run(
        [vxhost, "--size", "64x48", "--module", module, "--capture", out, "bgcolor=102030"],
        env=env, capture_output=True, text=True, timeout=120)
    text = run.stdout + run.stderr
    expected = "vx-host: cannot write " + out + ": a link at that name is refused"
    if run.returncode != 1 or expected not in text:
        sys.exit(f"vx-host exited with {run.returncode} without {expected!r}:\n{text}")
    with open(victim) as f:
        if f.read() != "victim":
            sys.exit("the capture was written through the link")
    if not os.path.islink(out):
        sys.exit("the link was replaced")
    if sorted(os.listdir(work)) != ["capture.png", "victim.txt"]:
        sys.exit(f"vx-host left {sorted(os.listdir(work))}")
