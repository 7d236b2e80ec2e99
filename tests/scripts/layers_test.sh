#!/usr/bin/env bash
# The layer check on small made-up trees: a clean one passes; each way of breaking the
# layers fails, and the check names the file.
#   tests/scripts/layers_test.sh path/to/check-layers.sh
set -uo pipefail
check="$(realpath "$1")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fails=0

# A tree with one file in each of a few folders, all including downward.
clean_tree() {
  rm -rf "$work/t" && mkdir -p "$work/t"/{base,library,widgets,tools,app,tests/core,tests/ui,bench,fuzz,resources}
  cd "$work/t" || exit 1
  echo '#include <QString>' > base/a.h
  echo '#include "base/a.h"' > library/b.h
  echo '#include "library/b.h"' > widgets/c.h
  echo '#include "widgets/c.h"' > tools/d.h
  echo '#include "tools/d.h"' > app/e.cpp
  echo '#include "library/b.h"' > tests/core/x_test.cpp
  echo '#include "tools/d.h"' > tests/ui/y_test.cpp
  echo '#include "library/b.h"' > bench/z.cpp
  echo '#include "base/a.h"' > fuzz/f.cpp
  echo '#include "base/a.h"' > resources/g.cpp
}

expect() {  # expect pass|fail "what" [file the message must name]
  local want="$1" what="$2" names="${3:-}" out rc
  out="$(bash "$check" "$work/t" 2>&1)"; rc=$?
  if { [ "$want" = pass ] && [ "$rc" = 0 ]; } ||
     { [ "$want" = fail ] && [ "$rc" != 0 ] && { [ -z "$names" ] || grep -qF "$names" <<< "$out"; }; }; then
    echo "ok: $what"
  else
    echo "FAIL: $what (status $rc)"; echo "$out" | sed 's/^/  /'; fails=$((fails + 1))
  fi
}

clean_tree; expect pass "a tree whose includes run downward"

cases=(
  'library/b.h|#include "widgets/c.h"|quoted, upward'
  'library/b.h|#include <tools/d.h>|angle brackets'
  'library/b.h|  #include "app/e.h"|indented'
  'library/b.h|# include "widgets/c.h"|a blank after the hash'
  'library/b.h|#include "../widgets/c.h"|a path with ../'
  'base/a.h|#include "library/b.h"|the lowest layer upward'
  'tools/d.h|#include "tools/../app/e.h"|../ inside the path'
  'tests/core/x_test.cpp|#include "widgets/c.h"|a core test above the library'
  'bench/z.cpp|#include "app/e.h"|a benchmark above the library'
  'fuzz/f.cpp|#include "tools/d.h"|a fuzzer above the library'
  'resources/g.cpp|#include "library/b.h"|the resource generator above the base'
)
for c in "${cases[@]}"; do
  IFS='|' read -r file line what <<< "$c"
  clean_tree; echo "$line" >> "$file"
  expect fail "$what" "$file"
done

clean_tree; mkdir -p library/formats && echo '#include "widgets/c.h"' > library/formats/h.cpp
expect fail "a file in a subfolder" "library/formats/h.cpp"
clean_tree; mkdir -p gallery && echo '#include "base/a.h"' > gallery/i.cpp
expect fail "a folder of no layer" "gallery/i.cpp"
clean_tree; mkdir -p tests/extra && echo '#include "base/a.h"' > tests/extra/j_test.cpp
expect fail "a test folder of no layer" "tests/extra/j_test.cpp"

[ "$fails" = 0 ] || { echo "$fails failed"; exit 1; }
echo "all passed"
