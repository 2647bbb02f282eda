// Texture resources: loading on first use, the failure latch that logs once,
// stages cleared after a failure, and the most-recently-used list.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "assetdb/install_paths.h"
#include "engine/display.h"
#include "engine/material.h"
#include "engine/os.h"
#include "engine/texture.h"
#include "foundation/diagnostics/log.h"
#include "foundation/workers/worker_pool.h"
#include "platform/file_system.h"
#include "texture/texture_resource.h"

namespace fs = std::filesystem;

namespace {

// The search restarts one character after each hit, so overlapping matches are counted: "aa"
// occurs twice in "aaa".
size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Each test gets a temporary install with walls/brick.texture in the "editing" database and a
// display wired to the manager. The display is set on the kernel, and the kernel is handed to the
// manager.
class TextureResourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitialiseApplication("test_texture");
        std::string dir;
        ASSERT_EQ(platform::fs::make_temp_directory("texres", dir), 0);
        root_ = dir;
        fs::create_directories(root_ / "install" / "UserData" / "editing" / "walls");
        std::ofstream(root_ / "install" / "UserData" / "editing" / "walls" / "brick.texture")
            << "x";
        ASSERT_TRUE(SetInstallPath(Nimb::File::Path((root_ / "install").c_str())));
        kernel_.SetDisplay(&display_);
        manager_.SetRenderKernel(&kernel_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // The program log of the calls in f.
    template <class F>
    std::string Logged(F f) {
        // The program log is routed to stdout before capture starts and routed back only after the
        // captured text has been taken, so every line written by f is caught.
        RouteProgramLog(true);
        testing::internal::CaptureStdout();
        f();
        const std::string out = testing::internal::GetCapturedStdout();
        RouteProgramLog(false);
        return out;
    }

    fs::path root_;
    Nimb::Display display_;
    Nimb::RenderKernel kernel_{nullptr, 0};
    Nimb::MaterialManager manager_;
};

TEST_F(TextureResourceTest, LoadsOnFirstUseAndBindsItsStage) {
    VelmarTextureResource r(&manager_);
    r.SetDatabaseName(Nimb::PString("editing"));
    r.SetTextureName(Nimb::PString("walls/brick.texture"));
    r.SetPriority(0.5f);
    // Activate answers 1 after a successful load and stamps the use, which puts the resource at
    // the head of the list.
    EXPECT_EQ(r.Activate(), 1);
    ASSERT_NE(r.Texture(), nullptr);
    EXPECT_EQ(r.Texture()->priority, 0.5f);
    EXPECT_TRUE(r.Touched());
    EXPECT_EQ(AutoReleasingResource::List().first, &r.Node());
    r.Bind(2);
    // Bind puts the loaded texture into stage 2 of the display's draw values.
    EXPECT_EQ(display_.GetDrawValues().textures[2], r.Texture());
    // Released, then loaded again on the next use.
    r.Release();
    EXPECT_EQ(r.Texture(), nullptr);
    r.Load();
    EXPECT_NE(r.Texture(), nullptr);
    // Unload lets go of the name too: nothing loads any more.
    r.Unload();
    EXPECT_EQ(r.Texture(), nullptr);
    r.Load();
    EXPECT_EQ(r.Texture(), nullptr);
}

// Two Activate calls and one Load try the same missing texture, yet each message appears exactly
// once and LoadFailed remains set.
TEST_F(TextureResourceTest, AFailedLoadLogsOnceAndLatches) {
    VelmarTextureResource r(&manager_);
    r.SetDatabaseName(Nimb::PString("editing"));
    r.SetTextureName(Nimb::PString("walls/missing.texture"));
    const std::string out = Logged([&] {
        EXPECT_EQ(r.Activate(), 0);
        EXPECT_EQ(r.Activate(), 0);
        r.Load();
    });
    EXPECT_EQ(Count(out, "Unable to load texture 'walls/missing.texture' from 'editing'"), 1u)
        << out;
    EXPECT_EQ(Count(out,
                    "VelmarTextureResource::Activate> couldnt load 'walls/missing.texture' "
                    "from 'editing'"),
              1u)
        << out;
    EXPECT_TRUE(r.LoadFailed());

    // Bind after a failure: the stage is cleared, its line logged once.
    VelmarTextureResource b(&manager_);
    b.SetDatabaseName(Nimb::PString("editing"));
    b.SetTextureName(Nimb::PString("walls/none.texture"));
    Nimb::Texture other("other", &display_);
    // Stage 1 holds another texture, so the check shows that Bind actively clears the stage.
    display_.BindTexture(1, &other);
    const std::string bound = Logged([&] {
        b.Bind(1);
        EXPECT_EQ(display_.GetDrawValues().textures[1], nullptr);
        // Binding the other texture again and calling Bind once more clears the stage again, but
        // the count below shows that no second line was logged.
        display_.BindTexture(1, &other);
        b.Bind(1);
    });
    EXPECT_EQ(display_.GetDrawValues().textures[1], nullptr);
    EXPECT_EQ(Count(bound, "VelmarTextureResource::Bind> couldnt load 'walls/none.texture'"), 1u)
        << bound;

    // A database that cannot be opened latches too.
    VelmarTextureResource d(&manager_);
    // A database name leading out of the install tree cannot be opened.
    d.SetDatabaseName(Nimb::PString("../elsewhere"));
    d.SetTextureName(Nimb::PString("walls/brick.texture"));
    (void)Logged([&] { d.Load(); });
    EXPECT_TRUE(d.DatabaseFailed());
    // Once the database failure has latched, Activate answers 0 without logging anything.
    EXPECT_EQ(Logged([&] { EXPECT_EQ(d.Activate(), 0); }), "");
}

TEST_F(TextureResourceTest, TouchMovesToTheHeadAndStampsTheTime) {
    VelmarTextureResource a(&manager_);
    VelmarTextureResource b(&manager_);
    a.Touch();
    b.Touch();
    // b was touched last, so it heads the list, and FromNode maps its node back to the resource.
    EXPECT_EQ(AutoReleasingResource::List().first, &b.Node());
    EXPECT_EQ(AutoReleasingResource::FromNode(&b.Node()), &b);
    EXPECT_EQ(a.LastUsed(), ProcessClockFloat());
    EXPECT_EQ(a.AddSize(300), 300);
    // AddSize answers the amount passed in, while ByteTotal accumulates the sizes: 300 + 12 gives
    // 312.
    EXPECT_EQ(a.AddSize(12), 12);
    EXPECT_EQ(a.ByteTotal(), 312);
    {
        VelmarTextureResource c(&manager_);
        c.Touch();
        // Leaving the block destroys c, which removes it from the list, so b is at the head again.
        EXPECT_EQ(AutoReleasingResource::List().first, &c.Node());
    }
    // A destroyed resource leaves the list.
    EXPECT_EQ(AutoReleasingResource::List().first, &b.Node());
}

TEST_F(TextureResourceTest, CloseDatabaseDropsTextureAndName) {
    VelmarTextureResource r(&manager_);
    r.SetDatabaseName(Nimb::PString("editing"));
    r.SetTextureName(Nimb::PString("walls/brick.texture"));
    r.Load();
    ASSERT_NE(r.Texture(), nullptr);
    // CloseDatabase drops the texture and the database name. Setting the texture name again is
    // then not enough for Load to find anything.
    r.CloseDatabase();
    EXPECT_EQ(r.Texture(), nullptr);
    r.SetTextureName(Nimb::PString("walls/brick.texture"));
    r.Load();  // no database name any more
    EXPECT_EQ(r.Texture(), nullptr);
}

}  // namespace
