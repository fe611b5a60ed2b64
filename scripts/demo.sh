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
# The sample was just written anew: whatever its new year held before is not worth keeping.
build-demo/app/riapertura --batch --yes --replace-new-year || status=$?
root="$RIAPERTURA_PREFIX/c/Program Files (x86)/Tecnar"
echo
# Folder names are matched without regard to case, as the program does.
found() { find "$root" -maxdepth 5 -type d -ipath "$1" 2>/dev/null | sort; }
echo "Copia di salvataggio: $(found "$root/copia_dati_*" | grep -iv '/copia_dati_[^/]*/' | tail -n 1)"
echo "Nuovi esercizi:"
found "$root/dati/esercizi/azienda_*/$year" | sed 's/^/  /'
echo "File di log:          $(find "$RIAPERTURA_PREFIX/c" -maxdepth 5 -type f -iname "log_Riapertura_$year.txt" | head -n 1)"
exit $status
