#pragma once
// Closes the handles of removed files on threads of their own. The last close
// of a file whose name is gone gives its blocks back to the file system, and
// a file system that discards freed blocks (an SSD mounted with online
// discard) spends milliseconds per megabyte on it: a backup that replaces an
// older one, or a restore that drops the copies it replaced, need not wait
// for that. The file is gone from its folder before the handle is handed
// over, so nothing can open it again; a crash before the close leaves the
// freeing to the file system's own recovery of removed files.
//
// Safe to call from any thread.

#include <cstdint>

namespace cvn {

// Files smaller than this are closed on the spot: freeing them is quick.
// Larger ones go to a thread even below a megabyte: with online discard each
// freed stretch is a request to the disk that the closing thread waits for,
// and on a busy machine that wait is mostly the thread's wake-up, whatever
// the size.
inline constexpr int64_t CVNLateCloseMinSize = 64 * 1024;

// Opens Path (never through a symbolic link) to keep the file it names alive
// past its removal when it is a regular file of at least CVNLateCloseMinSize
// bytes; answers the handle, or -1 (nothing to keep). Hand the handle to
// CloseRemovedFileLater once the name is removed or replaced.
int HoldFileForRemoval(const char* path) noexcept;
// The same for a plain name in an open folder (Folder a handle of it).
int HoldFileForRemovalAt(int folder, const char* name) noexcept;

// Closes Handle on a thread of its own (on the spot when no thread can be
// started). Handle < 0 is ignored.
void CloseRemovedFileLater(int handle) noexcept;

// Waits until every handle handed over so far is closed.
void WaitForLateCloses() noexcept;

}  // namespace cvn
