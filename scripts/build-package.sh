#!/usr/bin/env bash
# Builds the Debian package from this tree with Debian's own tools
# (debian/, dpkg-buildpackage) and checks it with lintian and appstreamcli.
# The package and its build log land in build-deb/ (or $VANTLE_PACKAGE_DIR);
# the tree itself is left as it is: the build runs on a copy.
#
# Installs what is missing: Debian's packaging tools, then the package's own
# build dependencies from debian/control (not the whole test set of
# scripts/install-deps.sh). The build runs the tests that need no desktop;
# DEB_BUILD_OPTIONS=nocheck leaves them out (DEB_BUILD_PROFILES=nocheck also
# leaves out their build dependencies).
# DEBFULLNAME and DEBEMAIL, when both are set, name the package's maintainer
# (Maintainer and the changelog's signature line of the copy).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${VANTLE_PACKAGE_DIR:-$root/build-deb}
"$root/scripts/install-deps.sh" --packaging

rm -rf "$out"
mkdir -p "$out/src"
if git -C "$root" rev-parse --show-toplevel >/dev/null 2>&1; then
  (cd "$root" && git ls-files -co --exclude-standard -z | xargs -0 cp --parents -t "$out/src")
else
  tar -C "$root" --exclude='./build*' --exclude=./sandbox -cf - . | tar -C "$out/src" -xf -
fi

# The maintainer, from the environment as Debian's tools take it. The values
# reach the files only through perl's environment, never as code.
if [ -n "${DEBFULLNAME:-}" ] && [ -n "${DEBEMAIL:-}" ]; then
  email=$DEBEMAIL
  # DEBEMAIL may carry a name of its own: "Name <address>".
  if [[ $email =~ \<([^<>]+)\>[[:space:]]*$ ]]; then email=${BASH_REMATCH[1]}; fi
  if [[ ! $email =~ ^[^[:space:]@\<\>]+@[^[:space:]@\<\>]+$ ]] || [[ $DEBFULLNAME == *[$'<>\n\r']* ]]; then
    echo "build-package: DEBFULLNAME or DEBEMAIL is no name and address: '$DEBFULLNAME' '$DEBEMAIL'" >&2
    exit 2
  fi
  export VANTLE_MAINTAINER="$DEBFULLNAME <$email>"
  perl -pi -e 's/^Maintainer: .*$/Maintainer: $ENV{VANTLE_MAINTAINER}/' "$out/src/debian/control"
  perl -pi -e 's/^ -- .*?>(  .*)$/ -- $ENV{VANTLE_MAINTAINER}$1/' "$out/src/debian/changelog"
fi

# The build dependencies of debian/control, by apt, when some are missing.
profiles=${DEB_BUILD_PROFILES:-}
if ! (cd "$out/src" && dpkg-checkbuilddeps ${profiles:+-P "${profiles// /,}"}) 2>/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get build-dep -y -q ${profiles:+--build-profiles="${profiles// /,}"} \
    "$out/src"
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

# The metainfo as software centres read it, beside the desktop entry and
# icons it names, in the package's own tree.
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
dpkg-deb -x "$(ls "$out"/vantle_*_*.deb | head -n 1)" "$tree"
appstreamcli validate-tree --no-net --pedantic "$tree" || {
  echo "build-package: appstreamcli finds fault with the package's metainfo" >&2
  exit 1
}

# lintian, as a normal user where it can: run as root, it takes the
# unprivileged "nobody" when that one can read the package.
lintian_args=(--fail-on error,warning --info "$out"/vantle_*.changes)
if [ "$(id -u)" -eq 0 ] && id nobody >/dev/null 2>&1 && runuser -u nobody -- test -r "${lintian_args[-1]}"; then
  scratch=$(mktemp -d)
  chown nobody "$scratch"
  status=0
  runuser -u nobody -- env HOME="$scratch" TMPDIR="$scratch" lintian "${lintian_args[@]}" || status=$?
  rm -rf "$scratch"
  [ "$status" -eq 0 ] || exit "$status"
else
  [ "$(id -u)" -ne 0 ] || echo "build-package: lintian runs as root (no unprivileged user can read $out)" >&2
  lintian "${lintian_args[@]}"
fi
ls "$out"/vantle_*.deb
