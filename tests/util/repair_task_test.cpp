// The repair task against the daemon test peer: the sink that request 3 kept
// registered for the daemon's messages leaves the registry when the repair
// ends.
#include "util/repair_task.h"

#include "assetdb/asset_requests.h"
#include "foundation/data/results_log.h"
#include "tests/assetdb/peer_fixture.h"

namespace {

class RepairTaskTest : public peer::PeerTest {};

TEST_F(RepairTaskTest, SinkLeavesTheRegistryWhenTheRepairEnds) {
    VADTask sink;
    {
        VADTaskRepairDatabase task(kVADRepairPatcher, nullptr);
        task.RunSynchronously(&sink);
    }
    std::vector<peer::Frame> repairs = FramesWithCode(3);
    ASSERT_EQ(repairs.size(), 1u);
    EXPECT_EQ(FindResultsLog(static_cast<uint32_t>(repairs[0].id)), nullptr);
    // Request 5 carries no log, so it leaves nothing registered either.
    const int32_t answer = VADQueryNoBuiltins();
    EXPECT_EQ(answer, 1);
    std::vector<peer::Frame> queries = FramesWithCode(5);
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(FindResultsLog(static_cast<uint32_t>(queries[0].id)), nullptr);
}

}  // namespace
