// Internal: the log tests' fixture, a captured log with every level on and the router seam reset.
#pragma once

#include <gtest/gtest.h>

#include "KorLog.h"
#include "StrongPtr.h"
#include "TestSupport.h"

class LogFixture : public ::testing::Test {
protected:
    void TearDown() override { KorLog::FailRouterCreation(0); }

    static KorBase::StrongPtr<KorLog::Router> MakeRouter(const char* level = "Error") {
        return KorLog::CreateRouter("Test Category", level, KorSynch::LOCK_CATEGORY_LEAF);
    }

    r7test::LogCapture capture_;
    KorLog::MemorySink& sink_ = capture_.Sink();
};
