#!/usr/bin/env bash
# Sets up a sample installation and runs the program's main job on it: the
# window when there is a display, the same run without a window otherwise.
# The demo build opens the current year, so that today passes the date guard.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

year=$(date +%Y)
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRIAPERTURA_BUILD_TESTS=OFF \
      -DRIAPERTURA_BUILD_BENCH=OFF -DRIAPERTURA_OLD_YEAR=$((year - 1)) -DRIAPERTURA_NEW_YEAR="$year" >/dev/null
cmake --build build-demo -j"$(nproc)" --target riapertura riapertura-sample

export RIAPERTURA_PREFIX="${RIAPERTURA_PREFIX:-$PWD/demo-prefix}"
build-demo/tools/riapertura-sample --prefix "$RIAPERTURA_PREFIX" --force "$@"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    exec build-demo/app/riapertura
fi

status=0
build-demo/app/riapertura --batch --yes || status=$?
root="$RIAPERTURA_PREFIX/c/Program Files (x86)/Tecnar"
echo
echo "Copia di salvataggio: $(ls -d "$root"/Copia_dati_* 2>/dev/null | tail -n 1)"
echo "Nuovi esercizi:       $(ls -d "$root"/dati/esercizi/Azienda_*/"$year" 2>/dev/null | tr '\n' ' ')"
echo "File di log:          $RIAPERTURA_PREFIX/c/programmi/quorva/dati/tmp/log_Riapertura_$year.txt"
exit $status
