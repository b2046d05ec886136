// The tests read the package tool's JSON with the tool's own strict reader.
#pragma once

#include "text/json_reader.h"

namespace test_support
{

using ::json_reader;
using ::json_value;

} // namespace test_support
