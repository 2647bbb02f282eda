// Fuzz target: the checker's validation rules over outside input. The first
// line is the rules' argument container (tag text), the rest the value of a
// tag three levels down (root > parent > owner), which every tag rule judges;
// the same text is the root's config, whose tags every container rule
// judges, and a format for the interface-text formatter. The asset folder is
// an empty private folder.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "tags/text_format.h"
#include "validation/container.h"
#include "validation/data_manager.h"
#include "validation/validation_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::string folder = [] {
        std::string dir;
        if (platform::fs::make_temp_directory("fuzz-rules-", dir) != 0)
            return std::string();
        VETLib::DataManager::Create().OpenAssetFolder(Nimb::PString(), dir);
        return dir;
    }();
    if (folder.empty())
        return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\n');
    const std::string_view argumentText = input.substr(0, cut);
    const std::string value(cut == std::string_view::npos ? std::string_view()
                                                          : input.substr(cut + 1));
    (void)VETLib::FormatInterfaceText(input, {"name", 1LL, 2LL});

    Soup arguments;
    ReadTextSoup(arguments, argumentText.data(), argumentText.size(), true);
    Soup config;
    ReadTextSoup(config, value.data(), value.size(), true);
    VETLib::DataManager& manager = VETLib::DataManager::Instance();
    manager.SetAssetBuild(size % 2 ? 3.6f : 3.3f);
    {
        VETLib::Container root;
        root.isRoot = true;
        root.name = "root";
        root.SetTagContainer(config);
        for (uint32_t i = 0, n = config.CountTags(); i < n && i < 64; ++i) {
            auto tag = std::make_unique<VETLib::Tag>();
            tag->name = config.GetIndexedTagName(i);
            tag->value = Nimb::PString(config.GetNamedText(tag->name).c_str());
            tag->owner = &root;
            root.tags.push_back(std::move(tag));
        }
        auto parent = std::make_unique<VETLib::Container>();
        parent->name = "lights";
        parent->parent = &root;
        VETLib::Container* middle = parent.get();
        root.AddChild(std::move(parent));
        auto owner = std::make_unique<VETLib::Container>();
        owner->name = "sound";
        owner->parent = middle;
        VETLib::Container* holder = owner.get();
        middle->AddChild(std::move(owner));
        VETLib::Tag tag;
        tag.name = "value";
        tag.value = Nimb::PString(value.c_str());
        tag.owner = holder;
        for (const VETLib::TagRule& rule : VETLib::TagRuleTable())
            (void)rule.check(tag, arguments);
        for (const VETLib::ContainerRule& rule : VETLib::ContainerRuleTable())
            (void)rule.check(root, arguments);
        (void)VETLib::ParseFloatList(tag.value.c_str());
    }
    manager.Errors().Clear();
    return 0;
}
