// The contract of info --json: every document the tests make is checked against
// docs/package_tool_info.schema.json by an independent validator (Debian's python3-jsonschema),
// and for the order of its files, which a schema cannot say.
#pragma once

#include <string>
#include <vector>

namespace test_support
{

// Checks documents, each one line of info --json. "" when every one holds, else what does not.
std::string check_info_documents(const std::vector<std::string> &documents);

// The schema's path, for tests that read it.
const char *info_schema_path();

} // namespace test_support
