// Internal: a memory sink with all levels known, restored after each test.
#pragma once

#include <gtest/gtest.h>

#include "KorLog.h"
#include "StrongPtr.h"

class LogFixture : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 3; ++i) saved_[i] = KorLog::IsLevelEnabled(kLevels[i]);
        previous_ = KorLog::InstallSink(&sink_);
        KorLog::SetLevelEnabled("error", true);
        KorLog::SetLevelEnabled("warning", true);
        KorLog::SetLevelEnabled("trace", true);
    }
    void TearDown() override {
        KorLog::InstallSink(previous_);
        for (int i = 0; i < 3; ++i) KorLog::SetLevelEnabled(kLevels[i], saved_[i]);
        KorLog::FailRouterCreation(0);
    }

    static KorBase::StrongPtr<KorLog::Router> MakeRouter(const char* level = "Error") {
        return KorLog::CreateRouter("Test Category", level, KorSynch::LOCK_CATEGORY_LEAF);
    }

    KorLog::MemorySink sink_;

private:
    static constexpr const char* kLevels[3] = {"error", "warning", "trace"};
    bool saved_[3] = {};
    KorLog::LogSink* previous_ = nullptr;
};
