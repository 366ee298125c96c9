#!/usr/bin/env bash
# Installs the npm packages of tools/viewer (three.js and its bundler for scene-import's --view page, the
# Khronos glTF validator and the browser driver the tests use), at the versions package-lock.json pins.
# Node.js and npm come from Debian when the machine has none.
set -euo pipefail
cd "$(dirname "$0")/../tools/viewer"

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends nodejs npm
fi

# npm ci starts from scratch, so it only runs when the installed set differs from the lock file.
if ! cmp -s package-lock.json node_modules/.scene-import-lock.json 2>/dev/null; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json node_modules/.scene-import-lock.json
fi
