#pragma once
// What the fuzz targets share: a scratch drive prefix of their own (settings
// file, workgroup files), set up once per process, and the input as text.

#include <QString>
#include <cstddef>
#include <cstdint>

namespace riapertura::fuzz {

// The scratch prefix (RIAPERTURA_PREFIX points at it), created on first use
// with riapertura.ini and the company workgroup file.
const QString& scratchPrefix();
// Windows path of the company workgroup file in the scratch prefix.
QString workgroup();
// The input as text: UTF-8, invalid sequences replaced.
QString text(const uint8_t* data, size_t size);
// A failed check: the fuzzer records the input that made it.
[[noreturn]] void violated(const char* what);

} // namespace riapertura::fuzz
