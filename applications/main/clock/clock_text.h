// The clock application's text: "   HH:MM:SS\nDD-MM-YYYY" (three leading blanks).
#pragma once

#include "datetime/datetime.h"
#include "mirt/core/string.h"

void clock_format_time(const DateTime* datetime, MirtString* text);
