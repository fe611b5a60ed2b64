#!/usr/bin/env bash
# Installs the Debian packages the build, the tests (with the install and
# package checks: dpkg-dev builds the package, lintian judges it, man-db
# checks the manual pages), the demo and the sanitizer and fuzzing passes
# (clang, its libFuzzer runtime) need, when missing.
set -euo pipefail

packages=(g++ cmake make pkg-config qt6-base-dev qt6-translations-l10n libsqlite3-dev
          libsodium-dev libgtest-dev libgmock-dev libbenchmark-dev fonts-dejavu-core
          xvfb xauth clang libclang-rt-14-dev clang-format desktop-file-utils dpkg-dev
          lintian man-db)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
run() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
run env DEBIAN_FRONTEND=noninteractive apt-get update
run env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
