#include "link_fields.h"

#include "field_reader.h"
#include "field_values.h"

std::string LinkFieldsRefusal(const LinkSettings& settings, bool baudOverridden) {
    FieldReader fields;
    if (settings.SerialMode()) {
        fields.Int("串口号", settings.PortText(), 1, kMaxSerialPort);
    } else {
        // A converter's address is dotted; its first part 0 would open a serial port number.
        const std::string ip = settings.IpAddressText();
        if (!settings.Rfc2217Mode() && PackIpAddress(ip) < (1u << 24))
            return "IP地址无效：" + ip;
        fields.Int("端口", settings.TcpPortText(), 1, kMaxTcpPort);
    }
    if (!baudOverridden)
        fields.Int("波特率", settings.BaudText(), 1, kMaxBaud);
    return fields.Refusal();
}
