// The checker's configuration container and the configuration entry.
#include "validation/container.h"

#include "foundation/data/results_log.h"
#include "tags/tag_names.h"
#include "validation/data_manager.h"
#include "validation/legacy_mesh_conversion.h"
#include "validation/legacy_upgrade.h"

namespace VETLib {

Container::~Container() {
    if (ErrorHandler* errors = CurrentErrorHandler())
        errors->RemoveContainerRecord(this);
    if (DataManager* manager = DataManager::Current())
        manager->ReleaseContainerMesh(this);
}

bool Container::Validate(Soup& tree) {
    DataManager& manager = DataManager::Instance();
    manager.LoadDefinitions();
    float build = tree.GetNamedFloat(AssetTags::VelmarBuild, 1.3f) + 0.001f;
    manager.SetAssetBuild(build);
    // Compared unconverted: truncating x gives less than 290 exactly when x
    // is, and a build from the config may lie far outside an int's range.
    if (build * 100.0f + 0.1f < 290.0f)
        manager.Errors().ReportKey(kSeverityWarning, "$vet_obsolete_asset",
                                   {{"LOWEST_VELMARBUILD", "2.9"}});
    UpgradeLegacyAssetConfig(tree);
    config = tree;
    return true;
}

Tag* Container::CreateTag(int32_t index, const Nimb::PString& tagName, const Soup& source,
                          const Soup& definition) {
    auto tag = std::make_unique<Tag>();
    tag->index = index;
    tag->owner = this;
    tag->name = tagName;
    std::string text = source.HasNamedTag(tagName) ? source.GetNamedText(tagName)
                                                   : definition.GetNamedText(AssetTags::Default);
    tag->value = Nimb::PString(text.c_str());
    tag->ReadValidationRules(definition);
    DataManager::Instance().RegisterTag(tag.get());
    tags.push_back(std::move(tag));
    return tags.back().get();
}

}  // namespace VETLib

bool ValidateAssetConfig(ResultsLog& log, VETLib::Container& container,
                         const std::string& assetPath) {
    VETLib::DataManager& manager = VETLib::DataManager::Instance();
    Soup config;
    bool loaded =
        IsContentRelativePath(manager.GetConfigFileName()) &&
        config.LoadFromFile(nullptr, JoinContentPath(assetPath, manager.GetConfigFileName())) &&
        !config.IsNull();
    if (loaded)
        container.Validate(config);
    manager.Errors().FlushTo(log);
    return loaded;
}

void ValidateAssetTextures(ResultsLog& log, VETLib::Container&) {
    VETLib::DataManager::Instance().Errors().FlushTo(log);
}
