#pragma once
// What the process settles before anything else runs, shared by every program
// that presses the run (the window, the batch, the window's benchmark).

namespace riapertura {

// A file size limit becomes a write that fails with a message naming its file,
// never a death by signal with every database left to its journal. The local
// time zone is named once, so that the C library reads it once instead of
// looking at /etc/localtime again at every local time conversion (several per
// restored article).
void setUpProcess();

} // namespace riapertura
