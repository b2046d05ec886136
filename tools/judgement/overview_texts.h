// The overview as text, built whole before any of it is written (overview_output.cpp writes it):
// the table for people and the JSON object for programs. Within tools/judgement only.
#pragma once

#include "judgement/package_overview.h"

#include <string>

std::string overview_table_text(const package_overview &overview);
std::string overview_json_text(const package_overview &overview, const char *tool_version);
