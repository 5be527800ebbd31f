#pragma once

// A disk that fails on demand: this test program's own pwrite(), fdatasync(), fsync() and fchmod()
// stand in front of the C library's, and fail with EIO on one chosen file once armed, as a dying
// disk or a lost network mount does, or stall on it as a slow one does. A real file system cannot
// be made to fail or stall so on demand.

#include <QByteArray>

namespace velmora::test::failing_disk {

// Sync is fdatasync(), of a file's data; FullSync is fsync(), which the program calls on folders
// after a rename into them, and on a recording before its save.
enum class Call { Write, Sync, FullSync, Chmod };

// From now on, `call` on the file at `path`, or on any file in it where it is a folder, fails with
// EIO, every time until heal().
void fail(const QByteArray& path, Call call);
// From now on, `call` on the file at `path` (or in it) takes `milliseconds` longer, then goes
// through, every time until heal().
void stall(const QByteArray& path, Call call, int milliseconds);
void heal();
// How many calls failed since the last fail().
int failures();
// How many calls are stalling now.
int stalled();

}  // namespace velmora::test::failing_disk
