/*
 * Creates the session's Frame and ComFrame objects by class identifier.
 */
#include "link_session.h"

LinkSession::LinkSession()
    : frame_(ComPtr<IFrame>::Create(CLSID_Frame)),
      link_(ComPtr<IComFrame>::Create(CLSID_ComFrame)) {}

LinkSession::~LinkSession() = default;
