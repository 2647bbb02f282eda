// GSOImage: the Image natives, the colour packing, resizing and the text
// drawing through the TrueType fonts.
#include "script/bindings/image_object.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>

#include "engine/image_file.h"
#include "material/draw2d/font_cache.h"
#include "material/draw2d/tt_font.h"
#include "platform/ascii.h"
#include "script/bindings/params.h"
#include "script/bindings/soup_object.h"
#include "script/runtime/machine.h"
#include "script/runtime/native.h"
#include "tags/text_format.h"

using GSRuntime::GSStack;
using Nimb::Bitmap;
using Nimb::BitmapPoint;
using Nimb::BitmapRect;

// Null until FindClass fills it from the linked library; each constructor passes it to
// SetScriptClass, so images made before a successful FindClass get a null class.
GSRuntime::GSClass* GSOImage::class_ = nullptr;

namespace {

// The raw frame slot cast to 32 bits; the natives below number their parameters from slot 1, and a
// point or a rectangle corner takes two consecutive slots.
int32_t IntParam(const GSRuntime::GSStackFrame& frame, int index) {
    return static_cast<int32_t>(frame.Variable(index));
}

// value starts at 0, and that is what comes back unless GetFloat stores into it; GetFloat's result
// is not checked.
float FloatParam(const GSRuntime::GSStackFrame& frame, int index) {
    float value = 0.0f;
    frame.GetFloat(index, &value);
    return value;
}

// x comes from slot index and y from slot index + 1, so DrawLine's second point starts at slot 3.
BitmapPoint PointParam(const GSRuntime::GSStackFrame& frame, int index) {
    return {IntParam(frame, index), IntParam(frame, index + 1)};
}

// A coordinate limited to one pixel beyond each side of a picture of that
// side: what lies there or further out draws nothing either way, and the
// differences of limited coordinates fit an int.
int32_t Limit(int32_t v, uint32_t side) { return std::clamp<int32_t>(v, -1, int32_t(side) + 1); }

uint8_t ColorByte(float component) {
    if (!(component > 0.0f))  // also NaN
        return 0;
    // Rounds to the nearest byte: 0.5 gives 127.5 + 0.5 = 128, and 1.7 is cut to 1 and gives 255.
    return uint8_t(std::min(component, 1.0f) * 255.0f + 0.5f);
}

// Guards each narrowing of an int64 destination coordinate or pen position to int32.
bool InIntRange(int64_t v) {
    return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

}  // namespace

// Only the face is set here; size, colours and the empty picture come from the member
// initialisers.
GSOImage::GSOImage(GSRuntime::GSContext* context) : fontFace_("swiss") {
    SetScriptClass(class_, context);
}

GSOImage::~GSOImage() = default;

GSOImage* GSOImage::FromFile(GSRuntime::GSContext* context, const char* database,
                             const char* path) {
    std::unique_ptr<Bitmap> loaded = Nimb::LoadImageFile(database, path, nullptr);
    if (!loaded)
        return nullptr;
    // The loaders give format 3 for pictures without alpha: opaque.
    if (loaded->Format() != Nimb::kPixelBGRA32) {
        // On a failed conversion the loaded picture is dropped and no object is made.
        loaded = loaded->ConvertedCopy(Nimb::kPixelBGRA32);
        if (!loaded)
            return nullptr;
        // Byte x * 4 + 3 of a row is pixel x's alpha in BGRA order; every pixel is set opaque,
        // whatever the conversion put there.
        for (uint32_t y = 0; y < loaded->Height(); ++y)
            for (uint32_t x = 0; x < loaded->Width(); ++x)
                loaded->Row(y)[x * 4 + 3] = 0xFF;
    }
    // The object is made only after the picture loaded, so a failed load leaves nothing to free.
    auto* image = new GSOImage(context);
    image->picture_ = std::move(loaded);
    return image;
}

bool GSOImage::CopyTo(std::unique_ptr<Bitmap>& target) const {
    // Reset first, so without a picture, or when Create fails, target ends null while the result
    // is still true.
    target.reset();
    if (picture_) {
        target = Bitmap::Create(picture_->Width(), picture_->Height(), Nimb::kPixelBGRA32);
        if (target)
            target->CopyImage(*picture_, 0, 0, Nimb::kDrawOutline);
    }
    return true;
}

// Example: red 1, green 0.5, blue 0, alpha 1 packs to 0xFFFF8000 (alpha FF, red FF, green 80, blue
// 00).
uint32_t GSOImage::PackColor(float red, float green, float blue, float alpha) {
    return uint32_t(ColorByte(alpha)) << 24 | uint32_t(ColorByte(red)) << 16 |
           uint32_t(ColorByte(green)) << 8 | uint32_t(ColorByte(blue));
}

void GSOImage::SetLineColor(float red, float green, float blue, float alpha) {
    lineColor_ = PackColor(red, green, blue, alpha);
}

void GSOImage::SetFillColor(float red, float green, float blue, float alpha) {
    fillColor_ = PackColor(red, green, blue, alpha);
}

void GSOImage::SetTextFont(const Nimb::PString& face, int32_t size) {
    // Lower-casing means faces differing only in case hand the same face string to Font(); size is
    // stored unchecked.
    const std::string lowered =
        platform::AsciiLowered(std::string_view(face.c_str(), face.Length()));
    fontFace_ = Nimb::PString(lowered.c_str());
    fontSize_ = size;
}

void GSOImage::BlendPixel(BitmapPoint p) {
    if (!picture_)
        return;
    // p goes to the bitmap unchecked; the change count rises only when a picture exists.
    picture_->BlendPixel(p, lineColor_);
    MarkChanged();
}

void GSOImage::Line(BitmapPoint a, BitmapPoint b) {
    if (!picture_)
        return;
    picture_->Line(a, b, lineColor_, Nimb::kDrawLine);
    MarkChanged();
}

bool GSOImage::Reset(int64_t width, int64_t height, const char* text) {
    // made decides both the size check and whether a picture is made. Example: width -5, height
    // 9000 gives made false, so no check runs and the picture is simply dropped; width 9000,
    // height 10 fails the check and keeps the old picture.
    const bool made = width > 0 && height > 0;
    if (made && !GSRuntime::GSNativeCheck(width <= kMaxSide && height <= kMaxSide, text))
        return false;
    picture_.reset();
    if (made) {
        // The casts hold because both sides are 1..8192 here.
        picture_ = Bitmap::Create(uint32_t(width), uint32_t(height), Nimb::kPixelBGRA32);
        // A failed Create leaves no picture, yet the call still reports true and counts a change.
        if (picture_)
            picture_->Clear(fillColor_);
    }
    MarkChanged();
    return true;
}

void GSOImage::DrawImage(int64_t x, int64_t y, int64_t width, int64_t height,
                         const GSOImage* source, int64_t sx, int64_t sy, int64_t sw, int64_t sh) {
    if (!picture_ || !source || !source->picture_)
        return;
    // Drawing an image onto itself happens only when destination and source sizes match.
    if (source == this && (width != sw || height != sh))
        return;
    const Bitmap& from = *source->picture_;
    // Source pixels outside the source picture draw nothing: cut them off,
    // moving the destination with the rectangle's corner.
    const int64_t left = std::max<int64_t>(sx, 0);
    const int64_t top = std::max<int64_t>(sy, 0);
    const int64_t right = std::min<int64_t>(sx + sw, from.Width());
    const int64_t bottom = std::min<int64_t>(sy + sh, from.Height());
    // Example: sx -3, sw 10 and a source 5 wide give left 0 and right 5, and the destination moves
    // right by 3, so pixel 0 still lands where the rectangle put it.
    const int64_t dx = x + (left - sx);
    const int64_t dy = y + (top - sy);
    // An empty cut rectangle, or a destination corner beyond int range, draws nothing.
    if (left < right && top < bottom && InIntRange(dx) && InIntRange(dy))
        picture_->Image(
            from, BitmapPoint{int32_t(dx), int32_t(dy)},
            BitmapRect{int32_t(left), int32_t(top), int32_t(right - left), int32_t(bottom - top)},
            Nimb::kDrawBlendImage);
    // Counted even when nothing was drawn.
    MarkChanged();
}

TTFont* GSOImage::Font() const {
    // The style is rebuilt from face and size on each call and looked up in the shared cache;
    // callers check for null.
    FontStyle style;
    style.size = fontSize_;
    style.face = fontFace_;
    return FontCache::Instance().FindOrCreate(style);
}

bool GSOImage::FindClass() { return GSMachine::FindClass(kLibrary, kClassName, &class_); }

bool GSOImage::FromParam(const GSRuntime::GSStackFrame& frame, int index, GSOImage** out,
                         bool allowNull) {
    return GSBindings::ReadObjectParam(frame, index, out, allowNull);
}

// ---- natives

void GSOImage::Clear(GSStack* stack) {
    // Slots 1 and 2 are width and height; a refused size leaves the picture as it was.
    const GSRuntime::GSStackFrame frame = stack->CurrentFrame();
    (void)Reset(IntParam(frame, 1), IntParam(frame, 2), "Image.Clear> size above 8192 x 8192");
}

void GSOImage::Resize(GSStack* stack) {
    static const char* const kTooLarge = "Image.Resize> size above 8192 x 8192";
    const GSRuntime::GSStackFrame frame = stack->CurrentFrame();
    const int32_t width = IntParam(frame, 1);
    const int32_t height = IntParam(frame, 2);
    // Non-zero slot 3 stretches the old picture into the new size; zero keeps pixels at their
    // positions.
    const bool scale = frame.Variable(3) != 0;
    const int64_t oldWidth = picture_ ? picture_->Width() : 0;
    const int64_t oldHeight = picture_ ? picture_->Height() : 0;
    // Without a picture both old sides are 0, so Resize(0, 0) returns here without counting a
    // change.
    if (width == oldWidth && height == oldHeight)
        return;
    // A side of 0 or less, or no picture yet, acts as Clear: a fresh picture in the fill colour,
    // or none.
    if (width <= 0 || height <= 0 || !picture_) {
        (void)Reset(width, height, kTooLarge);
        return;
    }
    if (!GSRuntime::GSNativeCheck(width <= kMaxSide && height <= kMaxSide, kTooLarge))
        return;
    std::unique_ptr<Bitmap> resized =
        Bitmap::Create(uint32_t(width), uint32_t(height), Nimb::kPixelBGRA32);
    // A failed Create leaves the old picture and the change count untouched.
    if (!resized)
        return;
    const BitmapRect whole{0, 0, width, height};
    // Example: 100 x 50 to 200 x 100 with scale takes source {0, 0, 100, 50} into {0, 0, 200,
    // 100}; without scale the source is {0, 0, 200, 100}, the same area as the destination.
    const BitmapRect source =
        scale ? BitmapRect{0, 0, int32_t(oldWidth), int32_t(oldHeight)} : whole;
    resized->Image(*picture_, whole, source, Nimb::kDrawOutline, whole);
    picture_ = std::move(resized);
    MarkChanged();
}

// 0 when there is no picture; GetHeight does the same.
void GSOImage::GetWidth(GSStack* stack) { stack->PushValue(picture_ ? picture_->Width() : 0); }

void GSOImage::GetHeight(GSStack* stack) { stack->PushValue(picture_ ? picture_->Height() : 0); }

void GSOImage::SetLineColorNative(GSStack* stack) {
    const GSRuntime::GSStackFrame frame = stack->CurrentFrame();
    // Slots 1 to 4 are red, green, blue and alpha, each 0..1.
    SetLineColor(FloatParam(frame, 1), FloatParam(frame, 2), FloatParam(frame, 3),
                 FloatParam(frame, 4));
}

void GSOImage::SetFillColorNative(GSStack* stack) {
    const GSRuntime::GSStackFrame frame = stack->CurrentFrame();
    SetFillColor(FloatParam(frame, 1), FloatParam(frame, 2), FloatParam(frame, 3),
                 FloatParam(frame, 4));
}

void GSOImage::DrawPoint(GSStack* stack) { BlendPixel(PointParam(stack->CurrentFrame(), 1)); }

void GSOImage::DrawRect(GSStack* stack) {
    if (!picture_)
        return;
    const GSRuntime::GSStackFrame frame = stack->CurrentFrame();
    const uint32_t w = picture_->Width();
    const uint32_t h = picture_->Height();
    // Example: in a picture 100 wide, x1 -50 becomes -1 and x2 500 becomes 101, giving a width of
    // 102.
    const int32_t x1 = Limit(IntParam(frame, 1), w);
    const int32_t y1 = Limit(IntParam(frame, 2), h);
    const int32_t x2 = Limit(IntParam(frame, 3), w);
    const int32_t y2 = Limit(IntParam(frame, 4), h);
    // x2 below x1 gives a negative width, which goes to Box as it is.
    const BitmapRect r{x1, y1, x2 - x1, y2 - y1};
    picture_->Box(r, fillColor_, Nimb::kDrawFilled);
    // The outline goes on after the fill, so its colour covers the fill's edge.
    picture_->Box(r, lineColor_, Nimb::kDrawOutline);
    MarkChanged();
}

void GSOImage::DrawLine(GSStack* stack) {
    const GSRuntime::GSStackFrame frame = stack->CurrentFrame();
    // Points at slots 1-2 and 3-4, passed without Limit.
    Line(PointParam(frame, 1), PointParam(frame, 3));
}

void GSOImage::DrawCircle(GSStack* stack) {
    if (!picture_)
        return;
    const GSRuntime::GSStackFrame frame = stack->CurrentFrame();
    const BitmapPoint centre = PointParam(frame, 1);
    const int32_t radius = IntParam(frame, 3);
    picture_->Circle(centre, radius, fillColor_, Nimb::kDrawFilled);
    // Filled first, then the line colour drawn over the rim; the radius is not checked.
    picture_->Circle(centre, radius, lineColor_, Nimb::kDrawLine);
    MarkChanged();
}

void GSOImage::DrawTriangle(GSStack* stack) {
    if (!picture_)
        return;
    const GSRuntime::GSStackFrame frame = stack->CurrentFrame();
    const BitmapPoint a = PointParam(frame, 1);
    const BitmapPoint b = PointParam(frame, 3);
    // The three points occupy slots 1-2, 3-4 and 5-6.
    const BitmapPoint c = PointParam(frame, 5);
    picture_->Triangle(a, b, c, fillColor_, Nimb::kDrawFilled);
    picture_->Triangle(a, b, c, lineColor_, Nimb::kDrawLine);
    MarkChanged();
}

void GSOImage::DrawImageAt(GSStack* stack) {
    const GSRuntime::GSStackFrame frame = stack->CurrentFrame();
    GSOImage* source = nullptr;
    if (!FromParam(frame, 3, &source, false) || !source->picture_)
        return;
    const int64_t w = source->picture_->Width();
    const int64_t h = source->picture_->Height();
    // The destination size equals the source's, so an image may draw itself here.
    DrawImage(IntParam(frame, 1), IntParam(frame, 2), w, h, source, 0, 0, w, h);
}

void GSOImage::DrawImageIn(GSStack* stack) {
    const GSRuntime::GSStackFrame frame = stack->CurrentFrame();
    GSOImage* source = nullptr;
    if (!FromParam(frame, 5, &source, false) || !source->picture_)
        return;
    const int64_t x1 = IntParam(frame, 1);
    const int64_t y1 = IntParam(frame, 2);
    // Corners at slots 1-4, image at slot 5; the whole source is drawn unscaled at (x1, y1), and
    // the corner difference serves only the self-drawing size test.
    DrawImage(x1, y1, IntParam(frame, 3) - x1, IntParam(frame, 4) - y1, source, 0, 0,
              source->picture_->Width(), source->picture_->Height());
}

void GSOImage::DrawImagePart(GSStack* stack) {
    const GSRuntime::GSStackFrame frame = stack->CurrentFrame();
    GSOImage* source = nullptr;
    if (!FromParam(frame, 5, &source, false))
        return;
    const int64_t x1 = IntParam(frame, 1);
    const int64_t y1 = IntParam(frame, 2);
    const int64_t sx1 = IntParam(frame, 6);
    const int64_t sy1 = IntParam(frame, 7);
    // The source rectangle's corners are slots 6-9; DrawImage tests for a missing source picture.
    DrawImage(x1, y1, IntParam(frame, 3) - x1, IntParam(frame, 4) - y1, source, sx1, sy1,
              IntParam(frame, 8) - sx1, IntParam(frame, 9) - sy1);
}

void GSOImage::SetTextFontNative(GSStack* stack) {
    const GSRuntime::GSStackFrame frame = stack->CurrentFrame();
    Nimb::PString face;
    // Nothing changes when slot 1 does not read as a string.
    if (frame.GetPStringParam(1, &face, false))
        SetTextFont(face, IntParam(frame, 2));
}

void GSOImage::MeasureTextWidth(GSStack* stack) {
    Nimb::String text;
    if (!stack->CurrentFrame().GetStringParam(1, &text, false))
        return;
    TTFont* font = Font();
    // Pushes 0 without a font; when slot 1 does not read, nothing is pushed.
    stack->PushValue(font ? uint32_t(font->MeasureTextWidth(text.Text(), int(text.Length()))) : 0);
}

void GSOImage::DrawText(GSStack* stack) {
    const GSRuntime::GSStackFrame frame = stack->CurrentFrame();
    Nimb::String text;
    if (!frame.GetStringParam(3, &text, false) || !picture_)
        return;
    TTFont* font = Font();
    if (!font)
        return;
    // Every glyph call of the run sits between BeginText and EndText.
    font->BeginText();
    int64_t penX = IntParam(frame, 1);
    const int32_t penY = IntParam(frame, 2);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.Text());
    const std::size_t length = text.Length();
    // Pens only move right: a glyph that starts past the picture ends the run.
    for (std::size_t at = 0; at < length && penX <= int64_t(picture_->Width());) {
        int used = 1;
        const uint32_t c = DecodeUTF8Char(bytes + at, used);
        // At least one byte is consumed per pass, so a decode that reports 0 or less cannot stall
        // the loop.
        at += std::size_t(used > 0 ? used : 1);
        float origin[2];
        float size[2];
        int leading = 0;
        int cellWidth = 0;
        int trailing = 0;
        if (!font->GetGlyph(c, origin, size, leading, cellWidth, trailing))
            continue;
        // Example: pen 10, leading 1, cell 7, trailing 0 draws at 11 and leaves the pen at 18.
        penX += leading;
        // The pen is int64 so long runs of advances cannot wrap; a glyph is drawn only while the
        // pen fits an int.
        if (InIntRange(penX)) {
            const int pen[2] = {int(penX), penY};
            (void)font->DrawGlyph(picture_.get(), pen, origin, size, lineColor_);
        }
        penX += int64_t(cellWidth) + trailing;
    }
    font->EndText();
    // Reached only with a picture and a font, and counted even when no glyph was drawn.
    MarkChanged();
}

void GSOImage::ExportImage(GSStack* stack) {
    // The new Soup object is made in this image's own context.
    GSBindings::PushNewObject(stack, new GSOSoup(GetContext(), Soup(), true), GSOSoup::Class());
}

void GSOImage::ImportImage(GSStack* stack) {
    GSOSoup* soup = nullptr;
    if (GSOSoup::FromParam(stack->CurrentFrame(), 1, &soup, false))
        MarkChanged();
}

void GSOImage::RegisterNatives(GSMachine& machine) {
    // The signature strings tell the three DrawImage overloads apart.
    static const GSBindings::MemberNative<GSOImage> kNatives[] = {
        {"$void@Image::Clear(int,int)", &GSOImage::Clear},
        {"$void@Image::Resize(int,int,bool)", &GSOImage::Resize},
        {"$int@Image::GetWidth()", &GSOImage::GetWidth},
        {"$int@Image::GetHeight()", &GSOImage::GetHeight},
        {"$void@Image::SetLineColor(float,float,float,float)", &GSOImage::SetLineColorNative},
        {"$void@Image::SetFillColor(float,float,float,float)", &GSOImage::SetFillColorNative},
        {"$void@Image::DrawPoint(int,int)", &GSOImage::DrawPoint},
        {"$void@Image::DrawRect(int,int,int,int)", &GSOImage::DrawRect},
        {"$void@Image::DrawLine(int,int,int,int)", &GSOImage::DrawLine},
        {"$void@Image::DrawCircle(int,int,int)", &GSOImage::DrawCircle},
        {"$void@Image::DrawTriangle(int,int,int,int,int,int)", &GSOImage::DrawTriangle},
        {"$void@Image::DrawImage(int,int,Image)", &GSOImage::DrawImageAt},
        {"$void@Image::DrawImage(int,int,int,int,Image)", &GSOImage::DrawImageIn},
        {"$void@Image::DrawImage(int,int,int,int,Image,int,int,int,int)", &GSOImage::DrawImagePart},
        {"$void@Image::SetTextFont(string,int)", &GSOImage::SetTextFontNative},
        {"$int@Image::MeasureTextWidth(string)", &GSOImage::MeasureTextWidth},
        {"$void@Image::DrawText(int,int,string)", &GSOImage::DrawText},
        {"$Soup@Image::ExportImage()", &GSOImage::ExportImage},
        {"$void@Image::ImportImage(Soup)", &GSOImage::ImportImage},
    };
    GSBindings::AddMemberNatives(machine, kClassName, kNatives);
}
