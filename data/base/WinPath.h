#pragma once
// Windows paths on this machine. The program builds its paths as Windows text
// ("C:\Program Files (x86)\Tecnar\dati", "\\srv\archivi\", relative paths) and
// keeps them as text; this layer turns one into a host path at the moment a
// file or folder is touched.
//
//   X:\rest              -> $RIAPERTURA_PREFIX/x/rest   (drive letter lower-cased)
//   \\server\share\rest  -> $RIAPERTURA_PREFIX/unc/server/share/rest
//   \rest                -> $RIAPERTURA_PREFIX/c/rest   (root of the current drive, C:)
//   rest                 -> ./rest                      (relative to the current folder)
//
// "\" and "/" are both separators and runs of them collapse. Each component
// that exists is matched without regard to letter case: the exact spelling
// wins, otherwise the first case-insensitive match in sorted order. A
// component that does not exist keeps the spelling it was given.

#include <QString>
#include <QStringList>

namespace riapertura::winpath {

// The folder that plays "My Computer": $RIAPERTURA_PREFIX, else
// $XDG_DATA_HOME/riapertura, else ~/.local/share/riapertura.
QString prefix();

// Host path of a Windows path (see above). Never fails; it does not create anything.
QString toHost(const QString& windowsPath);

// The Windows path a host path stands for, so that a message names the file as
// the user knows it: below the prefix "X:\rest" or "\\server\share\rest";
// any other path (a relative one resolved against the current folder) as it is.
QString toWindows(const QString& hostPath);

// The host paths of the Windows paths a message names ("X:\..." up to a
// quote or the end of the text, without a final "."), in order, each once.
QStringList hostPathsIn(const QString& text);

// True when the text ends with "\" or "/".
bool endsWithSeparator(const QString& windowsPath);

} // namespace riapertura::winpath
