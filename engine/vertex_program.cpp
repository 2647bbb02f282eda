// The vertex-program manager of the null renderer.
#include "engine/vertex_program.h"

#include <new>

namespace Nimb {

// A null group or text is kept as the empty string; the count grows on every call, replacements
// included.
void VertexProgramManager::RegisterBuiltInPrograms(const char* group, const char* text) {
    texts_[group ? group : ""] = text ? text : "";
    ++registrations_;
}

const std::string* VertexProgramManager::FindText(const std::string& group) const {
    const auto it = texts_.find(group);
    return it == texts_.end() ? nullptr : &it->second;
}

void VertexProgramManager::CreateProgram(int& result, RenderKernel*, VertexProgram** program, int,
                                         int, const char* name, const char* group, int, int) {
    *program = nullptr;
    // A null group looks up the text registered under the empty name.
    const std::string* text = FindText(group ? group : "");
    if (text == nullptr) {
        result = kUnknownGroup;
        return;
    }
    // A program exists when the group's text declares it by name.
    const std::string wanted = name ? name : "";
    // The check is a substring search, so a name found inside a longer word also counts; an empty
    // name is refused because it would be found in every text.
    if (wanted.empty() || text->find(wanted) == std::string::npos) {
        result = kUnknownProgram;
        return;
    }
    // The switch is tested after the lookups, so an unknown name still reports unknown rather than
    // failed.
    if (failNames.count(wanted) != 0) {
        result = kFailed;
        return;
    }
    *program = new (std::nothrow) VertexProgram(wanted, group);
    // A failed allocation reports kFailed and leaves *program null; only a made program counts as
    // a creation.
    result = *program != nullptr ? kOk : kFailed;
    if (*program != nullptr)
        ++creations_;
}

int CombinerManager::CreateCombiner(const char* name, TextureCombiner** combiner) {
    *combiner = nullptr;
    // The name is both the key of the text and the combiner's group; null is looked up as the
    // empty name.
    const std::string wanted = name ? name : "";
    if (FindText(wanted) == nullptr)
        return kUnknownCombiner;
    // As with programs, a name must be registered before its failure switch applies.
    if (failNames.count(wanted) != 0)
        return kFailed;
    *combiner = new (std::nothrow) TextureCombiner(wanted, wanted);
    if (*combiner == nullptr)
        return kFailed;
    ++creations_;
    return kOk;
}

}  // namespace Nimb
