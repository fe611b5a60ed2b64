#!/usr/bin/env bash
# Fails when a C++ file of the repository is not as clang-format (.clang-format) writes it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
echo "clang-format: every C++ file as formatted"
