// Settings record, message poster and the window's event queue.
#include "patcher/app/patcher_settings.h"

#include <thread>

#include <gtest/gtest.h>

// GetPatcherSettings hands back the same record on every call, so a field written through one
// pointer is seen through the next call.
TEST(PatcherSettings, OneRecordForTheProcess) {
    PatcherSettings* settings = GetPatcherSettings();
    ASSERT_NE(settings, nullptr);
    settings->targetBuild = "123";
    EXPECT_EQ(GetPatcherSettings(), settings);
    EXPECT_EQ(GetPatcherSettings()->targetBuild, "123");
    // The record lives for the whole process, so the field is cleared again for tests that run
    // after this one.
    settings->targetBuild.clear();
}

TEST(PatcherSettings, MessagesReachTheWindowInOrder) {
    // No sink is set yet, so this message never reaches the window; the size check of 101 below
    // proves it.
    PostPatcherMessage(PATCHER_MESSAGE_STATUS, u"before the window");  // dropped
    PatcherEventQueue window;
    SetPatcherEventSink(&window);
    std::thread worker([] {
        for (int i = 0; i < 100; ++i)
            PostPatcherMessage(i % 4, u"line " + std::u16string(1, char16_t(u'0' + i % 10)));
        PostPatcherEvent({PATCHER_EVENT_RUN_ENDED, 0, {}});
    });
    std::vector<PatcherEvent> events;
    PatcherEvent event;
    // The loop ends on the run-ended event, or when Take returns false after waiting 5000, so a
    // lost event ends the test instead of hanging it.
    while (window.Take(event, 5000)) {
        events.push_back(event);
        if (event.id == PATCHER_EVENT_RUN_ENDED)
            break;
    }
    worker.join();
    SetPatcherEventSink(nullptr);
    // 100 messages plus the run-ended event; the per-index checks catch any reordering between the
    // worker and this thread.
    ASSERT_EQ(events.size(), 101u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(events[i].id, PATCHER_EVENT_MESSAGE);
        EXPECT_EQ(events[i].integer, i % 4);
        EXPECT_EQ(events[i].text, u"line " + std::u16string(1, char16_t(u'0' + i % 10)));
    }
    PostPatcherMessage(PATCHER_MESSAGE_ERROR, u"after the window");  // dropped again
    // The sink was reset to null, so the message posted after that leaves the queue empty.
    EXPECT_TRUE(window.TakeAll().empty());
}
