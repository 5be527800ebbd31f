#pragma once

#include <pulse/pulseaudio.h>

#include <QString>

#include "PulseHandles.h"

namespace velmora::audio {

// One connection to the sound server, on the mainloop whose API it is given; a recording's
// streams are made on it.
class ServerConnection {
  public:
    class Listener {
      public:
        // The connection is ready for streams.
        virtual void connectionReady() = 0;
        // It failed, or the server went away, for `reason`.
        virtual void connectionFailed(const QString& reason) = 0;

      protected:
        ~Listener() = default;
    };

    explicit ServerConnection(Listener& listener) : listener_(listener) {}

    // Starts connecting; false, with the reason, when it cannot even try.
    bool connect(pa_mainloop_api* api, QString& reason);
    pa_context* context() const { return context_.get(); }
    // Disconnects; the listener hears nothing more.
    void close() { context_.reset(); }

  private:
    static void onState(pa_context* context, void* self);

    Listener& listener_;
    ContextPtr context_;
    bool ready_ = false;  // the context was ready once
};

}  // namespace velmora::audio
