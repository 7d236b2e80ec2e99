#!/usr/bin/env bash
# The Debian package made from a build as the README makes it (cpack -G DEB), checked by
# lintian as Debian checks its own: no error and no warning. The package goes to a
# temporary folder; the build's own files stay as they were.
#   check-package.sh <build folder>
set -euo pipefail
build=$(realpath "$1")
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
command -v lintian > /dev/null || { echo "FAIL: lintian is not installed (scripts/install-deps.sh --test)"; exit 1; }

(cd "$out" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" > "$out/cpack.log" 2>&1) || {
  cat "$out/cpack.log"
  echo "FAIL: cpack could not make the package"
  exit 1
}
deb=$(find "$out" -maxdepth 1 -name 'glimora_*.deb' | head -1)
[ -n "$deb" ] || { cat "$out/cpack.log"; echo "FAIL: no package made"; exit 1; }
echo "package: $(basename "$deb")"
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'
dpkg-deb --contents "$deb" | awk '{ print $6 }' | grep -E 'man1|doc/glimora' || true

# Every tag, informational ones included, is shown; errors and warnings fail.
lintian --info --display-info --fail-on error,warning "$deb" 2>&1 | grep -v 'running with root privileges' | tee "$out/lintian.log"
status=${PIPESTATUS[0]}
if [ "$status" != 0 ] || grep -qE '^[EW]: ' "$out/lintian.log"; then
  echo "FAIL: lintian reports errors or warnings"
  exit 1
fi
echo "ok: lintian reports no error and no warning"
