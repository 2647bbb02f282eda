// The engine's animator stand-in: animations are accepted by file presence.
#include "engine/animation.h"

#include "engine/resource.h"
#include "platform/file_system.h"

namespace Nimb {

// The checks run in order (modifier, node, then database, name and file), and count_ grows only
// when all pass; the same name added twice counts twice.
int Animator::AddAnimation(const PString& name) {
    if (modifier_ == nullptr)
        return kNoObserver;
    if (modifier_->GetNode() == nullptr)
        return kNoSkeleton;
    if (database_ == nullptr || name.IsEmpty() || !database_->Exists(name.c_str()))
        return kNoResource;
    ++count_;
    return kAdded;
}

// Null for a missing database, an empty name, no file name, a failed open or a negative size; the
// file is only opened to learn its size.
std::unique_ptr<AnimationModifier> AnimationModifier::CreateInstance(ResourceDatabase* database,
                                                                     const PString& name,
                                                                     int mode) {
    if (database == nullptr || name.IsEmpty())
        return nullptr;
    const String file = database->GetFileName(name.c_str());
    if (file.IsEmpty())
        return nullptr;
    const int fd = platform::fs::open(file.Text(), platform::fs::kRead);
    if (fd < 0)
        return nullptr;
    const int64_t size = platform::fs::size(fd);
    (void)platform::fs::close(fd);  // read only: nothing is lost on a failed close
    if (size < 0)
        return nullptr;
    // The size is clamped to 32 bits: 1,200 bytes gives 1200, and a 5,000,000,000-byte file gives
    // UINT32_MAX.
    const uint32_t value = size > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(size);
    return std::unique_ptr<AnimationModifier>(new AnimationModifier(value, mode));
}

}  // namespace Nimb
