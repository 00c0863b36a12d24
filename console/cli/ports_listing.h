// vktm ports: the serial devices of this computer, so a user can pick an adapter by what it
// is rather than guess a number. Works on no terminal.
#pragma once

#include <string>

#include "log_sink.h"
#include "result_sink.h"
#include "trelkon/serial_ports.h"

// One device as a "port" result: path, stable_path, driver, usb_id, description, port, access
// and holder, each unknown one null.
ResultFields PortResult(const trelkon::SerialPortInfo& port);
// Its text line, from the same fields: "PATH — DESCRIPTION  port: N  driver: ... ".
std::string PortLine(const ResultFields& result);

// Writes one line and one result per device, or a line saying that there are none; 1 (done).
int ListPorts(LogSink& log, ResultSink& results);
