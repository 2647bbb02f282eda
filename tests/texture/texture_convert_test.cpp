// Folder texture conversion in process: every description of a tree compiled
// under its own name, the messages of each failure, and jobs overlapping on
// the worker pool.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "assetdb/install_paths.h"
#include "foundation/data/results_log.h"
#include "foundation/workers/worker_pool.h"
#include "platform/file_system.h"
#include "texture/nvtt_handlers.h"
#include "texture/texture_compress.h"
#include "texture/texture_convert.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes. A path that cannot be opened gives an empty string, because
// the stream fails and the iterator range is empty.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this a return expression instead of a
    // function declaration.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The tag and the display format of a compiled texture ("NIRF", size,
// "FTMM", format, ...); an empty tag when the file is too short.
std::pair<std::string, uint32_t> TagAndFormat(const fs::path& path) {
    const std::string b = ReadFile(path);
    // Sixteen bytes are needed so that offsets 8 to 15 exist. A file that does not start with
    // "NIRF" also gives the empty pair, so stale text left in place of an output fails the tag
    // check.
    if (b.size() < 16 || b.compare(0, 4, "NIRF") != 0)
        return {"", 0};
    uint32_t format;
    // memcpy avoids an unaligned read. The value is taken in host byte order.
    std::memcpy(&format, b.data() + 12, 4);
    return {b.substr(8, 4), format};
}

// Flattens the log into "severity text" strings in log order, so a single comparison checks both
// the severity and the wording. Every expected failure here has severity 3.
std::vector<std::string> Texts(ResultsLog& log) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < log.GetMessageCount(); ++i) {
        const ResultsLog::Message m = log.GetMessage(i);
        out.push_back(std::to_string(m.severity) + " " + m.text.Text());
    }
    return out;
}

// Every file below root, relative, sorted.
std::set<std::string> Files(const fs::path& root) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            out.insert(fs::relative(e.path(), root).string());
    return out;
}

// Each test gets a fresh temporary root whose install/UserData/editing folder lies inside the
// install path, with the conversion tree at editing/tex. Paths are therefore reported relative to
// the database, as in 'tex/blocked/b.texture'.
class TextureConvertTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitialiseApplication("test_texture");
        // Set before any conversion so that every compression in the test runs at the fastest
        // quality. TearDown switches it back so the flag does not carry into later tests in the
        // same process.
        TextureCompress::SetFastestQualityForTest(true);
        std::string dir;
        ASSERT_EQ(platform::fs::make_temp_directory("convert", dir), 0);
        root_ = dir;
        // The editing folder must exist before SetInstallPath is called on its install root.
        fs::create_directories(root_ / "install" / "UserData" / "editing");
        ASSERT_TRUE(SetInstallPath(Nimb::File::Path((root_ / "install").c_str())));
        tree_ = root_ / "install" / "UserData" / "editing" / "tex";
        fs::create_directories(tree_);
    }
    void TearDown() override {
        TextureCompress::SetFastestQualityForTest(false);
        // Removes everything, including the "outside" folders created beside the install tree.
        fs::remove_all(root_);
    }

    // A description with its image (a test fixture) in folder.
    void Add(const fs::path& folder, const std::string& description, const char* fixture,
             const std::string& image) {
        fs::create_directories(folder);
        // overwrite_existing lets several descriptions share one image name in the same folder, as
        // the eight "o.png" copies do.
        fs::copy_file(fs::path(VELMAR_TEST_DATA "/texture") / fixture, folder / image,
                      fs::copy_options::overwrite_existing);
        // The temporary stream is flushed and closed at the end of this statement, so the
        // description is complete before any conversion reads it.
        std::ofstream(folder / description) << "Primary=" << image << "\n";
    }

    fs::path root_;
    fs::path tree_;
};

// Covers three depths, a suffix in upper case whose output keeps that case ("Brick.TEXTURE"), a
// stale output that must be replaced, and a plain .txt file that is not a description.
TEST_F(TextureConvertTest, ConvertsEveryDescriptionAtAnyDepthUnderItsOwnName) {
    Add(tree_, "opaque.texture.txt", "opaque256.png", "opaque.png");
    Add(tree_ / "sub" / "deeper", "Brick.TEXTURE.TXT", "graded256.png", "brick.png");
    Add(tree_ / "sub", "edges.texture.txt", "onebit48.png", "edges.png");
    // This text cannot pass the "NIRF"/"FTMM" check below, so a passing check shows that the
    // output was rewritten.
    std::ofstream(tree_ / "opaque.texture") << "stale output";
    std::ofstream(tree_ / "notes.txt") << "not a description";

    ResultsLog log;
    // Across these tests, 2 is the answer when no job fails, including when there is nothing to
    // do, and 0 when any job fails.
    EXPECT_EQ(
        CompressTextures(Nimb::PString(), tree_.string(), TextureFormatList("Velmar;DXTC"), &log),
        2);
    // The streamed front() is only evaluated when the expectation fails, and that only happens
    // when the log is not empty.
    EXPECT_TRUE(Texts(log).empty()) << Texts(log).front();
    // The format follows the alpha kind and the size: none DXT1, graded DXT5.
    const struct {
        const char* file;
        uint32_t format;
    } expected[] = {{"opaque.texture", 10},
                    {"sub/deeper/Brick.TEXTURE", 12},
                    {"sub/edges.texture", 1}};  // under 64 pixels: uncompressed
    for (const auto& e : expected) {
        const auto [tag, format] = TagAndFormat(tree_ / e.file);
        EXPECT_EQ(tag, "FTMM") << e.file;
        EXPECT_EQ(format, e.format) << e.file;
    }
    // The exact listing shows that each output sits beside its description, named by dropping
    // ".txt". It also shows that descriptions, images and notes.txt are kept and that no temporary
    // files remain.
    EXPECT_EQ(Files(tree_), (std::set<std::string>{"notes.txt", "opaque.png", "opaque.texture",
                                                   "opaque.texture.txt", "sub/deeper/Brick.TEXTURE",
                                                   "sub/deeper/Brick.TEXTURE.TXT",
                                                   "sub/deeper/brick.png", "sub/edges.png",
                                                   "sub/edges.texture", "sub/edges.texture.txt"}));
}

// Without any description the path answers 2 and logs nothing, the same as a run in which every
// job succeeds.
TEST_F(TextureConvertTest, FolderWithoutDescriptionsAnswers2Silently) {
    std::ofstream(tree_ / "readme.txt") << "x";
    ResultsLog log;
    EXPECT_EQ(
        CompressTexturesInPath(Nimb::PString(), tree_.string(), TextureFormatList("dxtc"), &log),
        2);
    EXPECT_EQ(log.GetMessageCount(), 0u);
}

TEST_F(TextureConvertTest, EachFailureNamesItsCause) {
    // A folder that cannot be searched.
    {
        ResultsLog log;
        const std::string missing = (tree_ / "missing").string();
        // A folder that does not exist fails the whole call with a single message quoting the path
        // as given.
        EXPECT_EQ(CompressTexturesInPath(Nimb::PString(), missing, TextureFormatList("dxtc"), &log),
                  0);
        EXPECT_EQ(Texts(log),
                  std::vector<std::string>{"3 Unable to search path: '" + missing + "'"});
    }
    // A description outside every database.
    {
        // This folder lies under the temporary root but outside install, so no database contains
        // it.
        const fs::path outside = root_ / "outside";
        Add(outside, "a.texture.txt", "opaque48.png", "a.png");
        ResultsLog log;
        EXPECT_EQ(CompressTexturesInPath(Nimb::PString(), outside.string(),
                                         TextureFormatList("dxtc"), &log),
                  0);
        const std::vector<std::string> texts = Texts(log);
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(texts[0], "3 Unable to determine relative path for '" +
                                (outside / "a.texture.txt").string() + "'");
        // rfind with position 0 is a starts-with test. Only the prefix of the second message is
        // fixed.
        EXPECT_EQ(texts[1].rfind("3 $vadtexture_invalid_subst", 0), 0u) << texts[1];
        // A failed job leaves its description in place.
        EXPECT_TRUE(fs::exists(outside / "a.texture.txt"));
    }
    // A missing source image: the old output goes, the description comes back.
    {
        const fs::path folder = tree_ / "noimage";
        fs::create_directories(folder);
        std::ofstream(folder / "gone.texture.txt") << "Primary=gone.png\n";
        std::ofstream(folder / "gone.texture") << "old output";
        ResultsLog log;
        EXPECT_EQ(CompressTexturesInPath(Nimb::PString(), folder.string(),
                                         TextureFormatList("dxtc"), &log),
                  0);
        const std::vector<std::string> texts = Texts(log);
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_TRUE(texts[0] == "3 $vadtexture_load_error" ||
                    texts[0] == "3 $vadtexture_lock_error")
            << texts[0];
        // The listing shows that the old output was deleted, that the description survived and
        // that nothing else was written.
        EXPECT_EQ(Files(folder), std::set<std::string>{"gone.texture.txt"});
    }
    // A compression that fails without a text of its own, after another
    // compression failed in the library: that text is not this job's.
    {
        const fs::path folder = tree_ / "blocked";
        Add(folder, "b.texture.txt", "opaque256.png", "b.png");
        // Handlers bound to another TextureCompress receive the library's report of this failed
        // run, so some library text exists before the job runs.
        TextureCompress elsewhere;
        OurOutputHandler output(elsewhere);
        OurErrorHandler errors(elsewhere);
        nvtt::InputOptions input;  // a layout without pixels is invalid input
        input.setTextureLayout(nvtt::TextureType_2D, 16, 16, 1);
        nvtt::OutputOptions out;
        out.setOutputHandler(&output);
        out.setErrorHandler(&errors);
        // These two assertions stop the test if the earlier failure did not happen, because the
        // check below would then prove nothing.
        ASSERT_FALSE(nvtt::Compressor().process(input, nvtt::CompressionOptions(), out));
        ASSERT_FALSE(elsewhere.LibraryError().empty());
        ResultsLog log;
        EXPECT_EQ(CompressTexturesInPath(Nimb::PString(), folder.string(),
                                         TextureFormatList("pvrtc"), &log),
                  0);
        EXPECT_EQ(
            Texts(log),
            (std::vector<std::string>{"3 Unable to write output file 'tex/blocked/b.texture'"}));
        EXPECT_TRUE(fs::exists(folder / "b.texture.txt"));
        // Neither a convert-tex.txt file nor any ".part" file may be left behind by the failed
        // write.
        EXPECT_FALSE(fs::exists(folder / "b.convert-tex.txt"));
        for (const auto& f : Files(folder))
            EXPECT_EQ(f.find(".part"), std::string::npos) << f;
    }
}

TEST_F(TextureConvertTest, APathTooLongIsAnErrorOfItsJobOnly) {
    Add(tree_, "short.texture.txt", "opaque48.png", "short.png");
    fs::path deep = tree_;
    // Five folders of 60 letters each add 305 characters below tree_ (300 letters plus 5
    // separators).
    for (int i = 0; i < 5; ++i)
        deep /= std::string(60, char('a' + i));
    Add(deep, "long.texture.txt", "opaque48.png", "long.png");
    ResultsLog log;
    EXPECT_EQ(
        CompressTexturesInPath(Nimb::PString(), tree_.string(), TextureFormatList("dxtc"), &log),
        0);
    const std::vector<std::string> texts = Texts(log);
    ASSERT_EQ(texts.size(), 2u);
    // Only the long job fails. The second of its two messages is not checked, and the short job's
    // output is still written.
    EXPECT_EQ(texts[0], "3 Unable to determine relative path for '" +
                            (deep / "long.texture.txt").string() + "'");
    EXPECT_TRUE(fs::exists(tree_ / "short.texture"));
    EXPECT_TRUE(fs::exists(deep / "long.texture.txt"));
}

TEST_F(TextureConvertTest, DoesNotFollowLinksToFolders) {
    Add(tree_ / "real", "r.texture.txt", "opaque48.png", "r.png");
    // The link points back to tree_, so a search that followed it would meet
    // real/loop/real/loop/... again and again. The answer 2 shows that the search ended.
    fs::create_directory_symlink(tree_, tree_ / "real" / "loop");
    ResultsLog log;
    EXPECT_EQ(
        CompressTexturesInPath(Nimb::PString(), tree_.string(), TextureFormatList("dxtc"), &log),
        2);
    EXPECT_TRUE(fs::exists(tree_ / "real" / "r.texture"));
}

TEST_F(TextureConvertTest, JobsOverlapOnSeveralWorkersAndKeepTheirOrder) {
    // Sixteen descriptions are spread over four folders: i % 4 puts t0, t4, t8 and t12 in f0.
    for (int i = 0; i < 16; ++i)
        Add(tree_ / ("f" + std::to_string(i % 4)), "t" + std::to_string(i) + ".texture.txt",
            "opaque256.png", "t" + std::to_string(i) + ".png");
    std::mutex lock;
    std::set<std::thread::id> workers;
    // The hook can run on several workers at once, so the set is guarded by the mutex.
    SetTextureConvertOutputHook([&] {
        std::lock_guard<std::mutex> guard(lock);
        workers.insert(std::this_thread::get_id());
    });
    ResultsLog log;
    const int answer = CompressTexturesInPath(Nimb::PString(), tree_.string(),
                                              TextureFormatList("Velmar;DXTC"), &log);
    // The hook captures locals by reference, so it is cleared before the expectations, and before
    // these locals go out of scope, so that later conversions do not call it.
    SetTextureConvertOutputHook(nullptr);
    EXPECT_EQ(answer, 2);
    EXPECT_GT(workers.size(), 1u);
    // No output was written on the calling thread, so every job ran on the pool.
    EXPECT_EQ(workers.count(std::this_thread::get_id()), 0u);
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(fs::exists(tree_ / ("f" + std::to_string(i % 4)) /
                               ("t" + std::to_string(i) + ".texture")))
            << i;

    // Outside every database each job says two things, in order.
    const fs::path outside = root_ / "outside";
    // Eight failing jobs each log two messages, which gives the 16 checked below.
    for (int i = 0; i < 8; ++i)
        Add(outside, "o" + std::to_string(i) + ".texture.txt", "opaque48.png", "o.png");
    ResultsLog failed;
    EXPECT_EQ(CompressTexturesInPath(Nimb::PString(), outside.string(), TextureFormatList("dxtc"),
                                     &failed),
              0);
    const std::vector<std::string> texts = Texts(failed);
    ASSERT_EQ(texts.size(), 16u);
    for (size_t i = 0; i < texts.size(); ++i) {
        const bool first = texts[i].find("Unable to determine relative path") != std::string::npos;
        // Every job's second message comes after its first.
        if (!first) {
            // Every message other than the relative-path one must sit at index 8 or later, so
            // positions 0 to 7 can only hold relative-path messages.
            EXPECT_GT(i, 7u) << texts[i];
        }
    }
}

}  // namespace
