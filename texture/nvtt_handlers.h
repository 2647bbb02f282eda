// The handlers NVIDIA Texture Tools writes to: the output handler collects
// each compressed image into a raw bitmap for its TextureCompress; the error
// handler keeps the library's text of the error as that object's library
// error, which the folder conversion reports after the job's failed save.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <nvtt/nvtt.h>

#include "engine/bitmap.h"

class TextureCompress;

class OurOutputHandler : public nvtt::OutputHandler {
public:
    explicit OurOutputHandler(TextureCompress& owner) : owner_(owner) {}
    ~OurOutputHandler() override = default;

    // Hands the pending image over, then starts a raw bitmap of `size` bytes.
    void beginImage(int size, int width, int height, int depth, int face, int miplevel) override;
    // False when the bytes would pass the image's size.
    bool writeData(const void* data, int size) override;
    // Appends the pending image, if any, to the owner's mips.
    void FinishImage();

private:
    std::unique_ptr<Nimb::Bitmap> pending_;
    TextureCompress& owner_;
    uint32_t capacity_ = 0;
    uint32_t written_ = 0;
};

class OurErrorHandler : public nvtt::ErrorHandler {
public:
    explicit OurErrorHandler(TextureCompress& owner) : owner_(owner) {}
    ~OurErrorHandler() override = default;
    // Stores the library's text for the code as the owner's library error.
    void error(nvtt::Error e) override;

private:
    TextureCompress& owner_;
};
