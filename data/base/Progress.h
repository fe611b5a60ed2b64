#pragma once
// How a front end keeps taking its events while the data layer works: a
// statement of millions of rows, a commit that waits on the disk, a file copy.

#include <functional>

namespace riapertura::progress {

// The handler is called only on the thread that set it, and must not use a
// database or a folder operation. An empty function removes it.
void setHandler(std::function<void()> handler);

// Calls the handler when one is set and this is its thread.
void tick();

// Runs work. With a handler set, the work runs on a helper thread while this
// thread calls the handler every few milliseconds; whatever the work throws
// is thrown here. Without one, the work runs here. The work must not need
// this thread (no handler, no window).
void whileWorking(const std::function<void()>& work);

} // namespace riapertura::progress
