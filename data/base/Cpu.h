#pragma once
// The processor's vector state between the libraries the program runs.

namespace riapertura::cpu {

// Clears the upper halves of the 256-bit vector registers, where code run
// before left them in use without clearing them. Qt's keyed hash of a text
// (any lookup in a QHash by QString) does so on processors with VAES; until
// they are cleared, every older-style vector instruction after it (SQLite's,
// the C library's, ours) waits on them, and the engine's work runs about 15 %
// slower. Does nothing on processors without 256-bit registers.
void clearUpperVectorState() noexcept;

} // namespace riapertura::cpu
