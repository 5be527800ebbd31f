#pragma once

namespace velmora::audio {

// Whether an output plays where the microphone hears it, by the server's type of its active port
// (a pa_device_port_type_t; 0, unknown, where there is none) or, where that says nothing, its form
// factor (device.form_factor, null where unset): false for headphones and headsets, true
// otherwise. The device list shows it, and the mix cancels the echo by it.
bool heardByMicrophone(int portType, const char* formFactor);

}  // namespace velmora::audio
