/*
 * Lists the serial ports for the ports command. Each port from ListSerialPorts, with udev names
 * added, becomes a "port" result through PortResult. PortLine then reads that result's fields back
 * to build the text line, so the log line and the row always show the same values. ListPorts sends
 * each line to the log and each result to the result sink, in the order the ports were listed.
 */
#include "ports_listing.h"

#include <algorithm>
#include <utility>

#include "port_udev_names.h"
#include "result_rows.h"
#include "translated.h"

namespace {

// An empty text counts as unknown, so it shows as "-" in text, null in JSON and an empty field in
// CSV.
ResultValue TextOrNull(const std::string& text) {
    return text.empty() ? ResultValue(std::monostate{}) : ResultValue(text);
}

std::string AccessText(const trelkon::SerialPortInfo& port) {
    if (port.accessible)
        return "yes";
    // An inaccessible port with no note reads "no (no device node)".
    return "no (" + (port.accessNote.empty() ? "no device node" : port.accessNote) + ")";
}

// A name the result lacks yields a shared null instead of failing, and PortLine prints that null
// as "-".
const ResultValue& Value(const ResultFields& result, const std::string& name) {
    static const ResultValue kNull = std::monostate{};
    const auto f = std::find_if(result.fields.begin(), result.fields.end(),
                                [&](const ResultField& x) { return x.name == name; });
    return f == result.fields.end() ? kNull : f->value;
}

}  // namespace

ResultFields PortResult(const trelkon::SerialPortInfo& port) {
    ResultFields result{"port", {}};
    result.Add("path", port.path)
        .Add("stable_path", TextOrNull(port.stablePath))
        .Add("driver", TextOrNull(port.driver))
        .Add("usb_id", TextOrNull(port.usbId))
        .Add("description", TextOrNull(port.description))
        .Add("port", port.port ? ResultValue(int64_t{*port.port}) : ResultValue(std::monostate{}))
        .Add("access", AccessText(port))
        .Add("holder", port.holder
                           ? ResultValue(std::to_string(port.holder->pid) + " " + port.holder->name)
                           : ResultValue(std::monostate{}));
    return result;
}

std::string PortLine(const ResultFields& result) {
    std::string line = TextValue(Value(result, "path"));
    // The description, and its dash, are added only when it is known.
    if (const ResultValue& d = Value(result, "description");
        !std::holds_alternative<std::monostate>(d)) {
        line += " — " + TextValue(d);
    }
    // The labels are for reading, in the user's language; the fields keep their names.
    static constexpr std::pair<const char*, const char*> kLabels[] = {
        {"port", N_("port: %s")},     {"driver", N_("driver: %s")},
        {"usb_id", N_("usb_id: %s")}, {"access", N_("access: %s")},
        {"holder", N_("holder: %s")}, {"stable_path", N_("stable_path: %s")}};
    // Each label is printed in this fixed order even when its value is unknown, for example "
    // driver: -".
    for (const auto& [name, label] : kLabels)
        line += "  " + TextFormat(_(label), TextValue(Value(result, name)).c_str());
    return line;
}

int ListPorts(LogSink& log, ResultSink& results) {
    // Once here: a map that cannot be read keeps every port number from opening.
    if (const trelkon::PortResolver resolver; !resolver.problem().empty())
        log.Append(resolver.problem());
    std::vector<trelkon::SerialPortInfo> ports = trelkon::ListSerialPorts();
    AddUdevNames(ports);
    if (ports.empty())
        log.Append(_("no serial ports found"));
    for (const auto& port : ports) {
        const ResultFields result = PortResult(port);
        log.Append(PortLine(result));
        results.Take(result);
    }
    // Returns 1 whether or not any port was found.
    return 1;
}
