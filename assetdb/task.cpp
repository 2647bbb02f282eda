// Task threads: the thread main, the disk-space test and task destruction.
#include "assetdb/task.h"

#include "platform/file_system.h"

VADTaskThread::VADTaskThread() : Nimb::Thread(Main, this, false) {}

unsigned VADTaskThread::Main(void* self) {
    auto* thread = static_cast<VADTaskThread*>(self);
    // If a stop was requested before the thread ran, Run is skipped, but RunEnded is still called
    // and running is cleared.
    if (!thread->StopRequested()) {
        thread->runningThreadId = Nimb::Thread::GetCurrentId();
        thread->Run();
        thread->runningThreadId = 0;
    }
    if (VADTask* task = thread->task) {
        task->RunEnded();
        task->running = false;
    }
    return 0;
}

bool VADTaskThread::HasFreeDiskSpace(const std::string& folder) {
    uint64_t bytes = 0;
    if (platform::fs::free_space(folder, bytes) != 0)
        return false;
    // The threshold is 104857600 bytes (100 MiB), and a failed query also counts as too little
    // space.
    return bytes >= kVADMinimumFreeSpace;
}

VADTask::~VADTask() {
    if (worker) {
        // The stop flag is set before the worker is locked and deleted.
        stopRequested = true;
        worker->Lock();
        delete worker;
        worker = nullptr;
    }
}
