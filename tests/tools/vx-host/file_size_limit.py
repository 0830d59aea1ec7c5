#!/usr/bin/env python3
"""vx-host under a file-size limit smaller than its capture: the write fails
and is reported (exit status 1 and a message), the process is not ended by
SIGXFSZ, and no partial capture is left.

Usage: file_size_limit.py VX_HOST MODULE
"""
import os
import resource
import subprocess
import sys
import tempfile

vxhost, module = sys.argv[1], sys.argv[2]
LIMIT = 100  # bytes; a 64 x 48 capture is larger

with tempfile.TemporaryDirectory() as work:
    out = os.path.join(work, "capture.png")
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    # restore_signals (the default) gives the child SIGXFSZ at its default
    # disposition, ending the process, although Python ignores it itself.
    run = subprocess.run(
        [vxhost, "--size", "64x48", "--module", module, "--capture", out, "bgcolor=102030"],
        env=env, capture_output=True, text=True, timeout=120, restore_signals=True,
        preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (LIMIT, LIMIT)))
    text = run.stdout + run.stderr
    if run.returncode < 0:
        sys.exit(f"vx-host was ended by signal {-run.returncode}:\n{text}")
    if run.returncode != 1 or "vx-host: cannot write " + out + ": " not in text:
        sys.exit(f"vx-host exited with {run.returncode}, without reporting the failed write:\n{text}")
    left = os.listdir(work)
    if left:
        sys.exit(f"vx-host left {left} behind")
