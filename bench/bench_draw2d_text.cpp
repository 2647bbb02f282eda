// Drawing and measuring 1 MB of mixed Latin, Cyrillic and CJK text with a
// DejaVu Sans font of 12 pixels (and of 20, which overflows the atlas), beside a plain FreeType
// loop over the same characters in the same run (FT_Load_Char with FT_LOAD_RENDER, same face file
// and cell size).
//
// Drawing is GetGlyph for every character and one quad for each glyph through
// the 2D surface (the recording display with its log off); a line is a text
// run, ended with Upload and EndText. Measuring is MeasureTextWidth per line.
// Cold runs start with a new font (no widths, no glyphs in the atlas); warm
// runs reuse a font that has seen the text once. Items per second count
// characters; counters: atlas overflows (resets) per megabyte, glyphs the
// atlas refused while locked per megabyte, and the time per measure call.
//
// The text repeats its characters, so a cold pass renders each distinct one
// once while the plain loop renders every character. The "Distinct" pair
// compares the cost per rendered glyph: every distinct character of the text
// once, drawn cold (new font, empty atlas; opening the font is not timed)
// beside the plain loop over the same characters.
//
// DejaVu Sans holds no CJK ideographs: they are measured and drawn as the
// face's missing-glyph box, each under its own key, as the plain loop
// renders them too.
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/display.h"
#include "engine/geometry_chunk.h"
#include "engine/os.h"
#include "material/draw2d/display_interface.h"
#include "material/draw2d/font_face.h"
#include "material/draw2d/glyph_atlas.h"
#include "material/draw2d/tt_font.h"
#include "tags/text_format.h"

namespace {

constexpr std::size_t kTextBytes = 1 << 20;
constexpr const char* kFace = "DejaVu Sans";
constexpr int kCjkCharacters = 1500;

void AppendUTF8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Lines of about 60 characters: words of Latin (with some accented
// letters), Cyrillic and CJK (ideographs drawn by a Zipf law from the first
// 1,500 of the block), blanks between words.
struct Text {
    std::vector<std::string> lines;
    std::vector<uint32_t> codePoints;  // every character, in order
    std::size_t bytes = 0;

    std::vector<uint32_t> distinct;  // every character once, in first use

    Text() {
        std::mt19937 random(2026);
        std::vector<double> weights(kCjkCharacters);
        for (int i = 0; i < kCjkCharacters; ++i)
            weights[std::size_t(i)] = 1.0 / (i + 1);
        std::discrete_distribution<int> cjk(weights.begin(), weights.end());
        std::uniform_int_distribution<int> script(0, 2), length(2, 8), latin(0, 51),
            accented(0, 15), cyrillic(0, 63);
        while (bytes < kTextBytes) {
            std::string line;
            for (int chars = 0; chars < 60;) {
                const int kind = script(random);
                const int n = kind == 2 ? length(random) / 2 + 1 : length(random);
                for (int i = 0; i < n; ++i) {
                    uint32_t c;
                    if (kind == 0)
                        c = latin(random) < 48 ? uint32_t(latin(random) < 26 ? 'a' : 'A') +
                                                     uint32_t(latin(random) % 26)
                                               : 0xE0 + uint32_t(accented(random));
                    else if (kind == 1)
                        c = 0x410 + uint32_t(cyrillic(random));
                    else
                        c = 0x4E00 + uint32_t(cjk(random));
                    AppendUTF8(line, c);
                    codePoints.push_back(c);
                }
                line += ' ';
                codePoints.push_back(' ');
                chars += n + 1;
            }
            bytes += line.size();
            lines.push_back(std::move(line));
        }
        std::vector<bool> seen(0x10000);
        for (uint32_t c : codePoints)
            if (!seen[c]) {
                seen[c] = true;
                distinct.push_back(c);
            }
    }
};

const Text& TheText() {
    static const Text text;
    return text;
}

// The recording display, its log off, as the running program's kernel.
struct Renderer {
    Renderer() : kernel(nullptr, 0) {
        display.recording = false;
        kernel.SetDisplay(&display);
        Nimb::SetToolRenderKernel(&kernel);
        if (!TTFont::LoadClass())
            std::abort();
    }
    Nimb::Display display;
    Nimb::RenderKernel kernel;
};

Renderer& TheRenderer() {
    static Renderer renderer;
    return renderer;
}

// A smooth DejaVu Sans font of the benchmark's cell size (its argument).
std::unique_ptr<TTFont> NewFont(const benchmark::State& state) {
    auto font = std::make_unique<TTFont>(&TheRenderer().kernel);
    if (!font->Init(kFace, int(state.range(0)), kFontSmooth, 0, 64, 512, nullptr))
        std::abort();
    return font;
}

struct DrawCounts {
    uint64_t characters = 0;
    uint64_t refused = 0;
};

// One pass of drawing over the whole text.
void DrawText(TTFont& font, DrawCounts& counts) {
    DisplayInterface& surface = DisplayInterface::Instance();
    float quad[4 * 7] = {};
    for (const std::string& line : TheText().lines) {
        font.BeginText();
        float x = 0;
        const auto* p = reinterpret_cast<const unsigned char*>(line.c_str());
        while (*p) {
            int used = 1;
            const uint32_t c = DecodeUTF8Char(p, used);
            p += used;
            float origin[2], size[2];
            int leading, cell, trailing;
            ++counts.characters;
            if (!font.GetGlyph(c, origin, size, leading, cell, trailing)) {
                ++counts.refused;
                continue;
            }
            if (size[0] > 0) {
                quad[0] = x;
                quad[5] = origin[0];
                quad[6] = origin[1];
                surface.Draw(Nimb::kVertexFormatXYZRHWColorUV, Nimb::kPrimitiveTriangleFan, 2, quad,
                             4);
            }
            x += float(leading + cell + trailing);
        }
        (void)BindGlyphAtlas();
        surface.Flush();
        font.EndText();
    }
}

void Report(benchmark::State& state, const DrawCounts& counts, uint64_t overflows) {
    const double megabytes = double(TheText().bytes) * double(state.iterations()) / (1 << 20);
    state.SetItemsProcessed(int64_t(counts.characters));
    state.counters["resets_per_MB"] = double(overflows) / megabytes;
    state.counters["refused_per_MB"] = double(counts.refused) / megabytes;
}

void BM_DrawCold(benchmark::State& state) {
    TheRenderer();
    GlyphAtlas& atlas = GlyphAtlas::Instance();
    DrawCounts counts;
    const uint64_t overflows = atlas.Overflows();
    for (auto _ : state) {
        atlas.Reset();
        auto font = NewFont(state);
        DrawText(*font, counts);
    }
    Report(state, counts, atlas.Overflows() - overflows);
}
BENCHMARK(BM_DrawCold)->Arg(12)->Arg(20)->Unit(benchmark::kMillisecond);

void BM_DrawWarm(benchmark::State& state) {
    TheRenderer();
    GlyphAtlas& atlas = GlyphAtlas::Instance();
    auto font = NewFont(state);
    DrawCounts counts;
    DrawText(*font, counts);  // the pass that warms it
    counts = {};
    const uint64_t overflows = atlas.Overflows();
    for (auto _ : state)
        DrawText(*font, counts);
    Report(state, counts, atlas.Overflows() - overflows);
}
BENCHMARK(BM_DrawWarm)->Arg(12)->Arg(20)->Unit(benchmark::kMillisecond);

void MeasureLines(TTFont& font, benchmark::State& state) {
    for (const std::string& line : TheText().lines)
        benchmark::DoNotOptimize(font.MeasureTextWidth(line.c_str(), int(line.size())));
    (void)state;
}

void ReportMeasure(benchmark::State& state) {
    const double calls = double(TheText().lines.size());
    state.SetItemsProcessed(int64_t(TheText().codePoints.size()) * state.iterations());
    state.counters["calls"] = calls;
    state.counters["ns_per_call"] =
        benchmark::Counter(calls * double(state.iterations()) / 1e9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_MeasureCold(benchmark::State& state) {
    TheRenderer();
    for (auto _ : state) {
        auto font = NewFont(state);
        MeasureLines(*font, state);
    }
    ReportMeasure(state);
}
BENCHMARK(BM_MeasureCold)->Arg(12)->Unit(benchmark::kMillisecond);

void BM_MeasureWarm(benchmark::State& state) {
    TheRenderer();
    auto font = NewFont(state);
    MeasureLines(*font, state);
    for (auto _ : state)
        MeasureLines(*font, state);
    ReportMeasure(state);
}
BENCHMARK(BM_MeasureWarm)->Arg(12)->Unit(benchmark::kMillisecond);

void BM_DrawDistinctCold(benchmark::State& state) {
    TheRenderer();
    GlyphAtlas& atlas = GlyphAtlas::Instance();
    uint64_t refused = 0;
    for (auto _ : state) {
        // Finding and opening the face is not glyph work.
        state.PauseTiming();
        atlas.Reset();
        auto font = NewFont(state);
        state.ResumeTiming();
        for (uint32_t c : TheText().distinct) {
            float origin[2], size[2];
            int leading, cell, trailing;
            refused += !font->GetGlyph(c, origin, size, leading, cell, trailing);
            // Each glyph its own run, so that a full atlas starts over.
            (void)BindGlyphAtlas();
            font->EndText();
        }
    }
    state.SetItemsProcessed(int64_t(TheText().distinct.size()) * state.iterations());
    state.counters["glyphs"] = double(TheText().distinct.size());
    state.counters["refused"] = double(refused);
}
BENCHMARK(BM_DrawDistinctCold)->Arg(12)->Arg(20)->Unit(benchmark::kMillisecond);

// The reference: characters loaded and rendered by FreeType, from the face
// file and at the cell size the font uses.
void RawLoop(benchmark::State& state, const std::vector<uint32_t>& characters) {
    TheRenderer();
    auto font = NewFont(state);
    FT_Library library;
    FT_Face face;
    if (FT_Init_FreeType(&library) != 0 ||
        FT_New_Face(library, font->Face()->File().c_str(), 0, &face) != 0)
        std::abort();
    FT_Size_RequestRec size{FT_SIZE_REQUEST_TYPE_CELL, 0, FT_Long(state.range(0)) * 64, 0, 0};
    if (FT_Request_Size(face, &size) != 0)
        std::abort();
    for (auto _ : state)
        for (uint32_t c : characters) {
            if (FT_Load_Char(face, c, FT_LOAD_RENDER) != 0)
                std::abort();
            benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
        }
    state.SetItemsProcessed(int64_t(characters.size()) * state.iterations());
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

void BM_RawFreeType(benchmark::State& state) { RawLoop(state, TheText().codePoints); }
BENCHMARK(BM_RawFreeType)->Arg(12)->Arg(20)->Unit(benchmark::kMillisecond);

void BM_RawFreeTypeDistinct(benchmark::State& state) { RawLoop(state, TheText().distinct); }
BENCHMARK(BM_RawFreeTypeDistinct)->Arg(12)->Arg(20)->Unit(benchmark::kMillisecond);

}  // namespace
