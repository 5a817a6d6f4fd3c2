#!/usr/bin/env bash
# The main job. Installs what is missing, builds, and runs what exists so far.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
echo "Built into build/."
