#pragma once

namespace velmora::audio {

// How a capture ended, as the recorder tells it.
enum class Outcome {
    Quiet,        // the recorder went: a recording that ran is finished into its file, untold
    StartFailed,  // no audio came, or the server or the file refused
    Stopped,      // the recording asked to stop is complete in its file
    Faulted,      // it ended by itself, or after a stop the file could not be completed
};

struct CaptureEnd {
    bool quit = false;        // the recorder goes
    bool running = false;     // audio came
    bool stopping = false;    // a stop was asked
    bool complete = false;    // stopping, and all the audio up to the click came
    bool diskFailed = false;  // a write, a sync or the final header failed
    bool faulted = false;     // something ended the capture by itself: the input, the server
};

// A stop is a stop when the file was written whole, and either all its audio came or nothing but
// time ran out waiting for the rest (the file then holds what arrived). When the input or the
// server went away before the tail came, it is told as any lost input is.
constexpr Outcome outcomeOf(const CaptureEnd& end) {
    if (end.quit) return Outcome::Quiet;
    if (!end.running) return Outcome::StartFailed;
    if (end.stopping && !end.diskFailed && (end.complete || !end.faulted)) return Outcome::Stopped;
    return Outcome::Faulted;
}

}  // namespace velmora::audio
