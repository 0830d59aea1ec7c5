#!/usr/bin/env bash
# The discard check passes on discards that say why (on their line, the line
# before, or before their run) and fails, naming the line, on a bare one.
set -euo pipefail
check="$1"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/foundation/base" "$tree/tests"
cat >"$tree/foundation/base/A.cpp" <<'SRC'
void f() {
  (void)g();  // nothing to report
  // Both only store a value.
  (void)h(1);
  (void)h(2);
}
SRC
echo 'void t() { (void)g(); }' >"$tree/tests/T.cpp"
git -C "$tree" init -q && git -C "$tree" add -A
"$check" "$tree" >/dev/null || { echo "discards with reasons were refused"; exit 1; }

printf 'void k() {\n  int x = 0;\n  (void)g(x);\n}\n' >"$tree/foundation/base/B.cpp"
git -C "$tree" add -A
if out=$("$check" "$tree"); then echo "a bare discard was accepted"; exit 1; fi
grep -q '^foundation/base/B.cpp:3: discarded without a reason: (void)g(x);' <<<"$out" ||
  { echo "unexpected report: $out"; exit 1; }
echo "check-discards: accepts discards that say why, refuses a bare one"
