// The script machine: link table, natives and the static thread.
#include "script/runtime/machine.h"

#include <algorithm>
#include <cstring>

#include "engine/kernel/file.h"
#include "platform/ascii.h"
#include "platform/byte_order.h"
#include "script/runtime/context.h"
#include "script/runtime/library_loader.h"
#include "script/runtime/print_hook.h"
#include "script/runtime/router.h"
#include "script/runtime/script_string.h"
#include "script/runtime/str_math_natives.h"
#include "script/runtime/thread.h"

namespace {

using namespace GSRuntime;

// Registered paths are keyed lower-cased, so lookups by name ignore ASCII case: "Lib/GS.gsl" and
// "lib/gs.gsl" reach the same entry.
std::string Lower(const std::string& text) { return platform::AsciiLowered(text); }

// An empty database name reaches the file opens as null rather than as an empty text.
const char* Root(const std::string& database) {
    return database.empty() ? nullptr : database.c_str();
}

// "$string@GSObject::GetGSClassName()": the class name of me's instance.
std::int32_t GetGSClassName(GSContext*, GSStack* stack) {
    // Variable 0 of the current frame is `me`. Without a frame, or when that handle resolves to no
    // instance, cls stays null and the text "void" is pushed instead of a class name.
    GSClass* cls = nullptr;
    if (stack->HasFrame()) {
        GSScriptInstance* me = GSScriptInstance::FromHandle(stack->CurrentFrame().Variable(0));
        cls = me ? me->GetClass() : nullptr;
    }
    stack->PushPString(GSContext::GetCurrent(), Nimb::PString(cls ? cls->Name().c_str() : "void"));
    // CallCallback does not read a callback's return value, so this 0 carries no meaning.
    return 0;
}

}  // namespace

GSMachine& GSMachine::Get() {
    // The static local's initialiser runs once, even when the first calls race, so Init has
    // finished before any caller gets the machine.
    static GSMachine* machine = [] {
        // Never destroyed: script objects may be released by static
        // destructors after the machine would have gone.
        auto* m = new GSMachine;
        m->Init();
        return m;
    }();
    return *machine;
}

GSMachine::~GSMachine() { Clear(); }

void GSMachine::Init() {
    // Init clears first, so calling it again drops every registered library and native before the
    // built-in set is registered anew.
    Clear();
    staticThread_ = new GSThread(nullptr, GSThread::kStaticThread);
    AddNativeFunction(
        new GSCNativeFunction("GSObject", "$string@GSObject::GetGSClassName()", GetGSClassName));
    GSGameObject::RegisterNatives(*this);
    RegisterStrMathNatives(*this);
}

void GSMachine::Clear() {
    {
        // Only the link table is cleared under the lock; the natives and the static thread are
        // released after it is let go.
        std::lock_guard<std::recursive_mutex> hold(lock_);
        byName_.clear();
        byId_.clear();
        loaded_.clear();
        loadedThisRound_.clear();
        entries_.clear();
        memoryLibraries_.clear();
        // The cached classes live in loaded libraries, so they go with them; the next
        // GetGameObjectClass or GetMessageClass looks them up again.
        gameObjectClass_ = nullptr;
        messageClass_ = nullptr;
    }
    natives_.clear();
    delete staticThread_;
    staticThread_ = nullptr;
}

GSNativeFunction* GSMachine::AddNativeFunction(GSNativeFunction* native) {
    natives_.emplace_back(native);
    return native;
}

GSNativeFunction* GSMachine::FindNativeFunction(const Nimb::PString& className,
                                                const Nimb::PString& signature) const {
    // The scan runs in registration order and returns at the first match, which is what makes the
    // first registration win.
    for (const auto& n : natives_)
        if (n->ClassName() == className && n->Signature() == signature)
            return n.get();
    return nullptr;
}

bool GSMachine::AddLibrary(const char* database, const char* folder, const char* fileName,
                           uint32_t ids[2]) {
    std::string db = database ? database : "";
    std::string path = folder ? folder : "";
    // A separator is added only when the folder does not already end in one: folder "scripts" or
    // "scripts/" with file "a.gsl" both give "scripts/a.gsl".
    if (!path.empty() && path.back() != '/' && path.back() != '\\')
        path += '/';
    path += fileName ? fileName : "";

    // Only the header is read here: the magic is at byte 4 and the ids at bytes 12 and 16. The
    // rest of the file waits for Load.
    uint8_t header[kHeaderSize];
    Nimb::File file;
    if (file.Open(Root(db), path.c_str(), Nimb::File::kReadAny, 0) < 0 ||
        file.Read(header, kHeaderSize) != kHeaderSize ||
        platform::LoadLE32(header + 4) != kLibraryMagic)
        return false;
    const uint32_t idA = platform::LoadLE32(header + 12);
    const uint32_t idB = platform::LoadLE32(header + 16);
    // The ids are handed back even when the pair is already registered under another path.
    if (ids) {
        ids[0] = idA;
        ids[1] = idB;
    }

    // The file is read before the lock is taken, so only the table update is serialised.
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // operator[] inserts a null pointer for a new pair, which is filled at once. A pair seen
    // before keeps its first database and path.
    Entry*& entry = byId_[{idA, idB}];
    if (!entry) {
        auto made = std::make_unique<Entry>();
        made->database = db;
        made->path = path;
        made->idA = idA;
        made->idB = idB;
        entry = made.get();
        entries_.push_back(std::move(made));
    }
    // emplace leaves an existing key alone, so a path registered before keeps its first entry. Two
    // paths with the same ids share one entry.
    byName_.emplace(Lower(path), entry);
    return true;
}

GSLibrary* GSMachine::Load(Entry& entry) {
    Nimb::File file;
    if (file.Open(Root(entry.database), entry.path.c_str(), Nimb::File::kReadAny, 0) < 0)
        return nullptr;
    std::vector<uint8_t> bytes;
    const int64_t size = file.Size();
    // A size outside 0..kMaxLibraryBytes, a short read or an empty file all leave bytes empty and
    // end in the one error line below.
    if (size >= 0 && size <= kMaxLibraryBytes) {
        bytes.resize(static_cast<std::size_t>(size));
        if (file.Read(bytes.data(), static_cast<unsigned>(size)) != size)
            bytes.clear();
    }
    if (bytes.empty()) {
        ScriptPrint("GSMachine: Error loading library file %s", entry.path.c_str());
        return nullptr;
    }
    // Listed before decoding, so that a dependency referring back finds it.
    entry.library = std::make_unique<GSLibrary>(this, entry.path, entry.idA, entry.idB);
    GSLibrary* library = entry.library.get();
    // loadDepth_ counts nested Load calls, since LoadLibraryFile reaches Load again through
    // GetLibrary for each dependency. The 65th nested load is refused with kLoadDependencyMissing
    // without being decoded, and the loads waiting on it fail in turn.
    ++loadDepth_;
    const int result = loadDepth_ > kMaxLoadDepth ? kLoadDependencyMissing
                                                  : LoadLibraryFile(*this, *library, bytes);
    --loadDepth_;
    if (result != 0) {
        ScriptPrint("GSMachine: Error %d loading library %s (%s)", result, entry.path.c_str(),
                    library->Name().c_str());
        // Unload also removes the libraries of this round that linked against this one.
        Unload(entry);
    } else {
        // A success is listed for the round, so a failure later in the same outermost load can
        // still unload it.
        loaded_.push_back(library);
        loadedThisRound_.push_back(&entry);
    }
    // When the outermost load returns, the round ends, and earlier successes are no longer undone
    // by later failures.
    if (loadDepth_ == 0)
        loadedThisRound_.clear();
    return result == 0 ? library : nullptr;
}

void GSMachine::Unload(Entry& failed) {
    std::vector<GSLibrary*> gone{failed.library.get()};
    // Passes repeat until one adds nothing, which catches dependants through others. If A fails, B
    // depends on A and C on B, one pass adds B and the same or a later pass adds C, depending on
    // the list order.
    for (bool more = true; more;) {
        more = false;
        for (Entry* e : loadedThisRound_) {
            GSLibrary* lib = e->library.get();
            if (!lib || std::find(gone.begin(), gone.end(), lib) != gone.end())
                continue;
            for (int i = 0; i < lib->GetDependencyCount(); ++i)
                if (std::find(gone.begin(), gone.end(), lib->GetDependency(i)) != gone.end()) {
                    gone.push_back(lib);
                    more = true;
                    break;
                }
        }
    }
    // Dependants first: their classes refer to the failed library's.
    for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
        // Resetting the entry's pointer destroys the library. The entry stays registered, so a
        // later GetLibrary tries to load it again.
        loaded_.erase(std::remove(loaded_.begin(), loaded_.end(), *it), loaded_.end());
        for (auto& e : entries_)
            if (e->library.get() == *it)
                e->library.reset();
    }
    // Only entries whose library was just destroyed leave the round's list.
    loadedThisRound_.erase(std::remove_if(loadedThisRound_.begin(), loadedThisRound_.end(),
                                          [](Entry* e) { return !e->library; }),
                           loadedThisRound_.end());
}

GSLibrary* GSMachine::GetLibrary(uint32_t idA, uint32_t idB) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    auto it = byId_.find({idA, idB});
    if (it == byId_.end()) {
        ScriptPrint("GSMachine::GetLibrary> library '0x%X 0x%X' not found in link table", idA, idB);
        // A loaded library with the same id B but another id A has the same file name built from
        // other source text, so it is named as a hint.
        for (GSLibrary* library : loaded_)
            if (library->IdB() == idB)
                ScriptPrint(
                    "  Similar library found with matching filename hash but built from "
                    "different source: %s",
                    library->Name().c_str());
        return nullptr;
    }
    Entry& entry = *it->second;
    // An entry without a library goes through Load. A failed load leaves it empty, so every later
    // call retries.
    return entry.library ? entry.library.get() : Load(entry);
}

GSLibrary* GSMachine::GetLibraryByName(const char* name) {
    if (!name)
        return nullptr;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // GetLibrary takes lock_ again, which the recursive mutex allows. Libraries made in memory
    // have no id entry and are matched by path; a memory library's Path() must equal the
    // lower-cased name.
    auto it = byName_.find(Lower(name));
    if (it != byName_.end())
        return GetLibrary(it->second->idA, it->second->idB);
    for (const auto& library : memoryLibraries_)
        if (library->Path() == Lower(name))
            return library.get();
    return nullptr;
}

bool GSMachine::FindClass(const char* fileName, const char* className, GSClass** out) {
    *out = nullptr;
    // This is static and works on the process's one machine through Get().
    GSLibrary* library = Get().GetLibraryByName(fileName);
    if (!library || !className)
        return false;
    *out = library->FindClass(className);
    return *out != nullptr;
}

GSLibrary* GSMachine::AddLoadedLibrary(std::unique_ptr<GSLibrary> library) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // The library gets no id or path entry, so only GetLibraryByName's fallback finds it.
    memoryLibraries_.push_back(std::move(library));
    return memoryLibraries_.back().get();
}

GSClass* GSMachine::CachedGSClass(GSClass*& cache, const char* name) {
    // When "gs.gsl" or the class is missing, cache stays null and each call looks again. Once
    // found, the class is returned without a lookup until Clear.
    if (!cache)
        if (GSLibrary* library = GetLibraryByName("gs.gsl"))
            cache = library->FindClass(name);
    return cache;
}

GSClass* GSMachine::GetGameObjectClass() { return CachedGSClass(gameObjectClass_, "GameObject"); }

GSClass* GSMachine::GetMessageClass() { return CachedGSClass(messageClass_, "Message"); }
