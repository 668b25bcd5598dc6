// The pure-virtual-call guard: the process ends with 255 after one record, and the handler stays inside the
// library.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "KorLog.h"

// The program links the library objects, so these tables bind to its handler.
class PureCallBase;
// Outside an anonymous namespace, so the compiler cannot prove that the
// derived class is the only implementation and skip the table. Read back
// through a volatile, so the compiler cannot know the dynamic type
// and must take the call through the table.
PureCallBase* volatile g_under_construction = nullptr;

// Calls its pure slot from the base constructor, while the object is only a Base.
class PureCallBase {
public:
    PureCallBase() {
        g_under_construction = this;
        g_under_construction->Pure();
    }
    virtual ~PureCallBase() = default;
    virtual int Pure() = 0;
};

class PureCallDerived : public PureCallBase {
public:
    int Pure() override { return 1; }
};

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// The hook must be the shared library's export and return its fixed value
// there, as a host that binds it sees it, and do nothing else.
TEST(PureCall, ExportedHookReturns255) {
    void* library = dlopen(R7NET_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, library) << dlerror();
    using Hook = int (*)();
    const Hook hook = reinterpret_cast<Hook>(dlsym(library, "_Z19TestExport_purecallv"));
    EXPECT_NE(nullptr, hook) << "TestExport_purecall is not exported";
    if (hook != nullptr) {
        for (int i = 0; i < 3; ++i) EXPECT_EQ(255, hook());
    }
    dlclose(library);
}

// A pure call during construction must end the process with 255 after a
// record on "Kernel"/"Error" carrying the text and the call stack, on one
// line, even with no initializer alive.
TEST(PureCallDeathTest, PureCallDuringConstructionExitsWith255AndLogs) {
    // Forked without re-running the test body, so the child writes into the
    // file this process created (a re-run would make a file of its own).
    GTEST_FLAG_SET(death_test_style, "fast");
    char pattern[] = "/tmp/r7net-purecall-XXXXXX";
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string path = pattern;
    EXPECT_EXIT(
        {
            setenv("R7NET_LOG_FILE", path.c_str(), 1);
            setenv("R7NET_LOG", "error", 1);
            KorLog::Initializer settings;
            PureCallDerived object;
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(255), "");
    const std::string log = ReadAll(path);
    std::remove(path.c_str());
    EXPECT_NE(std::string::npos, log.find("Kernel/Error [")) << log;
    EXPECT_NE(std::string::npos, log.find("_purecall(): Pure virtual function call:\\n#0 ")) << log;
    EXPECT_EQ(1u, std::count(log.begin(), log.end(), '\n')) << log;
}

// The handler must bind the library's own tables only: exported, it would
// replace the runtime's handler of the host and of every other library.
TEST(PureCall, LibraryDoesNotExportTheRuntimeHandler) {
    const std::string library = R7NET_SHARED_LIBRARY;
    const std::string command = "nm -D --defined-only " + library + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) GTEST_SKIP() << "nm cannot be run";
    std::string symbols;
    char chunk[4096];
    while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) symbols.append(chunk, n);
    const int status = pclose(pipe);
    if (status != 0) GTEST_SKIP() << "nm failed: " << symbols;
    EXPECT_EQ(std::string::npos, symbols.find("__cxa_pure_virtual"));
    EXPECT_EQ(std::string::npos, symbols.find("_Z9_purecallv"));
    EXPECT_NE(std::string::npos, symbols.find("TestExport_purecall")) << "the exported hook is there";
}
