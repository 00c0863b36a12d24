/*
 * Decodes a telnet stream byte by byte with a state machine whose state lives in the reader, so a
 * sequence split across Feed calls resumes where it stopped. Data bytes, verbs and subnegotiation
 * bodies reach the handler as each completes.
 */
#include "telnet_reader.h"

namespace trelkon {

using namespace telnet;

void TelnetReader::Reset() {
    in_ = In::Data;
    sub_.clear();
}

void TelnetReader::Feed(const uint8_t* bytes, size_t n, Handler& handler) {
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = bytes[i];
        switch (in_) {
            case In::Data:
                if (b == kIac)
                    in_ = In::Iac;
                else
                    handler.OnData(b);
                break;
            case In::Iac:
                in_ = In::Data;
                if (b == kIac) {
                    handler.OnData(b);
                } else if (b >= kWill && b <= kDont) {
                    verb_ = b;
                    in_ = In::Verb;
                } else if (b == kSb) {
                    sub_.clear();
                    in_ = In::Sub;
                }
                break;
            case In::Verb:
                in_ = In::Data;
                handler.OnVerb(verb_, b);
                break;
            case In::Sub:
                if (b == kIac)
                    in_ = In::SubIac;
                else if (sub_.size() < kSubLimit)
                    sub_.push_back(b);
                break;
            case In::SubIac:
                if (b == kIac) {
                    if (sub_.size() < kSubLimit)
                        sub_.push_back(b);
                    in_ = In::Sub;
                } else {
                    // IAC followed by anything but SE or IAC abandons the subnegotiation without
                    // reporting it.
                    in_ = In::Data;
                    if (b == kSe)
                        handler.OnSubnegotiation(sub_);
                }
                break;
        }
    }
}

}  // namespace trelkon
