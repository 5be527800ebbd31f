/*
 * The port type decides wherever it is known; the form factor counts only when it is not.
 */
#include "OutputPlace.h"

#include <cstring>

#include <pulse/def.h>

namespace velmora::audio {

bool heardByMicrophone(int portType, const char* formFactor) {
    if (portType == PA_DEVICE_PORT_TYPE_HEADPHONES || portType == PA_DEVICE_PORT_TYPE_HEADSET)
        return false;
    // A null form factor ends here, before strcmp() could read it.
    if (portType != PA_DEVICE_PORT_TYPE_UNKNOWN || !formFactor) return true;
    return std::strcmp(formFactor, "headphone") != 0 && std::strcmp(formFactor, "headset") != 0;
}

}  // namespace velmora::audio
