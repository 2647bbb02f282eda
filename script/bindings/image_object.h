// GSOImage: the script face of a picture in memory (script class "Image" of
// "Image.gsl"): a 32-bit engine bitmap, or none, that scripts make, resize,
// draw on and write text on, with a line colour (points, lines, outlines,
// text), a fill colour (areas, cleared pictures) and a text font.
//
// Pictures that scripts make or resize are at most kMaxSide on each side
// (the bitmap's 2^26 pixels); pictures loaded from files keep the loaders'
// limits.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/bitmap.h"
#include "engine/kernel/pstring.h"
#include "script/runtime/object.h"
#include "script/runtime/stack.h"

class GSMachine;
class TTFont;

class GSOImage : public GSRuntime::GSObject {
public:
    static constexpr const char* kLibrary = "Image.gsl";
    static constexpr const char* kClassName = "Image";
    static constexpr int32_t kMaxSide = 8192;

    // No picture, opaque white lines, transparent black fill, "swiss" 12.
    explicit GSOImage(GSRuntime::GSContext* context);
    ~GSOImage() override;

    // A new object holding the picture of the image file path (inside the
    // data folder database when that is not empty); null when it does not load.
    static GSOImage* FromFile(GSRuntime::GSContext* context, const char* database,
                              const char* path);
    // target becomes a copy of the picture (null without one); true.
    bool CopyTo(std::unique_ptr<Nimb::Bitmap>& target) const;

    void SetLineColor(float red, float green, float blue, float alpha);
    void SetFillColor(float red, float green, float blue, float alpha);
    // face lower-cased.
    void SetTextFont(const Nimb::PString& face, int32_t size);
    void BlendPixel(Nimb::BitmapPoint p);
    void Line(Nimb::BitmapPoint a, Nimb::BitmapPoint b);
    int MarkChanged() { return ++changeCount_, 1; }

    // Components limited to 0..1 (NaN as 0), scaled to bytes, packed
    // 0xAARRGGBB.
    static uint32_t PackColor(float red, float green, float blue, float alpha);

    const Nimb::Bitmap* Picture() const { return picture_.get(); }
    uint32_t LineColor() const { return lineColor_; }
    uint32_t FillColor() const { return fillColor_; }
    int32_t ChangeCount() const { return changeCount_; }

    static GSRuntime::GSClass* Class() { return class_; }
    static bool FindClass();
    // Before "Image.gsl" links.
    static void RegisterNatives(GSMachine& machine);
    static bool FromParam(const GSRuntime::GSStackFrame& frame, int index, GSOImage** out,
                          bool allowNull);

private:
    void Clear(GSRuntime::GSStack* stack);
    void Resize(GSRuntime::GSStack* stack);
    void GetWidth(GSRuntime::GSStack* stack);
    void GetHeight(GSRuntime::GSStack* stack);
    void SetLineColorNative(GSRuntime::GSStack* stack);
    void SetFillColorNative(GSRuntime::GSStack* stack);
    void DrawPoint(GSRuntime::GSStack* stack);
    void DrawRect(GSRuntime::GSStack* stack);
    void DrawLine(GSRuntime::GSStack* stack);
    void DrawCircle(GSRuntime::GSStack* stack);
    void DrawTriangle(GSRuntime::GSStack* stack);
    void DrawImageAt(GSRuntime::GSStack* stack);
    void DrawImageIn(GSRuntime::GSStack* stack);
    void DrawImagePart(GSRuntime::GSStack* stack);
    void SetTextFontNative(GSRuntime::GSStack* stack);
    void MeasureTextWidth(GSRuntime::GSStack* stack);
    void DrawText(GSRuntime::GSStack* stack);
    void ExportImage(GSRuntime::GSStack* stack);
    void ImportImage(GSRuntime::GSStack* stack);

    // A new picture of that size cleared to the fill colour, or none for a
    // side of 0 or less; false, with text raised and nothing changed, for a
    // side above kMaxSide.
    bool Reset(int64_t width, int64_t height, const char* text);
    // The source rectangle (x, y, width, height, any int64) of source drawn
    // at (x, y); the destination size serves only the test for drawing an
    // image onto itself.
    void DrawImage(int64_t x, int64_t y, int64_t width, int64_t height, const GSOImage* source,
                   int64_t sx, int64_t sy, int64_t sw, int64_t sh);
    TTFont* Font() const;

    std::unique_ptr<Nimb::Bitmap> picture_;
    uint32_t lineColor_ = 0xFFFFFFFF;
    uint32_t fillColor_ = 0;
    Nimb::PString fontFace_;
    int32_t fontSize_ = 12;
    int32_t changeCount_ = 0;
    static GSRuntime::GSClass* class_;
};
