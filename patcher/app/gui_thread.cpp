// Marshalling to the GUI thread and message boxes.
#include "patcher/app/gui_thread.h"

#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/thread.h>

#include <future>
#include <mutex>

#include "platform/codepage.h"

namespace {

// g_handlerLock guards only the swapping and copying of g_handler; the handler itself is never
// called while it is held.
std::mutex g_handlerLock;
MessageBoxHandler g_handler;  // guarded by g_handlerLock

}  // namespace

// The caller blocks on the future until the GUI thread has run fn, so capturing fn and done by
// reference is sound: both outlive the wait. Without an application object there is no event loop
// to queue on, so fn runs on the calling thread.
void RunOnGuiThread(const std::function<void()>& fn) {
    if (wxThread::IsMain() || wxTheApp == nullptr) {
        fn();
        return;
    }
    std::promise<void> done;
    std::future<void> ran = done.get_future();
    wxTheApp->CallAfter([&fn, &done] {
        fn();
        done.set_value();
    });
    ran.wait();
}

void SetMessageBoxHandler(MessageBoxHandler handler) {
    std::lock_guard<std::mutex> guard(g_handlerLock);
    g_handler = std::move(handler);
}

int ShowMessageBox(const std::u16string& text, const std::u16string& caption, long style,
                   wxWindow* parent) {
    // The handler is copied under the lock and called after it is released, so a handler that
    // shows a box or sets a new handler does not deadlock on the non-recursive mutex.
    MessageBoxHandler handler;
    {
        std::lock_guard<std::mutex> guard(g_handlerLock);
        handler = g_handler;
    }
    if (handler)
        return handler(text, caption, style);
    // answer is written by the GUI thread; RunOnGuiThread returns only after the lambda has run,
    // so reading it afterwards sees the dialog's result.
    int answer = wxID_CANCEL;
    RunOnGuiThread([&] {
        wxMessageDialog dialog(parent, wxString::FromUTF8(platform::Utf16ToUtf8(text)),
                               wxString::FromUTF8(platform::Utf16ToUtf8(caption)), style);
        answer = dialog.ShowModal();
    });
    return answer;
}
