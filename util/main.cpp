// VelmarUtil entry point: help, start-up, one command or a batch file, the
// results summary, shutdown and the exit code.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "assetdb/install_paths.h"
#include "engine/kernel/ascii.h"
#include "foundation/cx/rsa_key.h"
#include "foundation/data/results_log.h"
#include "foundation/workers/worker_pool.h"
#include "script/runtime/print_hook.h"
#include "util/batch_file.h"
#include "util/command_table.h"
#include "util/help_text.h"
#include "util/online_client.h"
#include "util/results_summary.h"
#include "util/tool_context.h"

namespace {

// Objects the tool carries for code it shares with the game, built before
// main and never read here.
[[maybe_unused]] const OnlineAccessClientEndpoint& gOnlineClient = OnlineAccessClient();
[[maybe_unused]] const RsaKeyHolder& gKeyHolder = GetRsaKeyHolder();

void PrintHelp() {
    std::fputs(kHelpText, stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

// Ends the process without running static destructors: threads of the link
// and the worker pool may still hold them.
[[noreturn]] void EndProcess(int code) {
    std::fflush(nullptr);
    std::_Exit(code & 0xFF);
}

}  // namespace

int main(int argc, char** argv) {
    InitialiseRuntime();
    Nimb::File::Path program;
    if (!GetModuleFilePath(program))
        return -1;
    if (argc < 2) {
        PrintHelp();
        return -1;
    }
    const std::string word = Nimb::AsciiLowered(argv[1]);
    if (word == "help") {
        PrintHelp();
        return 0;
    }

    ToolContext context;
    if (InitTool(context, argc, argv) != 0) {
        std::fprintf(stderr, "- Init failed\n");
        ShutdownTool(context);
        return -1;
    }
    InitialiseApplication("VelmarUtil");
    ScriptPrintHook = ScriptLogOutput;

    int result;
    if (argv[1][0] == '@') {
        bool missing = false;
        result = RunBatchFile(context, argv[0], argv[1] + 1, missing);
        if (missing) {
            ShutdownTool(context);
            return -1;
        }
    } else {
        auto* log = new ResultsLog;
        result = RunCommandGuarded(*log, context, argc, argv);
        PrintResultsSummary(*log);
        delete log;
    }
    ShutdownTool(context);
    EndProcess(result);
}
