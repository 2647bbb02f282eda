// Checker tag objects: life cycle and the reading of their rules.
#include "validation/checker_tag.h"

#include "tags/tag_names.h"
#include "validation/data_manager.h"

namespace VETLib {

// Count of Tag objects alive now: the constructor raises it, the destructor lowers it after its
// unregistering, and LiveCount reads it.
std::atomic<int32_t> Tag::live_{0};

Tag::Tag() { ++live_; }

Tag::~Tag() {
    if (ErrorHandler* errors = CurrentErrorHandler())
        errors->RemoveTagRecord(this);
    DataManager::Instance().UnregisterTag(this);
    --live_;
    owner = nullptr;
}

void Tag::ReadValidationRules(const Soup& source) {
    Soup validation = source.GetNamedSoup(AssetTags::Validation);
    if (validation.IsNull())
        return;
    const std::vector<TagRule>& table = TagRuleTable();
    for (uint32_t i = 0, n = validation.CountTags(); i < n; ++i) {
        Nimb::PString childName = validation.GetIndexedTagName(i);
        // The first table entry whose name equals the child's name wins, and the function and the
        // child's container are pushed together, so ruleArguments[i] holds the argument for
        // ruleFunctions[i]. A child named twice adds its rule twice.
        for (const TagRule& rule : table) {
            if (rule.name != childName)
                continue;
            ruleFunctions.push_back(rule.check);
            ruleArguments.push_back(validation.GetIndexedSoup(i));
            break;
        }
    }
}

}  // namespace VETLib
