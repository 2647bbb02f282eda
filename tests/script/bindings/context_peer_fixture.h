// The context host against the daemon test peer, with the program log
// captured.
#pragma once

#include <string>

#include "specs/session_spec_cache.h"
#include "tests/assetdb/peer_fixture.h"
#include "tests/script/bindings/context_fixture.h"

namespace bindings_test {

class ContextPeerTest : public peer::PeerTest, public ContextHost {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(PeerTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(StartContext());
        Nimb::Log::SetFile(new CaptureLog(log_));
    }
    void TearDown() override {
        Nimb::Log::SetFile(nullptr);
        StopContext();
        SpecResolutionCache().clear();
        EXPECT_TRUE(Errors().empty()) << Errors().front();
        PeerTest::TearDown();
    }

    // How often the program log holds text.
    int Logged(const std::string& text) const {
        int n = 0;
        for (std::size_t at = log_.find(text); at != std::string::npos;
             at = log_.find(text, at + 1))
            ++n;
        return n;
    }

    std::string log_;
};

}  // namespace bindings_test
