#!/usr/bin/env bash
# The layering check passes on a tree that follows the table and fails, naming
# the file and the edge, on a deliberately wrong include (base using decode).
set -euo pipefail
check="$1"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/foundation/base" "$tree/rz3/decode" "$tree/tests/rz3/decode" "$tree/tools/t"
echo '#include "foundation/base/A.h"' >"$tree/rz3/decode/D.h"
echo '#include "rz3/decode/D.h"' >"$tree/tests/rz3/decode/DTest.cpp"
echo '#include <vector>' >"$tree/foundation/base/A.h"
"$check" "$tree" >/dev/null || { echo "a sound tree was refused"; exit 1; }

echo '#include "rz3/decode/D.h"' >>"$tree/foundation/base/A.h"
if out=$("$check" "$tree"); then echo "base including decode was accepted"; exit 1; fi
grep -q 'foundation/base/A.h:2: includes rz3/decode/D.h: foundation/base may not use rz3/decode' <<<"$out" ||
  { echo "unexpected report: $out"; exit 1; }

# Tools may not borrow test code.
sed -i '$d' "$tree/foundation/base/A.h"
echo '#include "tests/support/X.h"' >"$tree/tools/t/main.cpp"
if "$check" "$tree" >/dev/null; then echo "a tool including test code was accepted"; exit 1; fi
echo "check-layering: accepts the sound tree, refuses both wrong edges"
