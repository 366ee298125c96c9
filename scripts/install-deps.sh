#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine; only what is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libpugixml-dev nlohmann-json3-dev libcli11-dev libzip-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  assimp-testmodels assimp-utils python3-collada python3-pil
  libtinygltf-dev libstb-dev libpng-dev libturbojpeg0-dev libtiff-dev libwebp-dev libopenexr-dev chromium
  clang libclang-rt-14-dev clang-format python3
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The viewer page's script and the glTF tests' tools come from the npm registry.
bash "$(dirname "$0")/install-web-tools.sh"
