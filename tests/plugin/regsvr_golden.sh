#!/usr/bin/env bash
# Registers the plug-in module into a fresh file-backed registry and
# compares the sorted dump with the golden file; then hands two of its keys
# to another program (the "jpip" protocol handler and ".jp2"), unregisters,
# and compares again: what unregistration removes goes, the taken-over keys
# and the registrations it leaves stay.
#   regsvr_golden.sh VX_REGSVR MODULE GOLDEN_DIR SCRATCH_DIR
set -euo pipefail
regsvr=$1 module=$2 golden=$3 scratch=$4
dir=$scratch/regsvr_registry
rm -rf "$dir" && mkdir -p "$dir"
module=$(realpath "$module")
moddir=$(dirname "$module")/
normalise() { sed -e "s|$module|MODULE|g" -e "s|$moddir|MODULEDIR/|g"; }

"$regsvr" --registry "$dir" "$module"
normalise <"$dir/registry.txt" >"$scratch/registered.txt"
diff -u "$golden/registered.txt" "$scratch/registered.txt"

# Another program takes the jpip scheme and the .jp2 extension.
sed -i -e '/^\[HKEY_CLASSES_ROOT\\PROTOCOLS\\Handler\\jpip\]$/,/^\[/ s|^"CLSID"=.*|"CLSID"="{11111111-2222-3333-4444-555555555555}"|' \
       -e '/^\[HKEY_CLASSES_ROOT\\.jp2\]$/,/^\[/ s|^@=.*|@="otherImage"|' "$dir/registry.txt"
"$regsvr" -u --registry "$dir" "$module"
normalise <"$dir/registry.txt" >"$scratch/unregistered.txt"
diff -u "$golden/unregistered.txt" "$scratch/unregistered.txt"
echo "registry dumps match"
