// The web page pane at the top of the main window: a browser control
// (wxWebView) without context menu, whose page hides its scroll bars. It
// reports load progress as wxEVT_IE_PROGRESS (integer: progress, extra long:
// progress maximum); a finished load reports 1 of 1, a failed one 0 of 0.
#pragma once

#include <wx/event.h>
#include <wx/panel.h>

#include <string>

class wxWebView;
class wxWebViewEvent;

wxDECLARE_EVENT(wxEVT_IE_PROGRESS, wxCommandEvent);

class wxIEHtmlWin : public wxPanel {
public:
    wxIEHtmlWin(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size,
                long style);

    // Loads url; links followed inside the page open in the pane.
    void OpenUrl(const std::string& url);
    // Hides (or shows) the current page's scroll bars through its body style.
    void SetPageScroll(bool hide);
    wxWebView* Browser() const { return browser_; }

private:
    void OnLoaded(wxWebViewEvent& event);
    void OnError(wxWebViewEvent& event);
    void Report(long progress, long progressMax);

    wxWebView* browser_ = nullptr;
};
