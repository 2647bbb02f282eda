// The native-interface host: plugins loaded by name from the install's
// "bin/plugins" folder (missing, refusing, without entry point, refused
// names and files outside the folder), "Init" and string calls, the shared
// graphics object and an empty handle table once the context is gone.
#include <filesystem>
#include <fstream>
#include <string>

#include "bindings_fixture.h"
#include "foundation/data/user_data_paths.h"
#include "script/bindings/native_host.h"

namespace bindings_test {
namespace {

namespace fs = std::filesystem;

// Whether a file of that path is mapped into the process.
bool IsMapped(const fs::path& file) {
    // Each line of /proc/self/maps ends with the mapped file's path, so a suffix match finds the
    // file; weakly_canonical resolves symlinks in the temp path so it matches the resolved path
    // shown in the maps.
    std::ifstream maps("/proc/self/maps");
    const std::string wanted = fs::weakly_canonical(file).string();
    for (std::string line; std::getline(maps, line);)
        if (line.size() >= wanted.size() &&
            line.compare(line.size() - wanted.size(), wanted.size(), wanted) == 0)
            return true;
    return false;
}

// Each test gets a fresh temporary install with an empty bin/plugins folder, a stored install
// path, a captured log and a new context; TearDown requires the live object count to return to the
// value taken before the context existed.
class NativeHostTest : public testing::Test {
protected:
    void SetUp() override {
        // Taken before NewNativeContext, so the context's own object counts above it (one object,
        // as the array test shows).
        baseline_ = VNIObjectCount();
        std::string pattern = (fs::temp_directory_path() / "velmar-plugins-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in place inside pattern's buffer, so pattern then names the
        // created folder; null means nothing was created.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        install_ = pattern;
        plugins_ = install_ / "bin" / "plugins";
        fs::create_directories(plugins_);
        // Plugin lookup goes through this stored path; clearing it makes every later load fail, as
        // the refusal test checks.
        StoreInstallPath(Nimb::File::Path(install_.c_str()));
        // Log lines land in log_, so a test can require no output or one exact refusal line.
        Nimb::Log::SetFile(new CaptureLog(log_));
        context_ = NewNativeContext();
        ASSERT_NE(context_, nullptr);
    }

    void TearDown() override {
        // The context goes before the log and install path are reset, and before the count is
        // checked, so objects the context still holds are freed by then.
        DeleteNativeContext(context_);
        Nimb::Log::SetFile(nullptr);
        StoreInstallPath(Nimb::File::Path());
        EXPECT_EQ(VNIObjectCount(), baseline_);
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing during TearDown.
        fs::remove_all(install_, ignored);
    }

    // Copies a built test plugin into the plugin folder under a name.
    fs::path Install(const char* built, const std::string& name) {
        const fs::path to = plugins_ / (name + ".so");
        // copy_file with default options fails if the target exists, so each plugin name can be
        // installed only once per test.
        fs::copy_file(fs::path(VELMAR_TEST_PLUGIN_DIR) / (std::string(built) + ".so"), to);
        return to;
    }

    std::string Call(VNIHandle library, const char* name,
                     const std::vector<const char*>& args = {}) {
        std::string out;
        // A failed call maps to "<no string>", which keeps it apart from a call that returns an
        // empty string.
        return CallNativeStringFunction(library, name, args, &out) ? out : "<no string>";
    }

    fs::path install_, plugins_;
    std::string log_;
    VNIContext* context_ = nullptr;
    uint32_t baseline_ = 0;
};

TEST_F(NativeHostTest, ContextCarriesTheHostFields) {
    EXPECT_EQ(context_->version, VNI_VERSION);
    EXPECT_NE(context_->hostCallback, nullptr);
    EXPECT_EQ(context_->graphics, 0u);
    EXPECT_EQ(context_->second, 0u);
    // The context is itself a handle-table object, which is why one object outlives every handle a
    // test releases.
    EXPECT_EQ(VNIGetObjectClass(context_->self), VNIClassContext);
}

TEST_F(NativeHostTest, PluginAnswersInitAndStringCalls) {
    Install("vnitest", "tester");
    const VNIHandle library = LoadNativeLibrary(context_, "tester");
    ASSERT_NE(library, 0u);
    EXPECT_EQ(VNIGetObjectClass(library), VNIClassLibrary);
    EXPECT_EQ(Call(library, "InitCount"), "1");
    // Echo's output shows arguments joined by commas, with a null argument rendered as "<null>".
    EXPECT_EQ(Call(library, "Echo", {"a", nullptr, "b"}), "a,<null>,b");
    EXPECT_EQ(Call(library, "Echo"), "");
    EXPECT_EQ(Call(library, "NotAString"), "<no string>");
    EXPECT_EQ(Call(library, "Unknown"), "<no string>");
    // A second load of the name initialises the plugin again.
    const VNIHandle again = LoadNativeLibrary(context_, "tester");
    ASSERT_NE(again, 0u);
    // Asked through the first handle, the count is 2, so both handles reach the same plugin state.
    EXPECT_EQ(Call(library, "InitCount"), "2");
    VNIRelease(again);
    VNIRelease(library);
    EXPECT_TRUE(log_.empty()) << log_;
}

TEST_F(NativeHostTest, PluginsThatCannotServeLoadNothing) {
    const fs::path refusing = Install("vnirefuse", "refusing");
    const fs::path noEntry = Install("vninoentry", "noentry");
    // A folder with the plugin suffix must not load as a plugin.
    fs::create_directory(plugins_ / "folder.so");
    for (const char* name : {"absent", "refusing", "noentry", "folder"})
        EXPECT_EQ(LoadNativeLibrary(context_, name), 0u) << name;
    // A plugin that refuses or has no entry point must not stay mapped after the failed load.
    EXPECT_FALSE(IsMapped(refusing));
    EXPECT_FALSE(IsMapped(noEntry));
    EXPECT_TRUE(log_.empty()) << log_;
    // With the install path cleared there is no plugin folder, so even a working plugin fails to
    // load.
    StoreInstallPath(Nimb::File::Path());
    Install("vnitest", "tester");
    EXPECT_EQ(LoadNativeLibrary(context_, "tester"), 0u);
}

TEST_F(NativeHostTest, NamesThatAreNotPlainOrLeaveTheFolderAreRefused) {
    Install("vnitest", "tester");
    fs::copy_file(fs::path(VELMAR_TEST_PLUGIN_DIR) / "vnitest.so", install_ / "bin" / "outside.so");
    // The link sits in the plugin folder and has a plain name, so only resolving it shows the
    // target lies outside.
    fs::create_symlink(install_ / "bin" / "outside.so", plugins_ / "linked.so");
    const struct {
        const char* name;
        const char* line;
    } cases[] = {
        {"../outside", "refused plugin name '../outside'"},
        {"sub/tester", "refused plugin name 'sub/tester'"},
        {"..\\outside", "refused plugin name '..\\outside'"},
        {"", "refused plugin name ''"},
        {"tester.so", "refused plugin name 'tester.so'"},
        {"a b", "refused plugin name 'a b'"},
        {"/tmp/x", "refused plugin name '/tmp/x'"},
        {"linked", "plugin 'linked' lies outside the plugin folder"},
    };
    for (const auto& c : cases) {
        log_.clear();
        EXPECT_EQ(LoadNativeLibrary(context_, c.name), 0u) << c.name;
        // find and rfind agree only when the prefix occurs at most once; with the next check, each
        // refusal logs exactly one line.
        EXPECT_EQ(log_.find("LoadNativeLibrary> "), log_.rfind("LoadNativeLibrary> ")) << log_;
        EXPECT_NE(log_.find(c.line), std::string::npos) << c.name << ": " << log_;
    }
    EXPECT_TRUE(IsPlainPluginName("My-Plugin_2"));
    // Plain names allow letters, digits, '-' and '_' up to 64 characters; 65 is one over the
    // limit.
    EXPECT_FALSE(IsPlainPluginName(std::string(65, 'a')));
    EXPECT_TRUE(IsPlainPluginName(std::string(64, 'a')));
}

TEST_F(NativeHostTest, ArraysHoldTheirOwnReferencesAndStaleHandlesAreHarmless) {
    const VNIHandle array = VNIAllocArray(2);
    const VNIHandle inner = VNIAllocArray(1);
    const VNIHandle text = VNIAllocString("t");
    const VNIHandle none = VNIAllocString(nullptr);
    EXPECT_TRUE(VNISetArrayElement(inner, 0, text));
    EXPECT_TRUE(VNISetArrayElement(array, 0, inner));
    EXPECT_TRUE(VNISetArrayElement(array, 1, none));
    // Index 2 is out of range for a count of 2, and a string handle is not an array, so both sets
    // fail.
    EXPECT_FALSE(VNISetArrayElement(array, 2, text));
    EXPECT_FALSE(VNISetArrayElement(text, 0, text));
    // The arrays took their own references, so the elements stay alive after these releases, as
    // the reads below show.
    VNIRelease(text);
    VNIRelease(none);
    VNIRelease(inner);
    EXPECT_EQ(VNIGetArrayCount(array), 2u);
    EXPECT_STREQ(VNIGetStringText(VNIGetArrayElement(VNIGetArrayElement(array, 0), 0)), "t");
    // A string made from null is a String object whose text is null.
    EXPECT_EQ(VNIGetStringText(VNIGetArrayElement(array, 1)), nullptr);
    EXPECT_EQ(VNIGetObjectClass(VNIGetArrayElement(array, 1)), VNIClassString);
    EXPECT_EQ(VNIGetArrayElement(array, 5), 0u);
    VNIRelease(array);
    // Releasing the outer array frees the inner array and both strings with it.
    EXPECT_EQ(VNIObjectCount(), baseline_ + 1);  // the context
    // A second release of a freed handle, a release of 0 and calls through a stale handle must do
    // nothing.
    VNIRelease(array);
    VNIRelease(0);
    EXPECT_EQ(VNIGetObjectClass(text), VNIClassNone);
    EXPECT_EQ(VNICallLibraryFunction(text, text, 0), 0u);
}

TEST_F(NativeHostTest, GraphicsObjectIsSharedAndKeptByTheContext) {
    const VNIHandle first = NativeGraphics(context_);
    const VNIHandle second = NativeGraphics(context_);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(first, second);
    EXPECT_EQ(context_->graphics, first);
    VNIRelease(first);
    VNIRelease(second);
    // The context keeps its own reference, so the object survives both caller releases until
    // ReleaseNativeContextObjects drops it.
    EXPECT_EQ(VNIGetObjectClass(first), VNIClassGraphics);
    ReleaseNativeContextObjects(context_);
    EXPECT_EQ(context_->graphics, 0u);
    EXPECT_EQ(VNIGetObjectClass(first), VNIClassNone);
}

TEST_F(NativeHostTest, HandleTableIsEmptyOnceTheContextIsGone) {
    Install("vnitest", "tester");
    const VNIHandle library = LoadNativeLibrary(context_, "tester");
    ASSERT_NE(library, 0u);
    // The caller's reference goes at once; the context's reference lasts until
    // DeleteNativeContext.
    VNIRelease(NativeGraphics(context_));
    EXPECT_EQ(Call(library, "Echo", {"x"}), "x");
    VNIRelease(library);
    DeleteNativeContext(context_);
    // Cleared so TearDown is handed null rather than the deleted context.
    context_ = nullptr;
    EXPECT_EQ(VNIObjectCount(), baseline_);
}

}  // namespace
}  // namespace bindings_test
