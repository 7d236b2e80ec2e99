#!/usr/bin/env bash
# Installs what building and running Glimora need (not the test tools: those come with
# scripts/run-tests.sh), builds it and starts it. The program keeps its files
# (config.ini, pictemp, mylike, nscr) in the working directory: by default a folder
# "glimora-data" beside the repository's build; pass another folder to use that.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
bash "$repo/scripts/install-deps.sh"
cmake -S "$repo" -B "$repo/build-release" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF > /dev/null
cmake --build "$repo/build-release" -j"$(nproc)" --target glimora
workdir="${1:-$repo/build-release/glimora-data}"
mkdir -p "$workdir"
cd "$workdir"
exec "$repo/build-release/glimora"
