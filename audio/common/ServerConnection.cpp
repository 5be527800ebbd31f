/*
 * Opens a libpulse context and passes its state changes to the listener. connect() starts the
 * attempt, and onState() runs as the mainloop dispatches what the server answers.
 */
#include "ServerConnection.h"

#include "Reasons.h"

namespace velmora::audio {

bool ServerConnection::connect(pa_mainloop_api* api, QString& reason) {
    ProplistPtr properties(pa_proplist_new());
    pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_NAME, "Velmora");
    pa_proplist_sets(properties.get(), PA_PROP_MEDIA_ROLE, "production");
    context_.reset(pa_context_new_with_proplist(api, "Velmora", properties.get()));
    if (!context_) {
        reason = serverReason(PA_ERR_CONNECTIONREFUSED, false);
        return false;
    }
    // Set before connecting, so that no change of state goes by unheard.
    pa_context_set_state_callback(context_.get(), &ServerConnection::onState, this);
    // The null server means the default one; NOAUTOSPAWN keeps libpulse from starting a server
    // where none runs.
    if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        reason = serverReason(pa_context_errno(context_.get()), false);
        return false;
    }
    return true;
}

void ServerConnection::onState(pa_context* context, void* self) {
    auto& connection = *static_cast<ServerConnection*>(self);
    switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            // Kept for a later failure, which then reads as a lost connection and not as one that
            // was never made.
            connection.ready_ = true;
            connection.listener_.connectionReady();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            connection.listener_.connectionFailed(
                serverReason(pa_context_errno(context), connection.ready_));
            break;
        default:
            break;
    }
}

}  // namespace velmora::audio
