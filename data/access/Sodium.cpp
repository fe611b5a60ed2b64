/*
 * Readies libsodium; it may be called repeatedly, and only a negative result is a failure.
 */
#include "access/Sodium.h"

#include "base/Error.h"

#include <sodium.h>

namespace riapertura::workgroup {

void initSodium() {
    if (sodium_init() < 0)
        throw Error(err::EngineFailure,
                    QStringLiteral("Impossibile inizializzare la libreria libsodium"));
}

} // namespace riapertura::workgroup
