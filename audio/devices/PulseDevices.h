#pragma once

#include <memory>
#include <mutex>

#include "InputDevices.h"

namespace velmora::audio {

// Watches the sound server's sources and sinks through libpulse, on a mainloop thread of its own
// (a ServerLoop): a full list at connection and after every change the server announces (a
// subscription; changes that come while a list is being read are read again at its end). When the
// server goes away the list says so and the watcher connects again every kReconnectMs.
class PulseDevices : public InputDevices {
    Q_OBJECT
  public:
    static constexpr int kReconnectMs = 2000;

    explicit PulseDevices(QObject* parent = nullptr);
    // Stops and joins the mainloop thread.
    ~PulseDevices() override;

    DeviceList current() const override;

    struct Watch;

  private:
    friend struct Watch;
    void publish(const DeviceList& devices);

    mutable std::mutex mutex_;
    DeviceList current_;
    std::unique_ptr<Watch> watch_;
};

}  // namespace velmora::audio
