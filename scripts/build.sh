#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR) with the given CMake options.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja "$@" >/dev/null
# Two jobs by default: the build machines have two cores, shared.
cmake --build "$BUILD_DIR" -j "${BUILD_JOBS:-2}"
