#pragma once

#include <pulse/pulseaudio.h>

#include <optional>

#include <QString>

#include "Delivery.h"
#include "Fragments.h"
#include "StreamClock.h"
#include "audio/common/PulseHandles.h"
#include "base/AudioFormat.h"

namespace velmora::audio {

// How a record stream is opened beyond its source and fragment.
struct StreamOptions {
    bool timed = false;  // the server's clock kept current without asking (capturedAt())
    bool fixed = false;  // never moved to another source: it ends when its source goes
};

// One record stream on a connection: its fragment, its server's clock and the name of the input
// it records from. What it delivers is taken with takeAll(), when the listener hears it came.
class CaptureStream {
  public:
    class Listener {
      public:
        // Audio came, or the server left a hole.
        virtual void audioCame() = 0;
        // The server says the stream overran.
        virtual void overrunTold() = 0;
        // The server's clock, as asked by askClock(); none when it could not be read.
        virtual void clockRead(const std::optional<ServerTiming>& timing) = 0;
        // The input recorded from is now `name`: the stream began on it, or the server moved it.
        virtual void inputNamed(const QString& name) = 0;
        virtual void streamFailed(const QString& reason) = 0;

      protected:
        ~Listener() = default;
    };

    CaptureStream(const base::AudioFormat& format, Listener& listener);

    // Opens the stream on `context`, which is ready, from `source` by its name, or from the
    // default input (which it then follows as it changes) where `source` is empty, with
    // `fragment`; false, with the reason, when the server refused at once.
    bool open(pa_context* context, const QString& source, Usec fragment, QString& reason,
              StreamOptions options = {});
    // Closes the stream; the listener hears nothing more.
    void close();
    bool isOpen() const { return bool(stream_); }

    const pa_sample_spec& spec() const { return spec_; }
    double bytesPerSecond() const { return double(pa_bytes_per_second(&spec_)); }
    Usec duration(std::size_t bytes) const { return Usec(pa_bytes_to_usec(bytes, &spec_)); }

    // Asks the server for `fragment`, unless that is what was asked last. A stream that is not
    // ready yet keeps the one it was opened with.
    void setFragment(Usec fragment);
    Usec askedFragment() const { return asked_; }
    // The fragment the server chose; zero until it told.
    Usec reportedFragment() const { return reported_; }

    // Asks the server for the stream's clock, unless a question is open or the stream is not
    // ready; clockRead() answers. False when the question could not be asked.
    bool askClock();
    // When the byte `position` of the stream was captured, in seconds of the steady clock, by
    // the server's timing reports (StreamClock), or before the first by the client library's
    // estimate; none while it cannot tell.
    std::optional<double> capturedAt(std::int64_t position) const;
    // The stream's clock as its server's timing reports tell it.
    const StreamClock& serverClock() const { return serverClock_; }
    // Bytes come and not taken yet; 0 when the stream cannot tell.
    std::size_t readable() const;

    // Takes every piece that has come, in order, calling piece(data, bytes) for each: data is
    // null where the server left a hole. False when the stream could not be read.
    template <typename Piece>
    bool takeAll(Piece&& piece) {
        for (;;) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(stream_.get(), &data, &bytes) < 0) return false;
            if (bytes == 0) return true;  // nothing more has come
            piece(static_cast<const std::uint8_t*>(data), bytes);
            pa_stream_drop(stream_.get());
        }
    }

  private:
    static pa_buffer_attr attributes(Usec fragment, const pa_sample_spec& spec);
    static void onState(pa_stream* stream, void* self);
    static void onRead(pa_stream*, std::size_t, void* self);
    static void onOverflow(pa_stream*, void* self);
    static void onMoved(pa_stream*, void* self);
    static void onSuspended(pa_stream* stream, void*);
    static void onStarted(pa_stream* stream, void*);
    static void onUnderflow(pa_stream* stream, void*);
    static void onBufferChanged(pa_stream*, void* self);
    static void onClock(pa_stream* stream, int success, void* self);
    static void onTiming(pa_stream* stream, void* self);
    static void onSource(pa_context*, const pa_source_info* info, int last, void* self);
    void noteFragment();
    void logDevice(const char* what) const;
    void askSource();
    void askReport();

    pa_sample_spec spec_{};
    Listener& listener_;
    Usec asked_{0};
    Usec reported_{0};
    QString inputName_;
    StreamClock serverClock_{0};  // the stream's clock, by the server's timing reports
    // The stream goes last: the questions about it first.
    StreamPtr stream_;
    OperationPtr fragment_;  // the fragment, asked for
    OperationPtr clock_;     // the server's clock, asked for
    // A timed stream asks for a timing report every kReportInterval, after a delivery: the
    // client library's own updates come every 1.5 s, too few for the line to find a device's
    // rate within a few seconds.
    static constexpr std::chrono::milliseconds kReportInterval{100};
    bool timed_ = false;
    Clock::time_point nextReport_{};
    OperationPtr report_;  // a timing report, asked for
    OperationPtr source_;  // the input's name, asked for
};

}  // namespace velmora::audio
