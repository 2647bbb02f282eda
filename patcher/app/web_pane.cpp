// The web page pane over wxWebView (WebKitGTK).
#include "patcher/app/web_pane.h"

#include <wx/sizer.h>
#include <wx/webview.h>

// The view starts on about:blank at the panel's size. New returns null when no backend can be
// made, and every method then checks browser_ before using it.
wxDEFINE_EVENT(wxEVT_IE_PROGRESS, wxCommandEvent);

wxIEHtmlWin::wxIEHtmlWin(wxWindow* parent, wxWindowID id, const wxPoint& position,
                         const wxSize& size, long style)
    : wxPanel(parent, id, position, size, style) {
    browser_ = wxWebView::New(this, wxID_ANY, "about:blank", wxDefaultPosition, size,
                              wxWebViewBackendDefault, wxBORDER_NONE);
    if (!browser_)
        return;
    browser_->EnableContextMenu(false);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(browser_, 1, wxEXPAND);
    SetSizer(sizer);
    SetMinSize(size);
    // Load and error events of the browser become wxEVT_IE_PROGRESS reports from this panel.
    browser_->Bind(wxEVT_WEBVIEW_LOADED, &wxIEHtmlWin::OnLoaded, this);
    browser_->Bind(wxEVT_WEBVIEW_ERROR, &wxIEHtmlWin::OnError, this);
}

void wxIEHtmlWin::OpenUrl(const std::string& url) {
    if (browser_)
        browser_->LoadURL(wxString::FromUTF8(url));
}

void wxIEHtmlWin::SetPageScroll(bool hide) {
    if (browser_)
        browser_->RunScriptAsync(hide ? "document.body.style.overflow='hidden';"
                                      : "document.body.style.overflow='';");
}

void wxIEHtmlWin::OnLoaded(wxWebViewEvent& event) {
    // The first load is the blank page the control starts with.
    if (event.GetURL() == "about:blank")
        return;
    // A finished page reports 1 of 1.
    Report(1, 1);
}

void wxIEHtmlWin::OnError(wxWebViewEvent&) { Report(0, 0); }

// Sends the report at once through this panel's own handlers, and up to its parents as a command
// event. It carries the panel's id, so a parent can tell panes apart.
void wxIEHtmlWin::Report(long progress, long progressMax) {
    wxCommandEvent report(wxEVT_IE_PROGRESS, GetId());
    report.SetInt(static_cast<int>(progress));
    report.SetExtraLong(progressMax);
    report.SetEventObject(this);
    ProcessWindowEvent(report);
}
