#include "platform/start_program.h"

#include "platform/executable_folder.h"
#include "platform/process.h"

namespace mv {

std::uint32_t StartProgram(const std::string& commandLine, const std::string& firstFolder) {
    try {
        std::vector<std::string> argv = SplitCommandLine(commandLine);
        if (argv.empty()) return StartFailed;
        const auto program = FindProgram(argv[0], firstFolder);
        if (!program) return StartFailed;
        argv[0] = *program;
        SpawnOptions options;
        options.Detach = true;  // handed to init: never our zombie, outlives us
        return SpawnProcess(argv, options) > 0 ? StillActive : StartFailed;
    } catch (...) {
        return StartFailed;  // out of memory and the like: still nothing to report
    }
}

std::uint32_t StartProgram(const std::string& commandLine) { return StartProgram(commandLine, ExecutableFolder()); }

} // namespace mv
