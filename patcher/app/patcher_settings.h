// The process's one settings record, the message levels and message poster,
// and the command events by which worker threads reach the main window. The
// window is anything that takes posted events: the GUI hooks a sink here, and
// PatcherEventQueue is the plain queue it drains on its own thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

struct PatcherSettings {
    std::u16string installPath;
    // Build numbers as decimal text; the first is the current build.
    std::vector<std::string> installedBuilds;
    std::string targetBuild;
    bool repair = false;
    bool embeddedPatchesFound = false;
    std::vector<std::u16string> patchServers;
};

// Created on first use and never freed; null when that allocation failed
// (the next call tries again).
PatcherSettings* GetPatcherSettings();

enum PatcherMessageLevel : int32_t {
    PATCHER_MESSAGE_INFO = 0,  // shown only with the debug switch
    PATCHER_MESSAGE_STATUS = 1,
    PATCHER_MESSAGE_WARNING = 2,
    PATCHER_MESSAGE_ERROR = 3,
};

// Command-event ids posted to the main window.
enum PatcherEventId : int32_t {
    PATCHER_EVENT_RUN_ENDED = 2,
    PATCHER_EVENT_MESSAGE = 3,  // integer: level, text: the line
    PATCHER_EVENT_QUERY_ENDED = 16,
    PATCHER_EVENT_PATCH_INSTALLED = 17,
};

struct PatcherEvent {
    int32_t id = 0;
    int32_t integer = 0;
    std::u16string text;
};

// What the main window offers worker threads: a queued post, never a send.
class PatcherEventSink {
public:
    virtual ~PatcherEventSink() = default;
    virtual void PostEvent(PatcherEvent event) = 0;
};

// The window the events go to; null while there is none. The GUI registers
// itself before starting workers and unregisters after they have ended.
void SetPatcherEventSink(PatcherEventSink* sink);
// Posts to the registered window; dropped without one.
void PostPatcherEvent(PatcherEvent event);

// The message callback every worker reports through: posts event 3.
void PostPatcherMessage(int32_t level, const std::u16string& text);

// Events in order of posting, taken by the thread that owns the window.
class PatcherEventQueue : public PatcherEventSink {
public:
    void PostEvent(PatcherEvent event) override;
    // False when the queue stayed empty for the whole wait.
    bool Take(PatcherEvent& event, uint32_t waitMilliseconds = 0);
    std::vector<PatcherEvent> TakeAll();

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<PatcherEvent> events_;
};
