#pragma once

// A disk that fails on demand: this test program's own pwrite(), fdatasync() and fchmod() stand in
// front of the C library's, and fail with EIO on one chosen file once armed, as a dying disk or a
// lost network mount does. A real file system cannot be made to fail so on demand.

#include <QByteArray>

namespace velmora::test::failing_disk {

enum class Call { Write, Sync, Chmod };

// From now on, `call` on the file at `path` fails with EIO, every time until heal().
void fail(const QByteArray& path, Call call);
void heal();
// How many calls failed since the last fail().
int failures();

}  // namespace velmora::test::failing_disk
