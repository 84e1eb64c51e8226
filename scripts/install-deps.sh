#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ccache
  libgtk-4-dev libadwaita-1-dev libwebkitgtk-6.0-dev libsoup-3.0-dev glib-networking
  libssl-dev openssl libzip-dev nlohmann-json3-dev libboost1.81-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth dbus dbus-x11 x11-apps imagemagick fonts-cantarell xdotool gstreamer1.0-plugins-good
  zip unzip curl minisign util-linux iproute2
  clang-15 libfuzzer-15-dev llvm-15
  gettext libglib2.0-bin desktop-file-utils weston
)
# --bench: the reference programs of the benchmarks; --lint: the linters of
# the packages (scripts/lint-packages.sh).
case "${1:-}" in
  --bench) packages+=(wrk nginx-light hyperfine jq python3) ;;
  --lint) packages+=(lintian appstream flatpak-builder dpkg-dev) ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
