// The compile core: translation of files and their includes, and source
// reading through the include search locations.
#include "script/compiler/library.h"

#include <cstring>
#include <memory>
#include <streambuf>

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

// A read-only stream over the loaded text, without copying it.
class TextBuffer : public std::streambuf {
public:
    TextBuffer(const char* text, size_t n) {
        char* p = const_cast<char*>(text);
        setg(p, p, p + n);
    }
};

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

int ParseSourceFile(const char* fileName, TranslationUnit& unit) {
    unit.fileName = unit.CopyText(fileName);
    if (!unit.fileName) {
        ++unit.errors;
        return 1;
    }

    std::string lastLocation = "(null)";
    const char* database = nullptr;
    Nimb::PString owner;
    std::string found;
    for (const auto& location : GSCompiler::GetIncludePaths().Paths()) {
        database = location->database.IsEmpty() ? nullptr : location->database.c_str();
        lastLocation = LocationName(*location);
        std::string path = JoinFolder(location->folder, fileName);
        if (Nimb::File::Locate(database, path.c_str(), found) ||
            (HasGsExtension(path) && Nimb::File::Locate(database, (path + "e").c_str(), found))) {
            owner = location->ownerKey;
            break;
        }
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
    if (length >= 3 && std::memcmp(text, kUtf8Mark, 3) == 0) {
        unit.Message("'%s' appears to be UTF-8 encoded, please resave as ANSI.", fileName);
        ++unit.errors;
        return 1;
    }

    TextBuffer buffer(text, length);
    std::istream input(&buffer);
    GSCompiler::Scanner scanner(input);
    const int result = GSCompiler::ParseTranslation(scanner, unit);
    unit.errors += result;
    if (result != GSCompiler::kParseAccepted)
        return 1;
    unit.sourceChecksum = Crc32(text, length);
    unit.nameChecksum = Crc32LowerCase(FileNamePart(fileName).c_str());
    return 0;
}

int GSCLibrary::Compile(const char* fileName, GSCompiler::CompileLog* log) {
    std::string name(fileName ? fileName : "");
    // A ".gse" name compiles as its ".gs" name; the reader then finds either.
    if (!name.empty() && name.back() == 'e')
        name.pop_back();

    table_.Reset();
    translations_ = 0;
    main_.Init(this, log);

    const int result = CompileTranslation(name.c_str(), main_, true);
    if (result != 0) {
        main_.Message(".. while compiling '%s'", name.c_str());
        return result;
    }
    if (!GenerateCode()) {
        if (log)
            (void)log->AddLine("\nInternal Code Generation Error...");
        return 1;
    }
    return 0;
}

int GSCLibrary::CompileTranslation(const char* fileName, TranslationUnit& unit, bool isMain) {
    const std::string name = Lower(fileName);
    if (ParseSourceFile(name.c_str(), unit) != 0)
        return 1;

    const std::string symbolName = FileNamePart(name.c_str());
    GSCompiler::GSDependentSymbol* library = table_.NewLibrary(symbolName.c_str());
    if (!library || library->owner || !table_.Add(nullptr, library)) {
        table_.Release(library);
        unit.Message("Internal Compiler Error.");
        return 1;
    }
    if (unit.sourceChecksum == 0 && unit.nameChecksum == 0) {
        unit.Message("\nGSCLibrary::CompileTranslation> %s", name.c_str());
        return 1;
    }
    library->sourceChecksum = unit.sourceChecksum;
    library->nameChecksum = unit.nameChecksum;
    library->index = translations_++;

    int includeErrors = 0;
    for (GSCompiler::GSTreeNode* node = unit.root; node; node = node->next) {
        if (!node->Is(GSCompiler::NC_Declaration, GSCompiler::ND_Include))
            continue;
        const char* includeName = node->child[0] ? node->child[0]->value.text : "";
        if (table_.Find(FileNamePart(includeName).c_str(), nullptr))
            continue;
        auto included = std::make_unique<TranslationUnit>();
        included->Init(this, unit.log);
        const int result = CompileTranslation(includeName, *included, false);
        if (result != 0)
            unit.Message(".. while compiling '%s'", includeName);
        includeErrors += result;
    }
    table_.ResetReferenceNumbers();
    if (includeErrors != 0)
        return includeErrors;

    library = table_.FindLibrary(symbolName.c_str());
    if (!library)
        return 1;
    table_.currentLibrary = library;
    unit.errors = 0;
    if (!unit.root)
        return 1;
    return AnalyseDeclarations(unit, !isMain);
}

int GSCLibrary::AnalyseDeclarations(TranslationUnit& unit, bool isIncluded) {
    return GSCompiler::AnalyseTranslation(table_, unit, isIncluded);
}

bool GSCLibrary::GenerateCode() {
    code_ = std::make_unique<GSCompiler::CompiledCode>();
    table_.currentUnit = &main_;
    GSCompiler::CodeGenerator generator(table_, main_, *code_);
    return generator.GenerateCode(main_.root);
}

bool GSCLibrary::WriteImage(const char* sourceName, std::string& image) {
    Utils::ByteBuffer buffer;
    if (!buffer.Init(4096))
        return false;
    if (!GSCompiler::WriteLibrary(table_, *code_, buffer, main_.log, sourceName))
        return false;
    image.assign(reinterpret_cast<const char*>(buffer.Data()),
                 static_cast<size_t>(buffer.Length()));
    return true;
}
