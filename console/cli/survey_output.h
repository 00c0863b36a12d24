// How a site survey shows: one row per terminal (text, csv, json) and the Prometheus text
// exposition of the whole survey.
#pragma once

#include <string>
#include <vector>

#include "result_rows.h"
#include "terminal_survey.h"

// "ok", "failed" (a component error, the link did not open), "silent", "error" (the terminal
// reports one), "clock_unreadable" (its clock reply was no date) or "drift" (its clock is off
// by more than `maxDriftSeconds`).
std::string SurveyState(const TerminalSurvey& s, double maxDriftSeconds);

// line, addr, action, kind, ok, then the survey's values; an unknown value is null.
ResultRow SurveyRow(const TerminalSurvey& s, double maxDriftSeconds);
// The line of a terminal in text output, without its "LINE ADDR: " lead.
std::string SurveyLine(const TerminalSurvey& s, double maxDriftSeconds);

// The gauges up, clock drift, clock read and error code, each with its HELP and TYPE once; a
// terminal that did not answer has up 0 and none of the others.
std::string PrometheusText(const std::vector<TerminalSurvey>& surveys);
