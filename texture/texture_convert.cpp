// Folder texture conversion: the folder walk and the per-description job.
#include "texture/texture_convert.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "assetdb/install_paths.h"
#include "assetdb/interface_text.h"
#include "engine/config_data.h"
#include "engine/kernel/exception.h"
#include "engine/kernel/file.h"
#include "engine/kernel/process.h"
#include "foundation/data/file_utils.h"
#include "foundation/data/results_log.h"
#include "foundation/workers/worker_pool.h"
#include "texture/compress_ascii_resource.h"

namespace fs = std::filesystem;

namespace {

// Matched case-insensitively against each file name during the walk; only files ending this way
// become jobs.
constexpr const char* kDescriptionSuffix = ".texture.txt";
// A job renames its description to this extension while it runs, so "name.texture.txt" becomes
// "name.convert-tex.txt" and is loaded as the resource "name.convert-tex".
constexpr const char* kConvertExtension = "convert-tex.txt";

// Guards g_outputHook, which can be set from any thread and is called from worker output steps;
// the hook runs with this lock held, so a hook must not call SetTextureConvertOutputHook itself.
std::mutex g_hookLock;
std::function<void()> g_outputHook;
// Each fetch_add gives one output its own number, so two jobs of one process never share a
// temporary file name.
std::atomic<uint32_t> g_tempCounter{0};

// Compares only the last strlen(suffix) characters, each lower-cased, so "A.TEXTURE.TXT" matches
// ".texture.txt"; a text shorter than the suffix never matches.
bool EndsWithNoCase(const std::string& text, const char* suffix) {
    const size_t n = std::char_traits<char>::length(suffix);
    if (text.size() < n)
        return false;
    return std::equal(text.end() - std::ptrdiff_t(n), text.end(), suffix, [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    });
}

// The path without its last extension ("a/b.texture.txt" gives "a/b.texture").
std::string WithoutExtension(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    // A dot counts only after the last separator: "a.b/c" is returned unchanged, "a/b.texture.txt"
    // gives "a/b.texture".
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path;
    return path.substr(0, dot);
}

// The kernel's fixed path, or false when the text does not fit in one.
bool ToKernelPath(const std::string& text, Nimb::File::Path& out) {
    // The length is checked before the kernel path is built, so a caller gets false rather than a
    // path that does not hold the text.
    if (text.size() > Nimb::File::Path::MaxLength)
        return false;
    out = Nimb::File::Path(text.c_str());
    return true;
}

// The file-system folder a walk searches: inside the named database, or the
// path itself.
bool SearchFolder(const Nimb::PString& databaseName, const std::string& folder, std::string& out) {
    // With no database name the folder is taken as a file-system path; an empty folder then gives
    // false.
    if (databaseName.IsEmpty()) {
        out = folder;
        return !out.empty();
    }
    return Nimb::File::ToSystemPath(databaseName.c_str(), folder.c_str(), out, true);
}

// Adds '/' only when the folder does not already end in a separator: "a" and "a/" both give "a/b";
// an empty folder gives the name alone.
std::string JoinEntry(const std::string& folder, const std::string& name) {
    if (folder.empty())
        return name;
    const char last = folder.back();
    return (last == '/' || last == '\\') ? folder + name : folder + "/" + name;
}

// Answers 2 when this folder and every subfolder could be searched, else 0; a job's own outcome is
// not part of this answer, because jobs only start here and the caller waits for them.
int WalkFolder(const Nimb::PString& databaseName, const std::string& folder,
               const TextureFormatList& targets, ResultsLog* log,
               std::vector<std::unique_ptr<VADTextureConvertFileRPC>>& jobs) {
    std::string where;
    std::error_code error;
    std::vector<fs::directory_entry> entries;
    // The listing stops at the first error, and the error branch below then drops whatever was
    // listed.
    if (SearchFolder(databaseName, folder, where)) {
        for (fs::directory_iterator it(where, error), end; !error && it != end; it.increment(error))
            entries.push_back(*it);
    }
    // An unresolved or unreadable folder is logged and answers 0 without starting any job.
    if (where.empty() || error) {
        if (log) {
            const std::vector<ResultField> fields{
                {Nimb::PString("FILE_NAME"), Nimb::PString(folder.c_str())}};
            log->AddMessage(ResultsLog::kError, VelmarPropertyRef(),
                            Nimb::String("Unable to search path: '$(FILE_NAME)'"), &fields);
        }
        return 0;
    }
    // A stable order whatever the file system lists first.
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) {
                  return a.path().filename() < b.path().filename();
              });
    // Starts at 2 and drops to 0 when any subfolder fails; a folder with no entries answers 2.
    int answer = 2;
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        const std::string path = JoinEntry(folder, name);
        // A link to a folder is not followed: a link loop would never end.
        const fs::file_status own = entry.symlink_status(error);
        if (error)
            continue;
        if (fs::is_directory(own)) {
            // The joined path keeps the subfolder in the same form as the folder passed in, so the
            // recursive search resolves it the same way.
            if (WalkFolder(databaseName, path, targets, log, jobs) != 2)
                answer = 0;
        } else if (EndsWithNoCase(name, kDescriptionSuffix)) {
            auto job = std::make_unique<VADTextureConvertFileRPC>();
            // Start queues and runs the steps at once; the job has to stay alive until it is
            // waited for, which the destructor also enforces.
            job->Start(databaseName, path, targets, log);
            jobs.push_back(std::move(job));
        }
    }
    return answer;
}

}  // namespace

void SetTextureConvertOutputHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> guard(g_hookLock);
    // An empty function turns the hook off.
    g_outputHook = std::move(hook);
}

Nimb::Resource* GetConvertTextureResource(Nimb::ResourceDatabase* database,
                                          const Nimb::PString& name) {
    if (!database)
        return nullptr;
    // A cached resource is returned before the file check, so a cached name is found even when
    // "<name>.txt" no longer exists.
    if (Nimb::Resource* cached = database->Get(name, 2))
        return cached;
    const std::string file = std::string(name.c_str()) + ".txt";
    if (!database->Exists(file.c_str()))
        return nullptr;
    return new CompressAsciiResource(name, database);
}

int CompressTextures(const Nimb::PString& databaseName, const std::string& folder,
                     const TextureFormatList& targets, ResultsLog* log) {
    return CompressTexturesInPath(databaseName, folder, targets, log);
}

int CompressTexturesInPath(const Nimb::PString& databaseName, const std::string& folder,
                           const TextureFormatList& targets, ResultsLog* log) {
    // The walk searches inside the named database, which needs it open.
    ResourceDatabaseHandle walkUse;
    // The handle lives until this function returns, so the database stays open through every wait
    // below.
    walkUse.Open(databaseName);
    std::vector<std::unique_ptr<VADTextureConvertFileRPC>> jobs;
    int answer = WalkFolder(databaseName, folder, targets, log, jobs);
    // Jobs are waited for in start order, and a failure does not stop the other waits, so every
    // job finishes and puts its description back.
    for (std::unique_ptr<VADTextureConvertFileRPC>& job : jobs) {
        if (!job->WaitForResult())
            answer = 0;
        // Destroying each finished job at once releases its database handle and resource before
        // the next wait.
        job.reset();
    }
    return answer;
}

VADTextureConvertFileRPC::~VADTextureConvertFileRPC() {
    // A chain still running would call into a destroyed job.
    if (chain_.IsRunning())
        chain_.Wait();
    // Set only when ReleaseStep did not run or did not reach the release.
    if (resource_)
        resource_->Release();
    database_.Close();
}

void VADTextureConvertFileRPC::Start(const Nimb::PString& databaseName, const std::string& path,
                                     const TextureFormatList& targets, ResultsLog* log) {
    databaseName_ = databaseName;
    path_ = path;
    targets_ = targets;
    log_ = log;
    // Steps only ever clear succeeded_, and the chain is started even after PreparePaths fails, so
    // a failure here stays a failure.
    succeeded_ = true;
    locked_ = false;
    renamed_ = false;
    PreparePaths();
    // Load on the main thread, compress and write on a worker, release on the main thread; the
    // release must follow the output, which still reads the locked mips.
    chain_.Add(kCallMainOnly | 2,
               TCXCallback(TCXCallbackCPPVoidPtr<VADTextureConvertFileRPC>::Create(
                   this, &VADTextureConvertFileRPC::ConversionStep)));
    chain_.Add(kCallNeverMain, TCXCallback(TCXCallbackCPPVoidPtr<VADTextureConvertFileRPC>::Create(
                                   this, &VADTextureConvertFileRPC::OutputStep)));
    chain_.Add(kCallMainOnly, TCXCallback(TCXCallbackCPPVoidPtr<VADTextureConvertFileRPC>::Create(
                                  this, &VADTextureConvertFileRPC::ReleaseStep)));
    chain_.Start(&VelmarWorker::Instance());
}

bool VADTextureConvertFileRPC::WaitForResult() {
    chain_.Wait();
    return succeeded_;
}

void VADTextureConvertFileRPC::Report(int32_t severity, const char* text,
                                      const std::string& fileName, bool withArchive,
                                      const std::string& error) {
    // Without a log, messages are dropped.
    if (!log_)
        return;
    std::vector<ResultField> fields{{Nimb::PString("FILE_NAME"), Nimb::PString(fileName.c_str())}};
    if (withArchive)
        fields.push_back({Nimb::PString("ARCHIVE"), databaseName_});
    if (!error.empty())
        fields.push_back({Nimb::PString("ERROR"), Nimb::PString(error.c_str())});
    log_->AddMessage(severity, VelmarPropertyRef(), Nimb::String(text), &fields);
}

void VADTextureConvertFileRPC::PreparePaths() {
    givenPath_ = path_;
    Nimb::PString name = databaseName_;
    Nimb::File::Path inside;
    // A path too long for the kernel's paths cannot be resolved.
    if (!ToKernelPath(path_, inside) || !SplitResourcePath(name, inside)) {
        Report(ResultsLog::kError, "Unable to determine relative path for '$(FILE_NAME)'",
               givenPath_);
        succeeded_ = false;
        return;
    }
    databaseName_ = name;
    path_ = inside.c_str();
    database_.Close();
    // Reopened under the possibly changed name, so later lookups use the database that actually
    // holds the file.
    database_.Open(databaseName_);

    // "a/b.texture.txt" gives the output "a/b.texture".
    outputPath_ = WithoutExtension(path_);
    Nimb::File::Path output;
    // An existing output is removed before conversion, so a failed conversion leaves no earlier
    // texture behind.
    if (ToKernelPath(outputPath_, output) && PathExists(databaseName_, output))
        (void)DeletePath(output, databaseName_);  // a failure shows when the output is written

    descriptionPath_ = path_;
    // name.texture.txt becomes name.convert-tex.txt.
    path_ = WithoutExtension(outputPath_) + "." + kConvertExtension;
    Nimb::File::Path from;
    Nimb::File::Path to;
    // When the rename fails, renamed_ stays false, so OutputStep does not rename anything back.
    if (!ToKernelPath(descriptionPath_, from) || !ToKernelPath(path_, to) ||
        !RenamePath(from, to, databaseName_)) {
        Report(ResultsLog::kError, "Unable to rename file '$(FILE_NAME)' in subst '$(ARCHIVE)'",
               descriptionPath_, true);
        succeeded_ = false;
        return;
    }
    renamed_ = true;
    renamedPath_ = path_;
    // "a/b.convert-tex.txt" becomes "a/b.convert-tex", which GetConvertTextureResource extends
    // with ".txt" to reach the renamed file.
    path_ = WithoutExtension(path_);  // the resource name, name.convert-tex
}

void VADTextureConvertFileRPC::ConversionStep(void*) {
    // Each failure leaves locked_ false, so OutputStep writes nothing but still renames the
    // description back.
    auto fail = [this](const char* key) {
        const Nimb::String text = GetInterfaceText(Nimb::PString(key));
        Report(ResultsLog::kError, text.Text(), path_, true);
        succeeded_ = false;
    };
    if (!database_.Get()) {
        fail("$vadtexture_invalid_subst");
        return;
    }
    Nimb::Resource* found =
        GetConvertTextureResource(database_.Get(), Nimb::PString(path_.c_str()));
    if (!found) {
        fail("$vadtexture_open_error");
        return;
    }
    // A resource of another type is released here, keeping the one-reference rule; resource_ stays
    // null, so ReleaseStep releases nothing.
    resource_ = dynamic_cast<CompressAsciiResource*>(found);
    if (!resource_) {
        found->Release();
        fail("$vadtexture_incorrect_resource");
        return;
    }
    // Every job uses this same fixed option text.
    options_.ProcessRaw("-Automip=none -Compression=auto");
    resource_->SetTargets(targets_);
    resource_->SetOptions(&options_);
    std::string file;
    // One empty, shared configuration: the resource is given no settings.
    static const Nimb::ConfigData noSettings;
    // The renamed description is read through its file-system path; a non-zero LoadTxt result
    // counts as a failure.
    if (!Nimb::File::ToSystemPath(databaseName_.c_str(), renamedPath_.c_str(), file, true) ||
        resource_->LoadTxt(file.c_str()) != 0 || !resource_->LoadConfigData(noSettings)) {
        fail("$vadtexture_load_error");
        return;
    }
    // Loads the source images; compressing waits for the output step.
    if (resource_->AsciiTextureResource::GetMipLock())
        locked_ = true;
    else
        fail("$vadtexture_lock_error");
}

void VADTextureConvertFileRPC::OutputStep(void*) {
    {
        std::lock_guard<std::mutex> guard(g_hookLock);
        if (g_outputHook)
            g_outputHook();
    }
    // Nothing is written unless ConversionStep loaded and locked the source.
    if (locked_) {
        // Written under a temporary name and renamed over the target when
        // complete, so that an ended process never leaves a truncated texture.
        const std::string temp = outputPath_ + "." +
                                 std::to_string(Nimb::ThreadInfo::GetProcessId()) + "-" +
                                 std::to_string(g_tempCounter.fetch_add(1)) + ".part";
        try {
            Nimb::File::Path tempPath;
            Nimb::File::Path outputPath;
            const bool fits = ToKernelPath(temp, tempPath) && ToKernelPath(outputPath_, outputPath);
            // Nothing is saved when either path does not fit.
            bool saved = fits && resource_->SaveToDatabase(databaseName_.c_str(), temp.c_str());
            if (saved && !RenamePath(tempPath, outputPath, databaseName_))
                saved = false;
            if (!saved) {
                // The partial file is removed only when its path could be built.
                if (fits && PathExists(databaseName_, tempPath))
                    (void)DeletePath(tempPath, databaseName_);
                Report(ResultsLog::kError, "Unable to write output file '$(FILE_NAME)'",
                       outputPath_);
                succeeded_ = false;
                // The compression back-end's text, when it has any, follows the error as a note.
                const std::string why = resource_->CompressionError();
                if (!why.empty() && log_)
                    log_->AddMessage(ResultsLog::kNote, VelmarPropertyRef(),
                                     Nimb::String(why.c_str()));
            }
        } catch (const Nimb::Exception& e) {
            Report(ResultsLog::kError,
                   "Exception '$(ERROR)' thrown while processing '$(FILE_NAME)'", outputPath_,
                   false, e.Reason());
            succeeded_ = false;
        }
    }
    // Runs whatever happened above, so the description gets its name back after a failed
    // conversion too.
    if (renamed_) {
        Nimb::File::Path from(renamedPath_.c_str());
        Nimb::File::Path to(descriptionPath_.c_str());
        if (!RenamePath(from, to, databaseName_)) {
            Report(ResultsLog::kError, "Unable to rename file '$(FILE_NAME)' in subst '$(ARCHIVE)'",
                   renamedPath_, true);
            succeeded_ = false;
        }
        // Cleared so the description is never renamed back twice.
        renamed_ = false;
    }
}

void VADTextureConvertFileRPC::ReleaseStep(void*) {
    if (locked_) {
        (void)resource_->GetMipUnlock();
        locked_ = false;
    }
    if (resource_) {
        resource_->Release();
        // Nulled so the destructor does not release it a second time.
        resource_ = nullptr;
    }
}
