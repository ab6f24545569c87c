#!/usr/bin/env bash
# Builds the Debian package from this tree with Debian's own tools
# (debian/, dpkg-buildpackage) and checks it with lintian. The package and
# its build log land in build-deb/ (or $VANTLE_PACKAGE_DIR); the tree itself
# is left as it is: the build runs on a copy.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${VANTLE_PACKAGE_DIR:-$root/build-deb}
"$root/scripts/install-deps.sh" --package

rm -rf "$out"
mkdir -p "$out/src"
if git -C "$root" rev-parse --show-toplevel >/dev/null 2>&1; then
  (cd "$root" && git ls-files -co --exclude-standard -z | xargs -0 cp --parents -t "$out/src")
else
  tar -C "$root" --exclude='./build*' --exclude=./sandbox -cf - . | tar -C "$out/src" -xf -
fi

args=""
if command -v ccache >/dev/null; then
  args="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
fi
(cd "$out/src" && VANTLE_CMAKE_ARGS="$args" DEB_BUILD_OPTIONS="parallel=$(nproc) ${DEB_BUILD_OPTIONS:-}" \
  dpkg-buildpackage -us -uc -b) >"$out/build.log" 2>&1 || {
  tail -n 40 "$out/build.log" >&2
  echo "build-package: dpkg-buildpackage failed, see $out/build.log" >&2
  exit 1
}
# The SANE test backend is for tests only.
if dpkg-deb -c "$out"/vantle_*_*.deb | grep -q vantletest; then
  echo "build-package: the package holds the SANE test backend" >&2
  exit 1
fi
lintian --fail-on error,warning --info "$out"/vantle_*.changes
ls "$out"/vantle_*.deb
