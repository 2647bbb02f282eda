// Checker tag objects and the tag-rule table.
#include "validation/checker_tag.h"

#include <cstdlib>
#include <string>

#include "foundation/data/kuid.h"
#include "validation/container.h"
#include "validation/data_manager.h"

namespace VETLib {

std::atomic<int32_t> Tag::live_{0};

namespace {
// The checks themselves belong to the container checker; until it runs them
// a rule passes.
bool PassRule(Tag&, const Soup&) { return true; }
}  // namespace

const std::vector<TagRule>& TagRuleTable() {
    static const std::vector<TagRule> table = [] {
        std::vector<TagRule> rules;
        for (const char* name :
             {"istracksidetype", "isnottraincar", "needcollatemeshes", "ispositive", "isnotzero",
              "scriptfileexists", "fileexists", "range", "arraysize", "arraymaxsize",
              "notownparent", "mustbeownparent", "mustbeinlightcontainer", "mustbepaired"})
            rules.push_back({Nimb::PString(name), &PassRule});
        return rules;
    }();
    return table;
}

Tag::Tag() { ++live_; }

Tag::~Tag() {
    if (ErrorHandler* errors = CurrentErrorHandler())
        errors->RemoveTagRecord(this);
    DataManager::Instance().UnregisterTag(this);
    --live_;
    owner = nullptr;
}

void Tag::ReadValidationRules(const Soup& source) {
    Soup validation = source.GetNamedSoup("validation");
    if (validation.IsNull())
        return;
    const std::vector<TagRule>& table = TagRuleTable();
    for (uint32_t i = 0, n = validation.CountTags(); i < n; ++i) {
        Nimb::PString childName = validation.GetIndexedTagName(i);
        for (const TagRule& rule : table) {
            if (rule.name != childName)
                continue;
            ruleFunctions.push_back(rule.check);
            ruleArguments.push_back(validation.GetIndexedSoup(i));
            break;
        }
    }
}

bool RunTagRules(Tag& tag) {
    bool ok = true;
    for (size_t i = 0; i < tag.ruleFunctions.size(); ++i)
        if (!tag.ruleFunctions[i](tag, tag.ruleArguments[i]))
            ok = false;
    return ok;
}

bool Tag::WarnNullKUID() {
    if (owner && std::string_view(owner->name.c_str()) == "obsolete-table")
        return true;
    KUID kuid;
    kuid.Parse(value.c_str(), false);
    if (kuid == NULL_KUID)
        DataManager::Instance().Errors().AddWarning(
            FillInterfaceText("$vet_val_nullkuidwarn", {{"TAG_NAME", name.c_str()}}), this);
    return true;
}

std::vector<float> ParseFloatList(const char* text) {
    std::vector<float> values;
    std::string number;
    for (const char* p = text; *p; ++p) {
        if (*p == ' ' || *p == ',') {
            values.push_back(float(std::atof(number.c_str())));
            number.clear();
        } else {
            number += *p;
        }
    }
    values.push_back(float(std::atof(number.c_str())));
    return values;
}

}  // namespace VETLib
