#pragma once

// A thread held up as a loaded machine holds one up: this test program's own poll() stands in
// front of the C library's, and once armed, the next call from another thread that watches an
// eventfd (a mainloop's wake-up, as the recorder's thread has) waits first, so that what the
// poll watches (audio, a request) piles up meanwhile and is all there when it looks. A real
// scheduler cannot be made to stall one chosen thread on demand.

namespace velmora::test::held_thread {

// The next such poll() waits `milliseconds` before it looks.
void holdNextPoll(int milliseconds);
// Whether a poll() is waiting now.
bool held();

}  // namespace velmora::test::held_thread
