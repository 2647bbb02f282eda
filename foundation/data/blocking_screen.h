// The blocking screen that a long data-lock wait on the main thread shows. It
// draws only on an attached render window, and this program attaches none:
// its operations then only keep count.
#pragma once

#include <cstdint>
#include <string>

class BlockingScreen {
public:
    static BlockingScreen& Instance();
    virtual ~BlockingScreen() = default;

    void Show();
    void Redraw();
    void Hide();
    void Release();

    // How often each operation was asked for (diagnostics and tests).
    int32_t ShowRequests() const { return showRequests_; }
    int32_t RedrawRequests() const { return redrawRequests_; }
    int32_t HideRequests() const { return hideRequests_; }
    int32_t ShowCount() const { return showCount_; }
    const std::string& ImageName() const { return imageName_; }
    int32_t FitMode() const { return fitMode_; }

private:
    BlockingScreen() = default;

    const void* window_ = nullptr;  // no render window is ever attached
    std::string imageName_ = "BlockingScreen.jpg";
    int32_t fitMode_ = 3;
    int32_t showCount_ = 0;
    int32_t showRequests_ = 0;
    int32_t redrawRequests_ = 0;
    int32_t hideRequests_ = 0;
};
