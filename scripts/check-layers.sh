#!/usr/bin/env bash
# Fails when a folder includes a folder of its own layer or of a higher one. The layers,
# from the ground up: base, library (widget-free features), widgets (the windows' kit),
# the windows (viewer, settings and tools below browser and start, which open them),
# app (entry point, window cycle, command line).
set -euo pipefail
cd "$(dirname "$0")/.."
declare -A rank=([base]=0 [library]=1 [widgets]=2 [viewer]=3 [settings]=3 [tools]=3
                 [browser]=4 [start]=4 [app]=5)
bad=0
for dir in "${!rank[@]}"; do
  while IFS=: read -r file _ inc; do
    target="${inc#*\"}"; target="${target%%/*}"
    [ -n "${rank[$target]+x}" ] || continue
    [ "$target" = "$dir" ] && continue
    if [ "${rank[$target]}" -ge "${rank[$dir]}" ]; then
      echo "layers: $file includes $target/ (layer ${rank[$target]}) from layer ${rank[$dir]}: $inc"
      bad=1
    fi
  done < <(grep -n '^#include "' "$dir"/*.h "$dir"/*.cpp 2>/dev/null || true)
done
if [ "$bad" -ne 0 ]; then exit 1; fi
echo "layers: every include runs downward"
