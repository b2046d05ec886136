/*
 * Validates info --json documents by writing them one per line to a temporary file and running the
 * Python checker on that file with the schema. It answers "" when the checker exits 0, else its
 * exit status and everything it printed.
 */
#include "info_schema_check.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support
{

const char *info_schema_path()
{
    return UPGRADE_TEST_INFO_SCHEMA;
}

std::string check_info_documents(const std::vector<std::string> &documents)
{
    const char *const tmp = std::getenv("TMPDIR");
    // TMPDIR when set and not empty, else /tmp.
    std::string file = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/info_json_XXXXXX";
    const int fd = mkstemp(file.data());
    if (fd < 0)
        return std::string("no temporary file: ") + std::strerror(errno);
    // Only the unique name is needed; ofstream reopens the file by name and truncates it.
    close(fd);
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        for (const std::string &document : documents)
            out << document << (document.empty() || document.back() != '\n' ? "\n" : "");
    }
    const std::string command = std::string("python3 '") + UPGRADE_TEST_INFO_CHECKER + "' '" +
                                UPGRADE_TEST_INFO_SCHEMA + "' '" + file + "' 2>&1";
    FILE *const pipe = popen(command.c_str(), "r");
    std::string said;
    if (pipe != nullptr) {
        std::array<char, 4096> buffer{};
        for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
            said.append(buffer.data(), got);
    }
    // -1 when popen failed, which reports as status -1 with empty output.
    const int status = pipe != nullptr ? pclose(pipe) : -1;
    std::remove(file.c_str());
    if (status == 0)
        return "";
    return "check_info_json.py (status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
           ") on " + std::to_string(documents.size()) + " documents:\n" + said;
}

} // namespace test_support
