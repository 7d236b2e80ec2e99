#!/usr/bin/env bash
# Fails when a file includes a folder of its own layer's betters. The layers, from the
# ground up: base, library (widget-free features), widgets (the windows' kit), the windows
# (viewer, settings and tools below browser and start, which open them), app (entry point,
# window cycle, command line). Beside the program: the resource generator may use the
# base alone; the core tests, benchmarks and fuzzers the base and the library; the widget
# tests, the tests of the command line and the shared test support anything. Every spelling of an include counts
# ("…", <…>, indented, "# include", paths with ../), in every subfolder; a folder with
# sources that is in no layer fails too.
#   scripts/check-layers.sh [root]   (default: the repository)
set -euo pipefail
root="${1:-$(dirname "$0")/..}"
cd "$root"
# The program's folders: their rank.
declare -A rank=([base]=0 [library]=1 [widgets]=2 [viewer]=3 [settings]=3 [tools]=3
                 [browser]=4 [start]=4 [app]=5)
# Folders beside the program: the lowest rank they may not include.
declare -A ceiling=([resources]=1 [tests/core]=2 [bench]=2 [fuzz]=2 [tests/support]=6 [tests/ui]=6 [tests/app]=6)
# Folders that hold no sources of the program's layers.
skip_re='^(build[^/]*|docs|packaging|scripts|tests/e2e|tests/scripts|\.git)(/|$)'
bad=0
complain() { echo "layers: $*"; bad=1; }

# Sets `who` to the folder (a key of rank or ceiling) a repository path belongs to, or
# to nothing.
owner() {
  local p="$1" key
  who=""
  for key in "${!ceiling[@]}"; do [[ "$p" == "$key"/* ]] && { who="$key"; return; }; done
  key="${p%%/*}"
  if [ -n "${rank[$key]+x}" ] && [[ "$p" == */* ]]; then who="$key"; fi
}

# Every source file, and the folders that hold them.
mapfile -t files < <(find . -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' \) -printf '%P\n' |
                     grep -Ev "$skip_re" | LC_ALL=C sort)
for f in "${files[@]}"; do
  owner "$f"
  [ -n "$who" ] || complain "$f is in a folder of no layer (add it to scripts/check-layers.sh)"
done

include_re='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^">]*)[">]'
# "file:line:text" of every include of every file, at once.
while IFS= read -r hit; do
  f="${hit%%:*}"; rest="${hit#*:}"; n="${rest%%:*}"; text="${rest#*:}"
  owner "$f"; from="$who"
  [ -n "$from" ] || continue
  if [ -n "${rank[$from]+x}" ]; then limit="${rank[$from]}"; else limit="${ceiling[$from]}"; fi
  [[ "$text" =~ $include_re ]] || continue
  inc="${BASH_REMATCH[1]}"
  # A path relative to the including file names a folder of the repository.
  if [[ "$inc" == ./* || "$inc" == ../* ]]; then
    inc="$(realpath -m --relative-to=. "$(dirname "$f")/$inc")"
  elif [[ "$inc" == *./* ]]; then
    inc="$(realpath -m --relative-to=. "./$inc")"
  fi
  owner "$inc"; target="$who"
  [ -n "$target" ] && [ -n "${rank[$target]+x}" ] || continue
  [ "$target" = "$from" ] && continue
  if [ "${rank[$target]}" -ge "$limit" ]; then
    complain "$f:$n includes $target/ (layer ${rank[$target]}) from $from: $text"
  fi
done < <(if [ ${#files[@]} -gt 0 ]; then grep -nHE "$include_re" "${files[@]}" || true; fi)
if [ "$bad" -ne 0 ]; then exit 1; fi
echo "layers: every include runs downward"
