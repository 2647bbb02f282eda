// The database repair task: asks the daemon to repair its database in a mode
// and follows the repair's progress until the daemon reports its end.
#pragma once

#include <cstdint>

#include "assetdb/task.h"

struct CommandArgs;

class VADTaskRepairDatabase : public VADTaskThread {
public:
    // Registers itself as the running repair when none is registered.
    VADTaskRepairDatabase(int32_t mode, VADTask* sink);
    ~VADTaskRepairDatabase() override;

    static bool IsRunning();

    // Runs the repair on the calling thread with sink as the run sink.
    void RunSynchronously(VADTask* sink);
    void Run() override;
    VADTask* GetSink() const { return constructionSink_ ? constructionSink_ : runSink_; }

private:
    VADTask* runSink_ = nullptr;
    int32_t mode_;
    VADTask* constructionSink_;
};

// The mode word of the repairdatabase command: "" 100, "extended" 150,
// "patcher" 50, "base" 20; any other word -1.
int32_t RepairModeFromWord(const char* lowerWord);

int CommandRepairDatabase(CommandArgs& args);
