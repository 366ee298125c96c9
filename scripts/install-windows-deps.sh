#!/usr/bin/env bash
# Installs what the Windows cross-build and its tests under Wine need on a Debian 12 machine, only
# what is missing, and unpacks pugixml's Debian source into DEST (default build-windows-deps) for the
# cross-build to compile. Header-only libraries come from their -dev packages, GoogleTest from the
# sources the googletest package installs under /usr/src/googletest.
set -euo pipefail
cd "$(dirname "$0")/.."
dest=${1:-build-windows-deps}

packages=(
  cmake ninja-build ccache dpkg-dev python3
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
  wine64
  googletest nlohmann-json3-dev libcli11-dev
  assimp-testmodels
)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# pugixml is compiled from Debian's own source package. A private deb-src list and package lists are
# used for this one call so that the machine's apt configuration is left as it was.
if [ ! -f "$dest/pugixml/src/pugixml.cpp" ]; then
  mkdir -p "$dest"
  dest=$(cd "$dest" && pwd)
  apt_dir="$dest/apt"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d"
  suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
  echo "deb-src http://deb.debian.org/debian $suite main" >"$apt_dir/sources.list"
  apt_options=(
    -o "Dir::Etc::SourceList=$apt_dir/sources.list"
    -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir/cache"
    -o "APT::Sandbox::User=root"
  )
  apt-get "${apt_options[@]}" update -qq
  rm -rf "$dest/source"
  mkdir -p "$dest/source"
  (cd "$dest/source" && apt-get "${apt_options[@]}" source -qq pugixml)
  unpacked=$(find "$dest/source" -mindepth 1 -maxdepth 1 -type d -name 'pugixml-*' | head -n1)
  [ -f "$unpacked/src/pugixml.cpp" ] || { echo "pugixml source not found after apt-get source" >&2; exit 1; }
  rm -rf "$dest/pugixml"
  mv "$unpacked" "$dest/pugixml"
  rm -rf "$dest/source" "$apt_dir"
fi
