// The checker's process-wide instances as the tool's start-up makes them:
// findings go to the process-wide collector while there is one.
#include <gtest/gtest.h>

#include "validation/data_manager.h"

TEST(CheckerInstances, FindingsGoToTheProcessWideCollector) {
    ASSERT_TRUE(VETLib::ErrorHandler::CreateInstance());
    ASSERT_TRUE(VETLib::DataManager::CreateInstance("/nowhere/VETData/"));
    VETLib::DataManager& manager = VETLib::DataManager::Instance();
    manager.Errors().ReportKey(3, "$vet_mesh_load_mesh");
    ASSERT_NE(VETLib::ErrorHandler::Instance(), nullptr);
    EXPECT_EQ(VETLib::ErrorHandler::Instance()->GetRecords().size(), 1u);

    VETLib::ErrorHandler::DestroyInstance();
    EXPECT_EQ(VETLib::ErrorHandler::Instance(), nullptr);
    // Without it the data manager keeps its own, empty, collector.
    EXPECT_TRUE(manager.Errors().GetRecords().empty());
    VETLib::DataManager::DestroyInstance();
    EXPECT_EQ(VETLib::DataManager::Current(), nullptr);
}
