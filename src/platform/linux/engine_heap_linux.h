// The web engine's allocator in the program's own process.
//
// While the panel draws (once a second with a timer running), the allocator's
// scavenger thread wakes two or three times a second to give freed pages back
// to the system, which cost about a tenth of the process's own CPU. The
// program stops that thread and gives the pages back itself when the page
// goes (release_engine_heap), which is when there is something to give.
//
// The calls are the engine's own exported functions, not its public API, so
// they are looked up by name at run time: an engine without them keeps its
// thread, and everything else works as before.
#pragma once

namespace tallyden::platform {

// Stops the scavenger thread; false when the engine has no such call. Waits
// until the thread has finished what it was doing: tens of milliseconds once
// the engine has allocated.
bool stop_engine_heap_scavenger();

// The same on a short-lived thread of its own, so that the wait stays out of
// the program's start.
void stop_engine_heap_scavenger_aside();

// Gives the allocator's free pages back to the system now; false when the
// engine has no such call.
bool release_engine_heap();

}  // namespace tallyden::platform
