// Routers, the record forms, message texts, level settings and the sink.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "LogFixture.h"
#include "Message.h"
#include "Process.h"
#include "Strings.h"

namespace {

std::string Utf8(const std::u16string& text) { return KorBase::WideCharToMultiByte(text, false); }

int64_t NowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// In the build directory when the test runner names it: a death test's child
// re-runs the test body and must arrive at the same path as its parent.
std::string TempPath(const char* stem) {
    const char* dir = std::getenv("R7NET_TEST_BINARY_DIR");
    const std::string base = dir != nullptr ? std::string(dir) + "/" : std::string(::testing::TempDir());
    return base + stem + ".log";
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

using Logging = LogFixture;

// Every field a reader of the log relies on must be filled: a record
// without its category, level, thread or arguments cannot be traced back.
TEST_F(Logging, RecordCarriesEveryField) {
    auto router = MakeRouter("Trace");
    const int64_t before = NowUs();
    KorResource::MessageFormatter& f = KorLog::GetMessageFormatter();
    f << 5 << u"x";
    KorLog::LogMessage(*router, u"ZELNetConnection::Read(iSize=%1, oRead=%2)", f,
                       "L\"ZELNetConnection::Read(iSize=%1, oRead=%2)\"");
    const int64_t after = NowUs();
    const auto records = sink_.Records();
    ASSERT_EQ(records.size(), 1u);
    const KorLog::LogRecord& r = records[0];
    EXPECT_EQ(r.category, "Test Category");
    EXPECT_EQ(r.level, "Trace");
    EXPECT_EQ(r.TextUtf8(), "ZELNetConnection::Read(iSize=5, oRead=x)");
    EXPECT_EQ(r.source, "L\"ZELNetConnection::Read(iSize=%1, oRead=%2)\"");
    EXPECT_EQ(r.message_id, 0u);
    EXPECT_EQ(r.args, (std::vector<std::u16string>{u"5", u"x"}));
    EXPECT_EQ(r.thread, KorBase::GetCurrentThreadID());
    EXPECT_GE(r.time_us, before);
    EXPECT_LE(r.time_us, after);
    const std::string line = r.ToLine();
    EXPECT_NE(line.find("Test Category/Trace"), std::string::npos) << line;
    EXPECT_NE(line.find("[" + std::to_string(r.thread) + "]"), std::string::npos) << line;
    EXPECT_NE(line.find("ZELNetConnection::Read(iSize=5, oRead=x)"), std::string::npos) << line;
}

// The narrow format and the plain text forms must give the same kind of
// record; null texts must show as "(null)", not crash.
TEST_F(Logging, StringAndNarrowForms) {
    auto router = MakeRouter();
    KorLog::LogString(*router, u"Every text as it stands %1", "L\"Every text as it stands %1\"");
    KorResource::MessageFormatter& f = KorLog::GetMessageFormatter();
    f << u"#0 frame";
    KorLog::LogMessage(*router, "_purecall(): Pure virtual function call:\n%1", f,
                       "\"_purecall(): Pure virtual function call:\\n%1\"");
    KorLog::LogString(*router, static_cast<const char16_t*>(nullptr), nullptr);
    KorLog::LogMessage(*router, static_cast<const char*>(nullptr), KorLog::GetMessageFormatter(), "");
    const auto records = sink_.Records();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].TextUtf8(), "Every text as it stands %1");
    EXPECT_EQ(records[1].TextUtf8(), "_purecall(): Pure virtual function call:\n#0 frame");
    EXPECT_EQ(records[2].TextUtf8(), "(null)");
    EXPECT_EQ(records[2].source, "");
    EXPECT_EQ(records[3].TextUtf8(), "(null)");
}

// The id forms must look the text up, fill it and keep the id: a wrong or
// missing text makes the library's failure records unreadable.
TEST_F(Logging, MessageIdRecordsUseTheCatalogue) {
    auto router = MakeRouter();
    KorLog::LogString(*router, 0x80043705u, "E_ZEL_CONNECT_FAILED");
    KorResource::MessageFormatter& f = KorLog::GetMessageFormatter();
    f << "ZELNetServerI"
      << "start";
    KorLog::LogMessage(*router, 0x80043045u, f, "ZEL_UNKNOWN_EXCEPTION_CAUGHT");
    KorResource::MessageFormatter& g = KorLog::GetMessageFormatter();
    g << 7 << "x";
    KorLog::LogMessage(*router, 0x12345678u, g, "UNKNOWN");
    const auto records = sink_.Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].TextUtf8(), "Every connect attempt failed");
    EXPECT_EQ(records[0].message_id, 0x80043705u);
    EXPECT_EQ(records[0].source, "E_ZEL_CONNECT_FAILED");
    EXPECT_EQ(records[1].TextUtf8(), "ZELNetServerI::start: unknown exception caught");
    EXPECT_EQ(records[2].TextUtf8(), "message 0x12345678 7 x");
    EXPECT_NE(records[0].ToLine().find("0x80043705"), std::string::npos);
}

// Every status code of the library needs a text of its own; an id that falls
// through to the generic text would hide what went wrong.
TEST(MessageText, EveryLibraryCodeHasAText) {
    const unsigned int codes[] = {0x800436F7u, 0x800436F8u, 0x800436F9u, 0x800436FBu, 0x800436FCu,
                                  0x800436FDu, 0x800436FEu, 0x800436FFu, 0x80043700u, 0x80043701u,
                                  0x80043704u, 0x80043705u, 0x80043706u, 0x8004309Eu, 0x80043045u,
                                  0x80043A9Fu, 0x8004428Fu, 0x80043720u, 0x80043721u, 0x80043722u,
                                  0x80043723u, 0x80004005u, 0x80004003u};
    for (unsigned int code : codes) {
        const std::string text = Utf8(KorLog::MessageText(code));
        EXPECT_FALSE(text.empty()) << std::hex << code;
        EXPECT_EQ(text.rfind("message 0x", 0), std::string::npos) << std::hex << code;
    }
    EXPECT_EQ(Utf8(KorLog::MessageText(0x00000001u)), "message 0x00000001");
}

// Registering must add a new id and replace an existing one.
TEST(MessageText, RegisterAddsAndReplaces) {
    const std::u16string original = KorLog::MessageText(0x80043705u);
    KorLog::RegisterMessageText(0x9000ABCDu, u"added %1");
    KorLog::RegisterMessageText(0x80043705u, u"replaced");
    EXPECT_EQ(KorLog::MessageText(0x9000ABCDu), u"added %1");
    EXPECT_EQ(KorLog::MessageText(0x80043705u), u"replaced");
    KorLog::RegisterMessageText(0x80043705u, original);
}

// A disabled router must write nothing, and the record pattern must not
// evaluate the arguments of a record it skips.
TEST_F(Logging, DisabledRouterWritesAndEvaluatesNothing) {
    KorLog::SetLevelEnabled("trace", false);
    auto router = MakeRouter("Trace");
    ASSERT_FALSE(router->enabled.load());
    int evaluated = 0;
    const auto argument = [&] { return ++evaluated; };
    if (router->enabled.load()) {
        KorResource::MessageFormatter& f = KorLog::GetMessageFormatter();
        f << argument();
        KorLog::LogMessage(*router, u"%1", f, "L\"%1\"");
    }
    // The calls test the flag again, for callers that skip the test.
    KorLog::LogString(*router, u"direct", "L\"direct\"");
    KorLog::LogString(*router, 0x80043705u, "E_ZEL_CONNECT_FAILED");
    KorLog::LogMessage(*router, "%1", KorLog::GetMessageFormatter(), "\"%1\"");
    EXPECT_EQ(evaluated, 0);
    EXPECT_TRUE(sink_.Records().empty());
}

// A settings change must reach routers that are already alive and those
// created later, but only those of the level named (case does not matter).
TEST_F(Logging, LevelChangesReachLiveAndLaterRouters) {
    auto trace = MakeRouter("Trace");
    auto error = MakeRouter("Error");
    KorLog::SetLevelEnabled("TRACE", false);
    EXPECT_FALSE(trace->enabled.load());
    EXPECT_TRUE(error->enabled.load());
    EXPECT_FALSE(MakeRouter("trace")->enabled.load());
    KorLog::SetLevelEnabled("trace", true);
    EXPECT_TRUE(trace->enabled.load());
    EXPECT_TRUE(KorLog::IsLevelEnabled("Trace"));
    EXPECT_FALSE(MakeRouter("NoSuchLevel")->enabled.load());
}

// Routers must be destroyed by their last release, not before and not never.
TEST_F(Logging, RouterLivesUntilItsLastReference) {
    const long before = KorLog::LiveRouterCount();
    {
        auto first = MakeRouter();
        EXPECT_EQ(KorLog::LiveRouterCount(), before + 1);
        KorBase::StrongPtr<KorLog::Router> second(first);
        first.reset();
        EXPECT_EQ(KorLog::LiveRouterCount(), before + 1);
        { KorLog::CreateRouter("Dropped", "Error", KorSynch::LOCK_CATEGORY_LEAF); }
        EXPECT_EQ(KorLog::LiveRouterCount(), before + 1);
    }
    EXPECT_EQ(KorLog::LiveRouterCount(), before);
}

// The seam must fail exactly the n-th creation with the error object, leave
// nothing alive, and disarm itself afterwards.
TEST_F(Logging, ArmedRouterCreationFailsOnceOnTheNthCall) {
    const long before = KorLog::LiveRouterCount();
    KorLog::FailRouterCreation(2);
    {
        auto first = MakeRouter();
        EXPECT_TRUE(first);
        try {
            MakeRouter();
            ADD_FAILURE() << "the second creation did not throw";
        } catch (const KorBase::ExceptionImpl<KorBase::Message>& e) {
            EXPECT_FALSE(e.GetMessage().empty());
        }
        EXPECT_EQ(KorLog::LiveRouterCount(), before + 1);
        EXPECT_NO_THROW(MakeRouter());
    }
    KorLog::FailRouterCreation(1);
    KorLog::FailRouterCreation(0);
    EXPECT_NO_THROW(MakeRouter());
    EXPECT_EQ(KorLog::LiveRouterCount(), before);
}

// Records from many threads must arrive whole and none lost, while the
// settings change under them (the sink is called one record at a time).
TEST_F(Logging, ConcurrentWritersAndSettingsChanges) {
    constexpr int kThreads = 4;
    constexpr int kRecords = 200;
    auto router = MakeRouter("Warning");
    std::atomic<bool> stop{false};
    std::thread toggler([&] {
        while (!stop.load()) {
            KorLog::SetLevelEnabled("trace", false);
            KorLog::SetLevelEnabled("trace", true);
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < kRecords; ++i) {
                KorResource::MessageFormatter& f = KorLog::GetMessageFormatter();
                f << t << i;
                KorLog::LogMessage(*router, u"writer %1 record %2", f, "L\"writer %1 record %2\"");
            }
        });
    }
    for (auto& w : writers) w.join();
    stop = true;
    toggler.join();
    const auto records = sink_.Records();
    ASSERT_EQ(records.size(), static_cast<size_t>(kThreads * kRecords));
    std::vector<int> next(kThreads, 0);
    for (const auto& r : records) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(r.TextUtf8().c_str(), "writer %d record %d", &t, &i), 2) << r.TextUtf8();
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(i, next[t]++);
    }
}

// Installing must return the sink it replaces and route records to the new
// one only; null must bring back the configured destination.
TEST_F(Logging, InstallSinkReplacesAndRestores) {
    auto router = MakeRouter();
    KorLog::MemorySink inner;
    EXPECT_EQ(KorLog::InstallSink(&inner), &sink_);
    KorLog::LogString(*router, u"to inner", "L\"to inner\"");
    EXPECT_EQ(KorLog::InstallSink(&sink_), &inner);
    EXPECT_EQ(inner.Find("to inner").size(), 1u);
    EXPECT_TRUE(sink_.Records().empty());
    inner.Clear();
    EXPECT_TRUE(inner.Records().empty());
}

// Both sinks on one file must append whole lines, not overwrite each other;
// a path that cannot be opened must say so and fall back to standard error.
TEST_F(Logging, FileSinkAppendsLines) {
    const std::string path = TempPath("r7net-filesink");
    std::remove(path.c_str());
    auto router = MakeRouter();
    {
        KorLog::FileSink first(path);
        KorLog::FileSink second(path);
        ASSERT_TRUE(first.IsOpen());
        KorLog::InstallSink(&first);
        KorLog::LogString(*router, u"first line", "L\"first line\"");
        KorLog::InstallSink(&second);
        KorLog::LogString(*router, u"second line", "L\"second line\"");
        KorLog::InstallSink(&sink_);
    }
    const std::string text = ReadFile(path);
    std::remove(path.c_str());
    const size_t first_at = text.find("] first line\n");
    ASSERT_NE(first_at, std::string::npos) << text;
    EXPECT_NE(text.find("second line", first_at), std::string::npos) << text;
    EXPECT_FALSE(KorLog::FileSink("/nonexistent-dir/r7net.log").IsOpen());
}

// The R7NET_LOG parser decides what a deployment logs: a wrong default or a
// misread list would hide errors or flood the log.
TEST(LogSettings, ParsesLevelLists) {
    const struct {
        const char* text;
        bool error, warning, trace;
    } cases[] = {
        {nullptr, true, true, false},         {"", true, true, false},
        {"error", true, false, false},        {"Error, TRACE", true, false, true},
        {"warning,trace", false, true, true}, {"all", true, true, true},
        {"none", false, false, false},        {"bogus", true, true, false},
        {"bogus,trace", false, false, true},  {",,error,,", true, false, false},
    };
    for (const auto& c : cases) {
        const KorLog::LevelSelection s = KorLog::ParseLogLevels(c.text);
        const char* shown = c.text != nullptr ? c.text : "(null)";
        EXPECT_EQ(s.error, c.error) << shown;
        EXPECT_EQ(s.warning, c.warning) << shown;
        EXPECT_EQ(s.trace, c.trace) << shown;
    }
}

// The environment must be honoured by a fresh process: R7NET_LOG selects the
// levels and R7NET_LOG_FILE receives the records instead of standard error.
TEST(LogSettings, EnvironmentChoosesLevelsAndFile) {
    const std::string path = TempPath("r7net-envfile");
    std::remove(path.c_str());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("R7NET_LOG", "trace", 1);
            setenv("R7NET_LOG_FILE", path.c_str(), 1);
            KorLog::Initializer init;
            KorBase::StrongPtr<KorLog::Router> trace(
                KorLog::CreateRouter("Env", "Trace", KorSynch::LOCK_CATEGORY_LEAF));
            KorBase::StrongPtr<KorLog::Router> error(
                KorLog::CreateRouter("Env", "Error", KorSynch::LOCK_CATEGORY_LEAF));
            KorLog::LogString(*trace, u"traced to the file", "L\"traced to the file\"");
            KorLog::LogString(*error, u"error switched off", "L\"error switched off\"");
            std::exit(trace->enabled.load() && !error->enabled.load() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    const std::string text = ReadFile(path);
    std::remove(path.c_str());
    EXPECT_NE(text.find("Env/Trace"), std::string::npos) << text;
    EXPECT_NE(text.find("traced to the file"), std::string::npos) << text;
    EXPECT_EQ(text.find("error switched off"), std::string::npos) << text;
}

// A fresh process's configured destination must fold a burst of one record
// and still write the count it held when the process exits; a word of
// R7NET_LOG that is no level must be warned about once, not per initializer.
TEST(LogSettings, ConfiguredFileFoldsRepeatsAndWarnsOnce) {
    const std::string path = TempPath("r7net-repeats");
    std::remove(path.c_str());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("R7NET_LOG", "error,warning,bogus", 1);
            setenv("R7NET_LOG_FILE", path.c_str(), 1);
            KorLog::Initializer first;
            { KorLog::Initializer second; }
            KorLog::Initializer third;
            KorBase::StrongPtr<KorLog::Router> error(
                KorLog::CreateRouter("Env", "Error", KorSynch::LOCK_CATEGORY_LEAF));
            for (int i = 0; i < 300; ++i) KorLog::LogString(*error, u"peer reset", "L\"peer reset\"");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    std::istringstream text(ReadFile(path));
    std::remove(path.c_str());
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    ASSERT_EQ(3u, lines.size()) << text.str();
    EXPECT_NE(lines[0].find("Settings/Warning"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("\"bogus\" is no level"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("Env/Error"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[1].find("repeated"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("] peer reset (repeated 299 times)"), std::string::npos) << lines[2];
}

// The initializer is counted: nested and repeated ones must neither throw
// nor disturb the settings a test or host has made.
TEST_F(Logging, InitializersNestAndKeepSettings) {
    KorLog::SetLevelEnabled("trace", true);
    {
        KorLog::Initializer outer;
        KorLog::Initializer inner;
    }
    KorLog::Initializer again;
    EXPECT_TRUE(KorLog::IsLevelEnabled("trace"));
}
