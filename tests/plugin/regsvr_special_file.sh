#!/usr/bin/env bash
# A pipe at the registry file's name that nobody writes or reads: vx-regsvr
# ends with a message naming the file, and the pipe stays as it was. (The
# timeout only ends a run that waits on the pipe.)
#   regsvr_special_file.sh VX_REGSVR MODULE SCRATCH_DIR
set -euo pipefail
regsvr=$1 module=$2 scratch=$3
dir=$scratch/regsvr_fifo
rm -rf "$dir" && mkdir -p "$dir"
mkfifo "$dir/registry.txt"
status=0
said=$(timeout 60 "$regsvr" --registry "$dir" "$module" 2>&1) || status=$?
[ "$status" = 1 ] || { echo "vx-regsvr ended with status $status (124: it waited on the pipe): $said"; exit 1; }
grep -qF "$dir/registry.txt is not a regular file" <<<"$said" || { echo "no clear message: $said"; exit 1; }
[ -p "$dir/registry.txt" ] || { echo "the pipe was replaced"; exit 1; }
echo "refused: $said"
