#!/usr/bin/env bash
# make lint: builds the Debian packages as a distribution would (prefix /usr,
# Release, hardening flags of the top-level build) and runs the linters a
# distribution runs on them:
#   lintian --pedantic            on both packages: no error, no warning
#   desktop-file-validate         on the desktop file the package installs
#   appstreamcli validate --pedantic --no-net   on its AppStream file
# and checks the Flatpak manifest with flatpak-builder --show-manifest.
# Exits non-zero when any of them finds something.
#
#   scripts/lint-packages.sh [BUILD_DIR]   (default: build-package)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-package}
jobs=${JOBS:-$(nproc)}
[ "$jobs" -gt 6 ] && jobs=6

for tool in cmake cpack lintian desktop-file-validate appstreamcli flatpak-builder; do
  if ! command -v "$tool" >/dev/null; then
    echo "lint: $tool is missing (scripts/install-deps.sh --lint installs it)" >&2
    exit 1
  fi
done

echo "== building the packages in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
      -DCMAKE_STRIP="$root/scripts/strip-for-package.sh" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB -B "$build/packages" >/dev/null)
debs=("$build"/packages/*.deb)
for deb in "${debs[@]}"; do echo "   $(basename "$deb")"; done

failed=0
run() {
  local name=$1; shift
  echo "== $name"
  if "$@"; then echo "   clean"; else echo "   FAILED: $name" >&2; failed=1; fi
}

# Lintian refuses to say more than a warning when run as root; that line is
# noise here.
lintian_clean() {
  lintian --pedantic --display-info --fail-on error,warning "${debs[@]}" 2>&1 |
    grep -v '^running with root privileges is not recommended!$' || true
  lintian --pedantic --fail-on error,warning "${debs[@]}" >/dev/null 2>&1
}
run "lintian --pedantic" lintian_clean

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$tree"; done
desktop_files=("$tree"/usr/share/applications/*.desktop)
metainfo_files=("$tree"/usr/share/metainfo/*.metainfo.xml)
run "desktop-file-validate ${desktop_files[*]##*/}" desktop-file-validate "${desktop_files[@]}"
run "appstreamcli validate --pedantic ${metainfo_files[*]##*/}" \
    appstreamcli validate --pedantic --no-net --explain "${metainfo_files[@]}"

# The manifest can be read and checked here; building it needs the GNOME
# runtime, which only a network reaches (README.md, "Flatpak").
manifests=("$root"/packaging/flatpak/*.yml)
# flatpak-builder keeps state in the directory it runs in.
show_manifest() { (cd "$tree" && flatpak-builder --show-manifest "$1" >/dev/null); }
for manifest in "${manifests[@]}"; do
  run "flatpak-builder --show-manifest ${manifest##*/}" show_manifest "$manifest"
done

if [ "$failed" -ne 0 ]; then
  echo "lint: some linters found problems" >&2
  exit 1
fi
echo "lint: all clean"
