#!/usr/bin/env bash
# The Debian package on a fresh Debian 12 (README.md, Install):
#   scripts/install-test.sh [--deb FILE]
# Builds the package (scripts/build-package.sh) unless one is given, makes a
# fresh minimal Debian 12 root (debootstrap --variant=minbase) in a temporary
# folder, with packages from apt's configured Debian mirror only, installs the
# package there with apt and, as a user on a private desktop
# (desktop-session.sh), runs tests/install/inside.py first; installs the
# package again over itself (dpkg -i, the maintainer scripts' upgrade path)
# and runs inside.py after-upgrade. Then it removes the
# package and checks that none of its files are left, and that the agent's
# autostart entry left in the user's home starts nothing and says nothing
# (dex, and systemd's autostart generator). Needs root. Not run by CI: it
# takes several minutes and downloads the base system.
# VANTLE_DEBOOTSTRAP_CACHE keeps the downloaded packages between runs.
# The installed agent watches SANE: inside, it reads the project's SANE test
# backend, taken from the build tree (scripts/build.sh, or
# $VANTLE_BUILD_DIR) into a folder of the test's own, never into the package.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VANTLE_BUILD_DIR:-$root/build}
test_backend=$build/sane-test/lib/libsane-vantletest.so.1

deb=""
while (($#)); do
  case "$1" in
    --deb) deb=$(realpath "$2"); shift ;;
    *) echo "usage: $0 [--deb FILE]" >&2; exit 2 ;;
  esac
  shift
done
[ "$(id -u)" -eq 0 ] || { echo "install-test: needs root (debootstrap, chroot)" >&2; exit 2; }
[ -f "$test_backend" ] || { echo "install-test: $test_backend is missing: run scripts/build.sh first" >&2; exit 2; }

# Everything below runs in private mount and process namespaces, so no
# mount and no process outlives the test.
if [ -z "${VANTLE_INSTALL_TEST_INSIDE:-}" ]; then
  "$root/scripts/install-deps.sh" --package
  if [ -z "$deb" ]; then
    "$root/scripts/build-package.sh"
    deb=$(ls "$root"/build-deb/vantle_*.deb | head -n 1)
  fi
  exec env VANTLE_INSTALL_TEST_INSIDE=1 unshare --mount --pid --fork --propagation private "$0" --deb "$deb"
fi

start=$(date +%s)
step() { echo "install-test: $*"; }
fail() { echo "install-test: FAILED: $*" >&2; exit 1; }

work=$(mktemp -d /var/tmp/vantle-install-test.XXXXXX)
target=$work/root
cleanup() {
  for m in "$target/dev/shm" "$target/dev/pts" "$target/proc"; do
    mountpoint -q "$m" 2>/dev/null && umount "$m"
  done
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT

mirror=$(apt-get indextargets --format '$(REPO_URI) $(CODENAME)' 2>/dev/null | awk '$2 == "bookworm" {print $1; exit}')
[ -n "$mirror" ] || fail "apt has no Debian 12 (bookworm) mirror configured"
cache=${VANTLE_DEBOOTSTRAP_CACHE:-/var/cache/vantle-install-test}
mkdir -p "$cache"

step "debootstrap (minbase, bookworm) from $mirror"
debootstrap --variant=minbase --cache-dir="$cache" bookworm "$target" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { tail -n 20 "$work/debootstrap.log" >&2; fail "debootstrap"; }
# The host's Debian sources (updates and security too), so the package's
# dependencies resolve as on this machine; nothing else.
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  cp /etc/apt/sources.list.d/debian.sources "$target/etc/apt/sources.list.d/"
  : >"$target/etc/apt/sources.list"
fi
mount -t proc proc "$target/proc"
mkdir -p "$target/dev/pts" "$target/dev/shm"
mount -t devpts -o newinstance,ptmxmode=0666 devpts "$target/dev/pts"
mount -t tmpfs -o mode=1777 tmpfs "$target/dev/shm"

in_root() { chroot "$target" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }

step "apt install ./$(basename "$deb")"
cp "$deb" "$target/tmp/"
in_root apt-get update -q >"$work/apt.log" 2>&1 || { tail "$work/apt.log" >&2; fail "apt-get update"; }
in_root apt-get install -y -q "/tmp/$(basename "$deb")" >>"$work/apt.log" 2>&1 ||
  { tail -n 30 "$work/apt.log" >&2; fail "apt install of the package"; }
in_root dpkg-query -L vantle >"$work/files"
if grep -q vantletest "$work/files"; then fail "the package holds the SANE test backend"; fi
# What the package pulled in is enough for every program in it.
while IFS= read -r f; do
  [ -f "$target$f" ] && [ -x "$target$f" ] || continue
  if in_root ldd "$f" 2>/dev/null | grep -q "not found"; then fail "$f: a library is missing: $(in_root ldd "$f" | grep 'not found')"; fi
done <"$work/files"

# The agent's resources (below share/) are reached through its bundle.
for f in kiv_osx.png en.lproj/Localizable.strings MainMenu.interface; do
  [ -f "$target/usr/lib/vantle/agent/Vantle Agent.app/Contents/Resources/$f" ] || fail "the agent's $f is not found"
done

step "the test's own tools: a private desktop and dex"
in_root apt-get install -y -q --no-install-recommends xvfb xauth openbox tint2 x11-utils dbus dex python3 procps \
  >>"$work/apt.log" 2>&1 || { tail -n 30 "$work/apt.log" >&2; fail "apt install of the test's tools"; }
in_root useradd --create-home --shell /bin/sh tester
mkdir -p "$target/opt/vantle-test"
cp "$root/scripts/desktop-session.sh" "$root/tests/host/desktop_checks.py" "$root/tests/install/inside.py" \
  "$target/opt/vantle-test/"
# SANE's configuration for the test: only the test backend (the stock one,
# which the package's libsane1 brings, probes the network).
mkdir -p "$target/opt/vantle-test/sane/lib" "$target/opt/vantle-test/sane/config"
cp -L "$test_backend" "$target/opt/vantle-test/sane/lib/"
cp "$build/bin/vantle-sane-test" "$target/opt/vantle-test/sane/"
printf 'vantletest\n' >"$target/opt/vantle-test/sane/config/dll.conf"
as_tester() {
  chroot --userspec=tester:tester "$target" env -i HOME=/home/tester USER=tester LOGNAME=tester \
    PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 "$@"
}

step "--version, the first start, a second start, a scanner button through SANE, the login items, a simulated next login, trying without a scanner"
as_tester /opt/vantle-test/desktop-session.sh -- python3 /opt/vantle-test/inside.py first ||
  fail "inside the installed system"

step "the package installed again over itself, as an upgrade does"
in_root dpkg -i "/tmp/$(basename "$deb")" >>"$work/apt.log" 2>&1 || fail "dpkg -i over the installed package"
as_tester /opt/vantle-test/desktop-session.sh -- python3 /opt/vantle-test/inside.py after-upgrade ||
  fail "after the upgrade"
leftover=$(ls "$target"/home/tester/.config/autostart/vantle-login-item-*.desktop)
grep -q "^TryExec=/usr/lib/vantle/" $leftover || fail "the agent's autostart entry has no TryExec"

step "apt remove, then purge"
in_root apt-get remove -y -q vantle >>"$work/apt.log" 2>&1 || fail "apt remove"
check_gone() {
  while IFS= read -r f; do
    [ "$f" = "/." ] && continue
    if [ -d "$target$f" ] && [ ! -L "$target$f" ]; then
      # A folder may stay only when another package owns it.
      in_root dpkg-query -S "$f" >/dev/null 2>&1 || fail "left after $1: folder $f"
    elif [ -e "$target$f" ] || [ -L "$target$f" ]; then
      fail "left after $1: $f"
    fi
  done <"$work/files"
}
check_gone remove
[ ! -e "$target/usr/lib/vantle" ] || fail "/usr/lib/vantle is left"
# Nothing of it is left to purge (no conffiles); dpkg says so and succeeds.
in_root dpkg --purge vantle >>"$work/apt.log" 2>&1 || fail "dpkg --purge"
check_gone purge
[ -f "$leftover" ] || fail "purging touched the user's home"

step "the leftover autostart entry: dex and systemd's generator start nothing and say nothing"
# A control entry beside it, which both must see, so silence proves something.
printf '[Desktop Entry]\nType=Application\nName=Control\nExec=/bin/true\n' \
  >"$target/home/tester/.config/autostart/control.desktop"
dry=$(as_tester dex -a -d -s /home/tester/.config/autostart 2>&1) || fail "dex -a -d failed: $dry"
grep -q "/bin/true" <<<"$dry" || fail "dex did not see the control entry: $dry"
! grep -qi vantle <<<"$dry" || fail "dex would start the leftover entry: $dry"
out=$(as_tester dex -a -s /home/tester/.config/autostart 2>&1) || fail "dex -a failed: $out"
[ -z "$out" ] || fail "dex -a said: $out"
# systemd's generator as the user's session would run it, in the installed
# system when systemd came with the package's dependencies, else on this one.
generator=/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator
if [ -x "$target$generator" ]; then
  as_tester sh -c "mkdir -p /tmp/generated && XDG_CONFIG_DIRS=/nonexistent $generator /tmp/generated /tmp/generated /tmp/generated" 2>/dev/null
  generated=$target/tmp/generated
else
  generated=$work/generated
  mkdir -p "$generated"
  XDG_CONFIG_HOME=$target/home/tester/.config XDG_CONFIG_DIRS=$work/none \
    "$generator" "$generated" "$generated" "$generated" 2>/dev/null
fi
[ -e "$generated/app-control@autostart.service" ] || fail "the autostart generator did not see the control entry"
if [ -n "$(find "$generated" -name '*vantle*')" ]; then fail "the autostart generator made a unit for the leftover entry"; fi
step "passed in $(($(date +%s) - start)) s (after the package's build)"
