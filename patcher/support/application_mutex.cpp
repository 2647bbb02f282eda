// The application mutex over the platform's instance lock.
#include "patcher/support/application_mutex.h"

#include "patcher/support/crash_handler.h"
#include "patcher/support/paths.h"
#include "patcher/support/text_encoding.h"
#include "platform/instance_lock.h"

#include <memory>

namespace BorinUtil {

namespace {

// The one lock this process holds and how it was opened. State gives the single instance, which
// lives until process end.
struct Held {
    std::unique_ptr<platform::InstanceLock> lock;
    bool exclusive = false;
    // True when the platform lock reported this process as the first to open it.
    bool first = false;
};

Held& State() {
    static Held held;
    return held;
}

// Characters kept as they are in a mutex name; every other character becomes '_'.
bool NameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

}  // namespace

std::string ApplicationMutexName(const std::u16string& folder) {
    // Joined with a name so that a folder with and without its closing separator give one name.
    std::string text = ToCp1252(JoinPath(folder, u"x"));
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    std::string name = "BORIN_" + text;
    for (char& c : name)
        if (!NameCharacter(c))
            c = '_';
    // Drops the joined "x" and the separator before it, which became '_'. Example: "/Games/Velmar"
    // joins to "/Games/Velmar/x", lowers to "/games/velmar/x", becomes "BORIN__games_velmar_x" and
    // ends as "BORIN__games_velmar".
    name.resize(name.size() - 2);
    return name;
}

bool OpenApplicationMutex(const std::u16string& folder, bool exclusive) {
    Held& held = State();
    // A second open in the same process reuses the held lock. Asking again for shared, or for
    // anything after exclusive, succeeds without reopening.
    if (held.lock) {
        if (!exclusive || held.exclusive)
            return true;
        AssertCondition(false,
                        "BorinUtil::OpenApplicationMutex> unable to open mutex for exclusive "
                        "access; already open for sharing");
        return false;
    }
    auto lock = std::make_unique<platform::InstanceLock>();
    const auto result = lock->Open(ApplicationMutexName(folder), exclusive);
    // Only First and Joined mean the lock is held; any other result leaves State unchanged.
    if (result != platform::InstanceLock::Result::First &&
        result != platform::InstanceLock::Result::Joined)
        return false;
    held.lock = std::move(lock);
    held.exclusive = exclusive;
    held.first = result == platform::InstanceLock::Result::First;
    return true;
}

// Dropping the lock releases it, and the flags are reset so IsFirstApplicationInstance reads
// false.
void CloseApplicationMutex() {
    Held& held = State();
    held.lock.reset();
    held.exclusive = false;
    held.first = false;
}

bool IsFirstApplicationInstance() { return State().lock && State().first; }

}  // namespace BorinUtil
