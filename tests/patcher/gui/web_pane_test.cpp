// The web page pane: hidden until the loopback page has loaded, then shown
// with the page; a report of no progress never shows it.
#include <wx/image.h>
#include <wx/webview.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "gui_test.h"
#include "patcher/app/main_frame.h"
#include "patcher/app/web_pane.h"
#include "platform/process.h"
#include "tests/patcher/support/peer_process.h"

using namespace BorinPatch;
using guitest::PumpUntil;

namespace {

// Share of the pixels inside rect that have the page's background colour.
double PageShare(const std::string& png, const wxRect& rect) {
    wxImage image;
    if (!image.LoadFile(png, wxBITMAP_TYPE_PNG))
        return -1;
    long hits = 0, all = 0;
    for (int y = rect.y; y < rect.GetBottom(); ++y)
        for (int x = rect.x; x < rect.GetRight(); ++x, ++all)
            hits += image.GetRed(x, y) == 0x33 && image.GetGreen(x, y) == 0x66 &&
                    image.GetBlue(x, y) == 0xcc;
    return all ? static_cast<double>(hits) / static_cast<double>(all) : -1;
}

}  // namespace

TEST(WebPane, ShownOnlyOnceTheLoopbackPageHasLoaded) {
    char pattern[] = "/tmp/mendwell-page-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::filesystem::path root = std::filesystem::path(pattern) / "www";
    std::filesystem::copy(std::string(VELMAR_TEST_DATA) + "/patcher_page", root,
                          std::filesystem::copy_options::recursive);
    platform::ProcessStartOptions options;
    options.captureOutput = true;
    testutil::ScopedProcess peer;
    ASSERT_TRUE(platform::StartProcess(
        {VELMAR_PYTHON, std::string(VELMAR_PEERS) + "/http_peer.py", "--root", root.string()},
        options, peer));
    std::string ready;
    char c;
    while (ready.find('\n') == std::string::npos && peer.ReadOutput(&c, 1) == 1)
        ready += c;
    ASSERT_EQ(ready.rfind("READY ", 0), 0u) << ready;
    std::string port = ready.substr(6, ready.find('\n') - 6);
    setenv("VELMAR_PATCHER_PAGE", ("http://127.0.0.1:" + port + "/patcher/patcher.html").c_str(),
           1);

    // The page cannot load while the peer is stopped: the picture before is
    // taken for sure without it.
    ASSERT_TRUE(peer.Signal(SIGSTOP));
    RestartLog();
    auto* frame = new PatchMainFrame();
    frame->Show();
    wxIEHtmlWin* pane = frame->WebPane();
    ASSERT_NE(pane, nullptr);
    EXPECT_FALSE(pane->IsShown());
    ASSERT_NE(pane->Browser(), nullptr);
    EXPECT_FALSE(pane->Browser()->IsContextMenuEnabled());
    std::string before = guitest::Screenshot("mendwell-page-before");

    frame->OnPageProgress(0, 0);
    EXPECT_FALSE(pane->IsShown());
    frame->OnPageProgress(5, 10);
    EXPECT_FALSE(pane->IsShown());
    ASSERT_TRUE(peer.Signal(SIGCONT));

    ASSERT_TRUE(PumpUntil([&] { return pane->IsShown(); }, 120000));
    // The page paints some time after the pane shows: take pictures until
    // it is there.
    wxRect rect;
    std::string after;
    double share = -1;
    PumpUntil(
        [&] {
            rect = pane->GetScreenRect();
            after = guitest::Screenshot("mendwell-page-loaded");
            share = after.empty() ? -1 : PageShare(after, rect);
            return share > 0.5;
        },
        120000, 100);
    ASSERT_FALSE(before.empty());
    ASSERT_FALSE(after.empty());
    EXPECT_LT(PageShare(before, rect), 0.05);
    EXPECT_GT(share, 0.5);

    frame->Destroy();
    EXPECT_TRUE(PumpUntil([] { return MainFrameInstance.load() == nullptr; }));
    unsetenv("VELMAR_PATCHER_PAGE");
    std::filesystem::remove_all(pattern);
}
