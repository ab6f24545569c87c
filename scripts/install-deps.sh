#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the agent and its tests need;
# with --package also Debian's packaging tools and debootstrap (for
# scripts/install-test.sh); with --packaging only the packaging tools
# (scripts/build-package.sh, which then installs the package's own build
# dependencies from debian/control).
# Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang clang-format libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools libqt6svg6
  libplist-dev libglib2.0-dev
  adwaita-icon-theme shared-mime-info
  libgtest-dev libgmock-dev libbenchmark-dev
  valgrind libsystemd-dev libxcb1-dev
  python3 dbus python3-dbus python3-dbusmock libglib2.0-bin
  haskell-status-notifier-item-utils haskell-gtk-sni-tray-utils python3-gi
  sway waybar grim qt6-wayland
  xvfb openbox tint2 xdotool x11-utils imagemagick
  dex desktop-file-utils systemd appstream
  libsane-dev libsane1
  libleptonica-dev libtesseract-dev tesseract-ocr-eng qpdf img2pdf tesseract-ocr
  libcups2-dev xdg-utils poppler-utils cups-daemon cups-client
  bindfs
)

packaging=(dpkg-dev debhelper fakeroot lintian appstream)
case "${1:-}" in
  "") ;;
  --package) packages+=("${packaging[@]}" debootstrap) ;;
  --packaging) packages=("${packaging[@]}") ;;
  *) echo "usage: $0 [--package | --packaging]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
