#pragma once
// Copies out of a memory mapping of a file, surviving a fault on its pages.
// Touching a mapped page whose bytes the disk cannot deliver (a read error),
// or one that lies past the file's end because the file was cut short after
// it was mapped, raises SIGBUS, which ends the process, where a read call
// would have answered an error. A copy made here answers false instead.
//
// How: a SIGBUS handler of the process, installed by the first copy, and a
// marker of this thread's copy (the source range and a jump back into the
// copy). A fault the kernel reports at an address inside the range this
// thread is copying jumps back and the copy answers false; every other
// SIGBUS (another address, a thread not copying, a signal sent by a process)
// goes on to the handler that was in place before the first copy (a
// sanitizer's, a test's), or gets the default action and ends the process as
// it did before. A handler installed for SIGBUS after the first copy replaces
// this one, and a fault in a copy then ends the process again.
//
// Threads may copy at once, each with its own marker.

#include <cstddef>

namespace cvn {

// Copies Count bytes from Source, inside a read-only mapping of a file, to
// Target: true when done; false when a page of the source faulted, with
// Target then holding an unknown part of the bytes. Takes no lock and
// allocates nothing, so that no state is left behind when a fault cuts it
// short. Requires: Target lies outside any mapping of a file (a fault there
// is no read error, and is passed on).
bool CopyFromMapping(void* target, const void* source, size_t count) noexcept;

}  // namespace cvn
