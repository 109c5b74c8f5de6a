#!/usr/bin/env bash
# Builds the pages into ui/dist (with dist/assets.json, which the executable embeds). Installs the
# pages' packages first when node_modules is missing or older than package-lock.json. Called by
# the native build whenever a file of the pages changed.
set -euo pipefail
cd "$(dirname "$0")/../ui"

if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
npm run build --silent
