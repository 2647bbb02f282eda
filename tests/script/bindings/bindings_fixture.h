// Set-up of the binding tests: a script test host with the Soup and KUID
// natives registered and their shipped libraries loaded and looked up, a
// test library "probe.gs" whose natives hand Soup and KUID objects to
// scripts, and the check that every object and arena cell is given back.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "script/bindings/kuid_object.h"
#include "script/bindings/soup_object.h"
#include "tests/script_host/script_host.h"

namespace bindings_test {

class BindingTest : public testing::Test {
protected:
    void SetUp() override {
        before_ = script_host::ScriptHost::Live();
        host_ = std::make_unique<script_host::ScriptHost>();
        GSOSoup::RegisterNatives(host_->Machine());
        GSOKUID::RegisterNatives(host_->Machine());
        host_->CopyShippedSource("kuid.gs");
        host_->CopyShippedSource("soup.gs");
        ASSERT_NE(host_->Load("kuid"), nullptr) << host_->CompileLog();
        ASSERT_NE(host_->Load("soup"), nullptr) << host_->CompileLog();
        ASSERT_TRUE(GSOKUID::FindClass());
        ASSERT_TRUE(GSOSoup::FindClass());
    }

    void TearDown() override {
        host_.reset();
        EXPECT_EQ(GSOKUID::Count(), 0u);
        EXPECT_TRUE(script_host::ScriptHost::Live() == before_);
    }

    std::unique_ptr<script_host::ScriptHost> host_;

private:
    script_host::Counts before_;
};

}  // namespace bindings_test
