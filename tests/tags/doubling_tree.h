// Trees whose shared containers stand for far more tags than they hold.
#pragma once

#include <utility>

#include "tags/tag_tree.h"

namespace tags_test {

// levels containers above end, each holding the one below under the names
// "a" and "b": end appears at 2^levels places.
inline Ref<OCSChunk> Doubling(int levels, Ref<OCSChunk> end) {
    Ref<OCSChunk> at = std::move(end);
    for (int i = 0; i < levels; ++i) {
        Ref<OCSChunk> up = TDBContainerTag::Create();
        up->AddTag(TagName::Intern("a"), at);
        up->AddTag(TagName::Intern("b"), at);
        at = up;
    }
    return at;
}

}  // namespace tags_test
