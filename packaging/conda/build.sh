#!/usr/bin/env bash
# conda-build's build step, run in the unpacked source ($SRC_DIR): vantro
# built with $CPU_COUNT jobs and installed into the environment's $PREFIX by
# the project's own install script.
set -euo pipefail
cd "${SRC_DIR:-.}"
VANTRO_JOBS=${CPU_COUNT:-1} VANTRO_BUILD_DIR=build-conda scripts/install.sh "$PREFIX"
