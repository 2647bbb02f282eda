// Small helpers of the container model over definition trees: validity,
// replace-by-name merges and the build arithmetic's clamp.
#pragma once

#include <climits>
#include <cmath>
#include <cstdint>

#include "tags/soup.h"

namespace VETLib {

// A handle to a real container: not null, not the empty chunk, of the container type.
inline bool IsValidContainer(const Soup& soup) {
    return !soup.IsNull() && soup.Chunk()->GetType() == TagContainer;
}

// Sets the child at index of source into target under name: an entry of that
// name is removed first and the new one appended, so a later one overrides.
inline void SetChild(Soup& target, const TagName& name, const Soup& source, uint32_t index) {
    TagName childName;
    Ref<OCSChunk> child;
    if (!source.Chunk()->GetTagAt(index, childName, child) || !child)
        return;
    target.EnsureContainer();
    OCSChunk* into = target.Chunk().get();
    into->RemoveTag(into->GetTagByName(name));
    into->AddTag(name, child);
}

// Every child of source set into target by name.
inline void SetChildrenInto(Soup& target, const Soup& source) {
    if (!IsValidContainer(source))
        return;
    for (uint32_t i = 0, n = source.CountTags(); i < n; ++i)
        SetChild(target, source.GetIndexedTagName(i), source, i);
}

// Every value of source written into target as text by name.
inline void SetTextsInto(Soup& target, const Soup& source) {
    if (!IsValidContainer(source))
        return;
    for (uint32_t i = 0, n = source.CountTags(); i < n; ++i) {
        const TagName name = source.GetIndexedTagName(i);
        target.SetNamedText(name, source.GetNamedText(name));
    }
}

// Truncates toward zero into the int range (NaN gives 0).
inline int32_t ClampToInt(double x) {
    if (std::isnan(x))
        return 0;
    if (x >= double(INT32_MAX))
        return INT32_MAX;
    if (x <= double(INT32_MIN))
        return INT32_MIN;
    return int32_t(x);
}

}  // namespace VETLib
