#!/usr/bin/env bash
# Takes the README's pictures under Xvfb: the confirmation with its preview,
# the report after a run, the window at the end and the verification, into docs/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target screenshots
QT_QPA_PLATFORM=xcb LANG=C.UTF-8 xvfb-run -a -s "-screen 0 1400x1000x24" build/tests/screenshots docs
ls -l docs/*.png
