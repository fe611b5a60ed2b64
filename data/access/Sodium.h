#pragma once
// libsodium: the password hashes of the workgroup, the hashes of the copies' manifests
// and of the fingerprints, the keyed hashes of the code tables.

namespace riapertura::workgroup {

// Readies libsodium for use (err::EngineFailure when it cannot be).
void initSodium();

} // namespace riapertura::workgroup
