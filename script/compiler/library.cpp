// The compile core: translation of files and their includes, and source
// reading through the include search locations.
#include "script/compiler/library.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "engine/kernel/file.h"
#include "foundation/checksums/crc32.h"
#include "foundation/data/file_utils.h"
#include "foundation/data/text_helpers.h"
#include "platform/file_system.h"
#include "script/compiler/analysis.h"
#include "script/compiler/compile_log.h"
#include "script/compiler/library_writer.h"
#include "script/compiler/parser.h"
#include "script/compiler/scanner.h"
#include "script/runtime/include_paths.h"
#include "script/runtime/source_file.h"

using GSCompiler::FileNamePart;
using GSCompiler::TranslationUnit;

namespace {

std::string Lower(const char* text) {
    std::string out(text ? text : "");
    (void)LowerCaseASCIIBuffer(out.data(), static_cast<unsigned>(out.size() + 1));
    return out;
}

std::string JoinFolder(const std::string& folder, const char* name) {
    if (folder.empty())
        return name;
    char last = folder.back();
    return folder + (last == '/' || last == '\\' ? "" : "/") + name;
}

bool HasGsExtension(const std::string& name) {
    size_t dot = name.find_last_of('.');
    size_t slash = name.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return false;
    return Lower(name.c_str() + dot + 1) == "gs";
}

const char kUtf8Mark[] = "\xEF\xBB\xBF";

// Where a search location looks: its database's name, else its folder, a
// relative one taken from the working directory.
std::string LocationName(const GSCompiler::IncludePath& location) {
    if (!location.database.IsEmpty())
        return location.database.c_str();
    std::string folder = location.folder;
    if (folder.empty() || (folder[0] != '/' && folder[0] != '\\'))
        folder = JoinFolder(platform::fs::current_directory(), folder.c_str());
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
    return folder;
}

}  // namespace

std::string GSCompiler::FileNamePart(const char* path) {
    std::string name(path ? path : "");
    StripPathToFileName(name.data());
    name.resize(std::strlen(name.c_str()));
    return name;
}

int ParseSourceFile(const char* fileName, TranslationUnit& unit,
                    GSCompiler::DeclarationSink* sink) {
    // The unit keeps its own copy of the name; when that copy fails the error is counted with no
    // message.
    unit.fileName = unit.CopyText(fileName);
    if (!unit.fileName) {
        ++unit.errors;
        return 1;
    }

    // The failure message names the last location tried, and it reads "(null)" only when the
    // include list is empty.
    std::string lastLocation = "(null)";
    const char* database = nullptr;
    Nimb::PString owner;
    std::string found;
    // Locations are tried in list order. At the first one that holds the name, or for a ".gs" name
    // the same name plus "e", the loop stops with found set and database and owner taken from that
    // location.
    for (const auto& location : GSCompiler::GetIncludePaths().Paths()) {
        database = location->database.IsEmpty() ? nullptr : location->database.c_str();
        lastLocation = LocationName(*location);
        std::string path = JoinFolder(location->folder, fileName);
        if (Nimb::File::Locate(database, path.c_str(), found) ||
            (HasGsExtension(path) && Nimb::File::Locate(database, (path + "e").c_str(), found))) {
            owner = location->ownerKey;
            break;
        }
        // found is cleared after each miss, so an empty found after the loop means no location
        // held the file.
        found.clear();
    }

    GSSourceFile source;
    if (found.empty() || !source.Load(database, found, owner)) {
        unit.Message("Could not read file %s : %s.", lastLocation.c_str(), fileName);
        ++unit.errors;
        return 1;
    }
    const char* text = source.Text();
    if (!text) {
        ++unit.errors;
        return 1;
    }
    const size_t length = source.TextLength();
    // A source that begins with the UTF-8 mark is refused before any parse.
    if (length >= 3 && std::memcmp(text, kUtf8Mark, 3) == 0) {
        unit.Message("'%s' appears to be UTF-8 encoded, please resave as ANSI.", fileName);
        ++unit.errors;
        return 1;
    }

    // Both checksums are set before the parse because TopLevel::Start reads them at the first
    // class. The name checksum covers only the lower-cased file-name part, so "Lib/A.gs" and
    // "a.gs" give the same value.
    unit.sourceChecksum = Crc32(text, length);
    unit.nameChecksum = Crc32LowerCase(FileNamePart(fileName).c_str());
    GSCompiler::Scanner scanner(std::string_view(text, length));
    const int result = GSCompiler::ParseTranslation(scanner, unit, sink);
    unit.errors += result;
    // Any result other than accepted clears both checksums and makes the call return 1, even
    // though the parse count was already added to errors.
    if (result != GSCompiler::kParseAccepted) {
        unit.sourceChecksum = unit.nameChecksum = 0;
        return 1;
    }
    return 0;
}

// The steps that follow a file's parse, taken class by class as the parser
// completes them (see library.h).
class GSCLibrary::TopLevel : public GSCompiler::DeclarationSink {
public:
    TopLevel(GSCLibrary& library, TranslationUnit& unit, bool isMain, std::string name)
        : library_(library), unit_(unit), isMain_(isMain), name_(std::move(name)) {}

    GSCompiler::GSTreeNode* Class(GSCompiler::GSTreeNode* includes,
                                  GSCompiler::GSTreeNode* cls) override {
        // While a class's steps run, unit messages go to held_ and the parser's log is put back
        // afterwards. What the steps add to errors and warnings is tallied so that Abandon can
        // take it back out.
        GSCompiler::CompileLog* parserLog = unit_.log;
        unit_.log = &held_;
        const int32_t errors = unit_.errors;
        const int32_t warnings = unit_.warnings;
        // Start runs once, at the first completed class, with the include chain the parser passed
        // along with it.
        if (!started_) {
            started_ = true;
            Start(includes);
        }
        // analysis_ stays empty when Start failed, and later classes are then only released.
        if (analysis_) {
            analysis_->Walk(cls, previous_);
            if (isMain_)
                Generate(cls);
        }
        heldErrors_ += unit_.errors - errors;
        heldWarnings_ += unit_.warnings - warnings;
        unit_.log = parserLog;
        // Only the main file with KeepTree set returns the class to the parser and keeps it as the
        // node after which the next walk starts. Every other class has its nodes released.
        if (isMain_ && library_.keepTree_) {
            previous_ = cls;
            return cls;
        }
        unit_.ReleaseClass();
        return nullptr;
    }

    // After a failed parse: what the classes brought is dropped.
    void Abandon() {
        // Only the parse's own errors and warnings stay counted. The held messages, including
        // those of any includes, are discarded, and the library's code generation is dropped.
        unit_.errors -= heldErrors_;
        unit_.warnings -= heldWarnings_;
        held_.MoveTo(nullptr);
        library_.generator_.reset();
        library_.generated_.reset();
    }

    // After a successful parse: the held messages go out; the file's result.
    int Finish() {
        held_.MoveTo(unit_.log);
        // When the parser completed no class, Start never ran and no include was compiled, so the
        // file counts as failed.
        if (!started_)
            return 1;
        if (failure_ != 0)
            return failure_;
        return unit_.errors;
    }

private:
    // What follows the parse up to the analysis: the library symbol and the
    // includes.
    void Start(GSCompiler::GSTreeNode* includes) {
        GSCompiler::GSSymbolTable& table = library_.table_;
        const std::string symbolName = FileNamePart(name_.c_str());
        // The library symbol is named by the file-name part. A symbol that cannot be made, already
        // has an owner, or cannot be added is an internal error.
        GSCompiler::GSDependentSymbol* library = table.NewLibrary(symbolName.c_str());
        if (!library || library->owner || !table.Add(nullptr, library)) {
            table.Release(library);
            unit_.Message("Internal Compiler Error.");
            failure_ = 1;
            return;
        }
        if (unit_.sourceChecksum == 0 && unit_.nameChecksum == 0) {
            unit_.Message("\nGSCLibrary::CompileTranslation> %s", name_.c_str());
            failure_ = 1;
            return;
        }
        library->sourceChecksum = unit_.sourceChecksum;
        library->nameChecksum = unit_.nameChecksum;
        // The index follows the order in which files start. The main file takes 0 before its
        // includes compile, its first include takes 1, and that include's own first include takes
        // 2.
        library->index = library_.translations_++;

        int includeErrors = 0;
        for (GSCompiler::GSTreeNode* node = includes; node; node = node->next) {
            if (!node->Is(GSCompiler::NC_Declaration, GSCompiler::ND_Include))
                continue;
            const char* includeName = node->child[0] ? node->child[0]->value.text : "";
            // An include whose file-name part already names a symbol is skipped. This covers a
            // file included twice, and also a file that includes one already started, whose
            // library symbol was added on entry.
            if (table.Find(FileNamePart(includeName).c_str(), nullptr))
                continue;
            auto included = std::make_unique<TranslationUnit>();
            // unit_.log is held_ at this point, so the include's messages are held together with
            // this file's.
            included->Init(&library_, unit_.log);
            const int result = library_.CompileTranslation(includeName, *included, false);
            if (result != 0)
                unit_.Message(".. while compiling '%s'", includeName);
            includeErrors += result;
        }
        table.ResetReferenceNumbers();
        if (includeErrors != 0) {
            failure_ = includeErrors;
            return;
        }
        // The library symbol is looked up again by name once the includes have compiled; if it is
        // not found, the file fails.
        library = table.FindLibrary(symbolName.c_str());
        if (!library) {
            failure_ = 1;
            return;
        }
        table.currentLibrary = library;
        // The count restarts at zero for the analysis, and Generate checks that it is still zero.
        unit_.errors = 0;
        analysis_.emplace(table, unit_, !isMain_);
        if (includes)
            analysis_->Walk(includes, nullptr);
        // The first class is walked after the last include node.
        previous_ = GSCompiler::LastInChain(includes);
        // Only the main file builds a generator, and Begin runs before the code of any class.
        if (isMain_) {
            library_.generated_ = std::make_unique<GSCompiler::CompiledCode>();
            library_.generator_ =
                std::make_unique<GSCompiler::CodeGenerator>(table, unit_, *library_.generated_);
            library_.generator_->Begin();
        }
    }

    // The class's code, while the analysis has found no error; its messages
    // and errors are held apart from the analysis's.
    void Generate(GSCompiler::GSTreeNode* cls) {
        // Code generation stops for good after one failed declaration, and it is skipped while the
        // analysis has errors.
        if (library_.generateFailed_ || unit_.errors != 0)
            return;
        const int32_t errors = unit_.errors;
        // The generator's messages go to generatorLog_. Its errors go into generateErrors_ with
        // the unit count restored, so the analysis check above ignores them until GenerateCode
        // adds them back.
        unit_.log = &library_.generatorLog_;
        if (!library_.generator_->Declaration(cls))
            library_.generateFailed_ = true;
        unit_.log = &held_;
        library_.generateErrors_ += unit_.errors - errors;
        unit_.errors = errors;
    }

    GSCLibrary& library_;
    TranslationUnit& unit_;
    const bool isMain_;
    const std::string name_;
    bool started_ = false;
    int failure_ = 0;
    std::optional<GSCompiler::UnitAnalysis> analysis_;
    GSCompiler::GSTreeNode* previous_ = nullptr;
    GSCompiler::CompileLog held_;
    int32_t heldErrors_ = 0;
    int32_t heldWarnings_ = 0;
};

int GSCLibrary::Compile(const char* fileName, GSCompiler::CompileLog* log) {
    std::string name(fileName ? fileName : "");
    // A ".gse" name compiles as its ".gs" name; the reader then finds either.
    if (!name.empty() && name.back() == 'e')
        name.pop_back();

    // All per-compile state is reset here, so one object can compile several times.
    table_.Reset();
    translations_ = 0;
    main_.Init(this, log);
    generator_.reset();
    generated_.reset();
    generatorLog_.MoveTo(nullptr);
    generateFailed_ = false;
    generateErrors_ = 0;

    const int result = CompileTranslation(name.c_str(), main_, true);
    // On failure, generation and its held messages are dropped, and a context line naming the main
    // file is added.
    if (result != 0) {
        generator_.reset();
        generated_.reset();
        generatorLog_.MoveTo(nullptr);
        main_.Message(".. while compiling '%s'", name.c_str());
        return result;
    }
    if (!GenerateCode()) {
        // This line is written only when a log was given.
        if (log)
            (void)log->AddLine("\nInternal Code Generation Error...");
        return 1;
    }
    return 0;
}

int GSCLibrary::CompileTranslation(const char* fileName, TranslationUnit& unit, bool isMain) {
    // The name is lower-cased before it is located and before it names a symbol. TopLevel lives
    // for exactly the parse that feeds it.
    const std::string name = Lower(fileName);
    TopLevel top(*this, unit, isMain, name);
    if (ParseSourceFile(name.c_str(), unit, &top) != 0) {
        // After a failed parse the result is 1 whatever the class steps counted.
        top.Abandon();
        return 1;
    }
    return top.Finish();
}

bool GSCLibrary::GenerateCode() {
    // There is no generator when the main file's Start never created one.
    if (!generator_ || !generated_)
        return false;
    // The generator's held messages and errors reach the main unit only here.
    generatorLog_.MoveTo(main_.log);
    main_.errors += generateErrors_;
    if (!generateFailed_)
        generator_->Finish();
    // code_ takes the generated code whether or not a declaration failed.
    code_ = std::move(generated_);
    generator_.reset();
    return !generateFailed_;
}

bool GSCLibrary::WriteImage(const char* sourceName, std::string& image) {
    return GSCompiler::WriteLibrary(table_, *code_, image, main_.log, sourceName);
}

bool GSCLibrary::WriteImage(const char* sourceName, const GSCompiler::ImageSink& sink) {
    return GSCompiler::WriteLibrary(table_, *code_, sink, main_.log, sourceName);
}
