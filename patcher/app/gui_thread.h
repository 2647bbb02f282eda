// Work that must run on the GUI thread, asked for from any thread: calls
// marshalled with the toolkit's CallAfter (waiting for the result where an
// answer is needed), and message boxes. GTK is not thread-safe, so no other
// thread ever touches a control itself.
#pragma once

#include <functional>
#include <string>

class wxWindow;

// Runs fn on the GUI thread and returns when it has run; on the GUI thread
// (or before the application object exists) it runs at once. The GUI thread
// must not be waiting for the caller.
void RunOnGuiThread(const std::function<void()>& fn);

// Shows a modal message box (style: the toolkit's wxOK, wxYES_NO, ... flags)
// from any thread and returns the toolkit's answer id (wxID_OK, wxID_YES,
// wxID_NO, ...).
int ShowMessageBox(const std::u16string& text, const std::u16string& caption, long style,
                   wxWindow* parent = nullptr);

// Answers every message box in place of the dialog while set, on the thread
// that asks; an empty handler brings the dialog back. Tests answer boxes so.
using MessageBoxHandler =
    std::function<int(const std::u16string& text, const std::u16string& caption, long style)>;
void SetMessageBoxHandler(MessageBoxHandler handler);
