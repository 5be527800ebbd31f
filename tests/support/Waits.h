#pragma once

namespace velmora::test {

// How long a test waits for a recording to end after its stop: the stop's tail and the last flush
// to disk, which the disk of a loaded machine can hold up for seconds. A wait, not a measure: how
// quick a stop is belongs to the benchmarks.
inline constexpr int kRecordingEndsMs = 20000;

}  // namespace velmora::test
