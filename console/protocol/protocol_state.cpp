/*
 * Gives each thread its own SharedProtocolState, made on its first use.
 */
#include "protocol_state.h"

SharedProtocolState& ProtocolState() {
    thread_local SharedProtocolState state;
    return state;
}
