#include "protocol_state.h"

SharedProtocolState& ProtocolState() {
    static SharedProtocolState state;
    return state;
}
