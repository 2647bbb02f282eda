// container_probe <VETData folder> <asset folder> [build]: runs the checker's
// container check over the asset's config.txt and prints, one item a line,
// what it built and found, so that tests read the model from outside:
//   result <0|1>                      Validate's result
//   container <name> type=<t> saving=<s> index=<i> [root]   (indented by depth)
//   tag <name> type=<code> value=<text>
//   optional <name> / priority <name>
//   mesh-load <path>                  what the mesh loader was handed
//   record <E|W|M> <owner> <text>     the collector's records after the check
//   export <0|1> and the exported tree as text, then its records (after-export)
//   log <line>                        program log lines
// Interface texts are "key|FIELD=$(FIELD)|..." so a record shows its key and fields.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "assetdb/interface_text.h"
#include "engine/kernel/file.h"
#include "engine/kernel/log.h"
#include "platform/file_system.h"
#include "tags/text_format.h"
#include "tests/engine/capture_log.h"
#include "tests/validation/checker_engine.h"
#include "validation/container.h"
#include "validation/data_manager.h"
#include "validation/mesh_data.h"

namespace {

// Pairs an interface text key with a space-separated list of field names. main writes each pair as
// one InterfaceText.txt line: the key is repeated as the text, and "|FIELD=$(FIELD)" is appended
// for each field. For example, {"$vet_container_missingtag", "TAG_NAME"} becomes
// `$vet_container_missingtag "$vet_container_missingtag|TAG_NAME=$(TAG_NAME)"`.
struct KeyFields {
    const char* key;
    const char* fields;
};

// Each key with the fields its findings fill; notboolean also carries a
// repeated and a lower-case field to show first-occurrence, exact-case filling.
const KeyFields kTexts[] = {
    {"$vet_obsolete_asset", "LOWEST_VELMARBUILD"},
    {"$vet_container_nokindtag", ""},
    {"$vet_container_nokindspecification", ""},
    {"$vet_container_alias", ""},
    {"$vet_container_nocontainerdefinition", "CONT_NAME"},
    {"$vet_container_nodefinition", "TAG_NAME CONT_NAME"},
    {"$vet_container_obsoletetag", "TAG_NAME CONT_NAME"},
    {"$vet_container_oldcontainer", ""},
    {"$vet_container_notacontainer", "TAG_NAME TYPE"},
    {"$vet_container_errorintemplate", "KIND"},
    {"$vet_container_nosmoke", ""},
    {"$vet_container_missingtag", "TAG_NAME"},
    {"$vet_container_missingcontainer", "CONT_NAME"},
    {"$vet_container_notboolean", "TAG_NAME CONT_NAME TAG_NAME tag_name"},
    {"$vet_container_emptyname", "TAG_NAME CONT_NAME"},
    {"$vet_container_emptystringwarn", "TAG_NAME CONT_NAME"},
    {"$vet_container_emptystringerr", "TAG_NAME CONT_NAME"},
    {"$vet_container_invalid_string_token", "VALUE TAG"},
    {"$vet_container_emptycombobox", "TAG_NAME CONT_NAME"},
    {"$vet_container_emptylistbox", "TAG_NAME CONT_NAME"},
    {"$vet_container_notavalidpossibility", "TAG_NAME CONT_NAME MESH_NAME"},
    {"$vet_container_noattparent", "CONT_NAME"},
    {"$vet_container_notavalidpossibility2", "TAG_NAME TAG_VAL CONT_NAME"},
    {"$vet_container_nomeshext", "TAG_NAME CONT_NAME FILENAME"},
    {"$vet_container_nopictureext", "TAG_NAME CONT_NAME FILENAME"},
    {"$vet_container_noanimationext", "TAG_NAME CONT_NAME FILENAME"},
    {"$vet_container_filenotfound", "TAG_NAME CONT_NAME FILENAME"},
    {"$vet_val_arraywrongsize", "TAG_NAME NUM_0 NUM_1"},
    {"$vet_val_nullkuidwarn", "TAG_NAME"},
    {"$vet_mesh_load_mesh", "FILE"},
    {"$vet_mesh_initialise_mesh", "FILE"},
    {"$vet_dm_animationfailed", "ANIM_NAME"},
};

using test_log::CaptureLog;

// Holds the path of the private asset copy, which main sets before anything is printed. It is
// global because Shown is reached from every print helper. While it is empty, Shown leaves text
// unchanged.
std::string assetFolder;

// Replaces each occurrence of the asset copy's path with "<asset>", so the output does not depend
// on the temporary directory's name. For example, "/tmp/probe-asset-ab/bogey/body.im" with
// assetFolder "/tmp/probe-asset-ab/bogey" becomes "<asset>/body.im". The emptiness test comes
// first, so an empty folder skips the loop entirely instead of matching at position 0 forever.
std::string Shown(std::string text) {
    for (size_t at; !assetFolder.empty() && (at = text.find(assetFolder)) != std::string::npos;)
        text.replace(at, assetFolder.size(), "<asset>");
    return text;
}

// Maps an owner id to "container:<name>" or "tag:<name>". PrintContainer fills it and PrintRecords
// reads it, so the tree must be printed before any records. A record whose id is not in the map
// prints "gone".
std::map<uint64_t, std::string> owners;

// Walks depth first, printing the container line, then its tags, priority tags and optional tags
// two spaces deeper, then each child one level deeper. Priority tags are printed but not entered
// in owners.
void PrintContainer(const VETLib::Container& c, int depth) {
    // Uses two spaces per level: depth 2 gives four spaces for the container and six for its tag
    // lines.
    const std::string indent(size_t(depth) * 2, ' ');
    owners[c.ownerId] = "container:" + std::string(c.name.c_str());
    std::printf("%scontainer %s type=%s saving=%s index=%d%s\n", indent.c_str(), c.name.c_str(),
                c.typeName.c_str(), c.savingName.c_str(), c.index, c.isRoot ? " root" : "");
    for (const auto& tag : c.tags) {
        owners[tag->ownerId] = "tag:" + std::string(tag->name.c_str());
        std::printf("%s  tag %s type=%d value=%s\n", indent.c_str(), tag->name.c_str(),
                    tag->typeCode, Shown(tag->value.c_str()).c_str());
    }
    for (const auto& tag : c.priorityTags)
        std::printf("%s  priority %s\n", indent.c_str(), tag->name.c_str());
    for (const auto& tag : c.optionalTags) {
        owners[tag->ownerId] = "tag:" + std::string(tag->name.c_str());
        std::printf("%s  optional %s type=%d\n", indent.c_str(), tag->name.c_str(), tag->typeCode);
    }
    for (const auto& child : c.children)
        PrintContainer(*child, depth + 1);
}

// The file of every mesh a container of the tree holds.
void PrintMeshes(VETLib::Container& c) {
    // Containers that hold no mesh get null from GetContainerMesh and print nothing, but their
    // children are still visited.
    if (MeshData* mesh = VETLib::DataManager::Instance().GetContainerMesh(&c))
        std::printf("mesh-load %s\n", Shown(mesh->Path()).c_str());
    for (const auto& child : c.children)
        PrintMeshes(*child);
}

// Maps severity to a letter: error prints "E", warning prints "W", and any other severity prints
// "M". The collector is cleared at the end, so main's second call prints only what Export added.
void PrintRecords(VETLib::ErrorHandler& errors) {
    for (const auto& record : errors.GetRecords()) {
        const char* severity = record->severity == VETLib::kSeverityError     ? "E"
                               : record->severity == VETLib::kSeverityWarning ? "W"
                                                                              : "M";
        std::string owner = "-";
        // The tag id takes precedence over the container id. When both are zero the owner stays
        // "-", which is distinct from "gone", meaning an id that was not registered.
        if (uint64_t id = record->tag ? record->tag : record->container)
            owner = owners.count(id) ? owners[id] : "gone";
        std::printf("record %s %s %s\n", severity, owner.c_str(),
                    Shown(record->text.c_str()).c_str());
    }
    errors.Clear();
}

}  // namespace

// Fewer than two arguments gives exit code 2, which is also the code for any temp-directory
// failure. Exit code 1 means only that config.txt did not load.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: container_probe <VETData> <asset folder>\n");
        return 2;
    }
    std::string textFolder;
    if (platform::fs::make_temp_directory("probe-texts-", textFolder) != 0)
        return 2;
    {
        // The inner block closes the stream, so the file is complete on disk before the text
        // database is pointed at it and invalidated.
        std::ofstream out(textFolder + "/InterfaceText.txt");
        for (const KeyFields& entry : kTexts) {
            out << entry.key << " \"" << entry.key;
            // Splitting at whitespace means an entry with an empty field list writes only the key.
            // The repeated TAG_NAME in notboolean is written twice.
            std::istringstream fields(entry.fields);
            for (std::string field; fields >> field;)
                out << "|" << field << "=$(" << field << ")";
            out << "\"\n";
        }
    }
    Nimb::File::Subst("data", (textFolder + "/").c_str(), true);
    InterfaceTextDB::SetLanguage(nullptr);
    // Invalidating after the "data" substitution and the language reset makes later lookups read
    // the file just written rather than anything loaded earlier.
    InterfaceTextDB::Invalidate();
    std::string logText;
    // Log output collects in logText until SetFile(nullptr) detaches the log, after both
    // singletons are gone, so shutdown lines are included too.
    Nimb::Log::SetFile(new CaptureLog(logText));

    // A private copy: the data manager writes its personal details back.
    std::string dataFolder;
    if (platform::fs::make_temp_directory("probe-vet-", dataFolder) != 0)
        return 2;
    std::filesystem::copy(argv[1], dataFolder, std::filesystem::copy_options::recursive);
    // A private copy of the asset too: its point-list meshes become real ones.
    std::string assetCopy;
    if (platform::fs::make_temp_directory("probe-asset-", assetCopy) != 0)
        return 2;
    // Keeps the asset folder's own last name inside the temp directory, so "fixtures/bogey"
    // becomes "<temp>/probe-asset-…/bogey", and Shown later turns that prefix into "<asset>".
    assetFolder = assetCopy + "/" + std::filesystem::path(argv[2]).filename().string();
    std::filesystem::copy(argv[2], assetFolder, std::filesystem::copy_options::recursive);
    // Must run on the copy, after the copy is made, so the point-list fixtures in argv[2] stay as
    // they are.
    checker_test::ConvertPointLists(assetFolder);

    int status = 0;
    {
        // Creation order: engine, ErrorHandler, DataManager. The two singletons are destroyed
        // explicitly in reverse order, and the engine goes last at the end of the block.
        checker_test::CheckerEngine engine;
        VETLib::ErrorHandler::CreateInstance();
        VETLib::DataManager::CreateInstance(dataFolder + "/");
        VETLib::DataManager& manager = VETLib::DataManager::Instance();
        engine.Attach(manager);
        // Opened before Validate, so mesh and file lookups during the check resolve against the
        // private copy.
        manager.OpenAssetFolder(Nimb::PString(), assetFolder);
        Soup config;
        if (!config.LoadFromFile(nullptr, assetFolder + "/config.txt")) {
            std::printf("no config\n");
            status = 1;
        } else {
            VETLib::Container root;
            const bool result = root.Validate(config);
            std::printf("result %d\n", result ? 1 : 0);
            // The build is printed in hundredths, so the value is an integer.
            std::printf("build %d\n", VETLib::BuildHundredths(manager.GetAssetBuild()));
            std::printf("alias %d\n", manager.aliasFlag ? 1 : 0);
            PrintContainer(root, 0);
            PrintMeshes(root);
            // These are the records from Validate alone. Export's records follow separately after
            // the "out" lines.
            PrintRecords(manager.Errors());
            Soup output;
            const bool exported = root.Export(output);
            std::printf("export %d\n", exported ? 1 : 0);
            std::string text;
            WriteTextSoup(output, text);
            std::istringstream lines(text);
            for (std::string line; std::getline(lines, line);) {
                // A trailing carriage return is stripped, so the exported text prints the same
                // whichever line ending WriteTextSoup uses.
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                std::printf("out %s\n", line.c_str());
            }
            PrintRecords(manager.Errors());
        }
        VETLib::DataManager::DestroyInstance();
        VETLib::ErrorHandler::DestroyInstance();
    }
    Nimb::Log::SetFile(nullptr);
    std::istringstream lines(logText);
    for (std::string line; std::getline(lines, line);)
        if (line.find("VETLib::") != std::string::npos)
            std::printf("log %s\n", line.substr(line.find("VETLib::")).c_str());
    // The error_code overloads make a cleanup failure silent rather than thrown; the exit status
    // is already decided.
    std::error_code error;
    std::filesystem::remove_all(textFolder, error);
    std::filesystem::remove_all(dataFolder, error);
    std::filesystem::remove_all(assetCopy, error);
    return status;
}
