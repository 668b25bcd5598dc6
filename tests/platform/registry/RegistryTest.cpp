#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "KorRegistry.h"

using KorRegistry::KeyException;
using KorRegistry::OpenKeyFromRoot;
using KorRegistry::ROOT_LOCAL_MACHINE;

namespace {

const char16_t* const kServerKey = u"SOFTWARE\\Norvane\\Data Sources\\OstrelServer";
const std::string kHeader = "Windows Registry Editor Version 5.00\n\n";
const std::string kSection = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\Data Sources\\OstrelServer]\n";

// regedit's own encoding for version 5.00 files: UTF-16LE behind a BOM.
std::string Utf16LeWithBom(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Bytes of address space this process has mapped.
rlim_t AddressSpaceInUse() {
    std::ifstream statm("/proc/self/statm");
    rlim_t pages = 0;
    statm >> pages;
    return pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

// The paths these tests build are ASCII.
std::string Ascii(const char16_t* text) {
    std::string out;
    for (; *text != 0; ++text) out += static_cast<char>(*text);
    return out;
}

std::string WithCrLf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Each test gets a directory of its own for its store files and points the
// registry at them; the setting and the files go at the end.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/r7net-registry-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        KorRegistry::SetStorePath("");
        for (const std::string& f : files_) ::unlink(f.c_str());
        ::rmdir(dir_.c_str());
    }

    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        files_.push_back(path);
        return path;
    }
    std::string UseStore(const std::string& bytes, const std::string& name = "store.reg") {
        const std::string path = Write(name, bytes);
        KorRegistry::SetStorePath(path);
        return path;
    }
    static unsigned int ReadIdleTimeout() {
        auto key = OpenKeyFromRoot(ROOT_LOCAL_MACHINE, kServerKey, false);
        if (!key->ValueExists(u"IdleTimeout")) throw KeyException("no IdleTimeout");
        return key->GetDWordValue(u"IdleTimeout");
    }
    // The message of the KeyException that opening the server key throws.
    static std::string OpenError(const char16_t* path = kServerKey) {
        try {
            OpenKeyFromRoot(ROOT_LOCAL_MACHINE, path, false);
        } catch (const KeyException& e) {
            return e.what();
        }
        return "no exception";
    }

    std::string dir_;
    std::vector<std::string> files_;
    KorRegistry::Initializer init_;
};

}  // namespace

// Catches a store form the parser should accept but rejects or misreads.
TEST_F(RegistryTest, AcceptedFormsGiveTheDWord) {
    const std::string plain = kHeader + kSection + "\"IdleTimeout\"=dword:00000005\n";
    struct Case {
        const char* name;
        std::string bytes;
        unsigned int expected;
    } cases[] = {
        {"UTF-8", plain, 5},
        {"UTF-8 with BOM", "\xEF\xBB\xBF" + plain, 5},
        {"UTF-16LE with BOM and CRLF", Utf16LeWithBom(WithCrLf(plain)), 5},
        {"REGEDIT4", "REGEDIT4\n\n" + kSection + "\"IdleTimeout\"=dword:0000000c\n", 12},
        {"case, comments, other values",
         "; settings\n" + kHeader + "[hkey_local_machine\\software\\norvane\\data sources\\ostrelserver]\n" +
             "@=\"default\"\n\"Path\"=\"C:\\\\data \\\"x\\\"\"\n\"Blob\"=hex:01,02,\\\n  03,04\n"
             "\n  ; a comment\n\"idletimeout\"=dword:1A ; minutes\n",
         26},
        {"hex(4) dword", kHeader + kSection + "\"IdleTimeout\"=hex(4):0a,00,00,00\n", 10},
        {"sections merge, later value wins",
         kHeader + kSection + "\"IdleTimeout\"=dword:1\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n" + kSection +
             "\"IdleTimeout\"=dword:7\n",
         7},
    };
    for (const Case& c : cases) {
        UseStore(c.bytes, std::string(c.name).substr(0, 5) + std::to_string(&c - cases) + ".reg");
        try {
            EXPECT_EQ(ReadIdleTimeout(), c.expected) << c.name;
        } catch (const KeyException& e) {
            ADD_FAILURE() << c.name << ": " << e.what();
        }
    }
}

// Catches a long binary value, wrapped over lines as regedit exports it, that is misread or whose lines cost
// time growing with the square of their number: this store then takes a minute or more of processor time
// instead of a fraction of a second. The read runs in a child with a processor-time limit, so a loaded
// machine does not matter.
TEST_F(RegistryTest, ValueAfterLongWrappedHexValueIsRead) {
    constexpr int kLines = 100000;
    std::string blob = "\"Blob\"=hex:00,\\\n";
    blob.reserve(kLines * 80);
    const std::string line =
        "  00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,\\\n";
    for (int i = 0; i < kLines; ++i) blob += line;
    blob += "  00\n";
    UseStore(kHeader + kSection + blob + "\"IdleTimeout\"=hex(4):0b,00,00,00\n");
    const auto read_within_20_seconds = [] {
        struct rlimit limit;
        getrlimit(RLIMIT_CPU, &limit);
        limit.rlim_cur = std::min(rlim_t{20}, limit.rlim_max);
        if (setrlimit(RLIMIT_CPU, &limit) != 0) std::_Exit(2);
        std::_Exit(ReadIdleTimeout() == 11 ? 0 : 3);
    };
    EXPECT_EXIT(read_within_20_seconds(), ::testing::ExitedWithCode(0), "");
}

// Catches a malformed store that crashes, is half read, or is reported without the file and line at fault.
TEST_F(RegistryTest, MalformedStoresNameFileAndLine) {
    struct Case {
        const char* name;
        std::string bytes;
        int line;
        const char* fragment;
    } cases[] = {
        {"missing header", kSection + "\"IdleTimeout\"=dword:5\n", 1, "header"},
        {"empty file", "", 1, "header"},
        {"nine dword digits", kHeader + kSection + "\"IdleTimeout\"=dword:000000005\n", 4,
         "1 to 8 hex digits"},
        {"non-hex dword", kHeader + kSection + "\"IdleTimeout\"=dword:5g\n", 4, "1 to 8 hex digits"},
        {"empty dword", kHeader + kSection + "\"IdleTimeout\"=dword:\n", 4, "1 to 8 hex digits"},
        {"unknown root", kHeader + "[HKEY_NOWHERE\\SOFTWARE]\n", 3, "unknown root"},
        {"value before any key", kHeader + "\"IdleTimeout\"=dword:5\n", 3, "before the first key"},
        {"unclosed quote", kHeader + kSection + "\"IdleTimeout=dword:5\n", 4, "not closed"},
        {"bare line", kHeader + kSection + "IdleTimeout=5\n", 4, "not a key"},
        {"unknown type", kHeader + kSection + "\"IdleTimeout\"=qword:5\n", 4, "unknown type"},
        {"hex runs past the end", kHeader + kSection + "\"Blob\"=hex:01,\\", 4, "past the end"},
        {"bad hex byte", kHeader + kSection + "\"Blob\"=hex:01,zz\n", 4, "two hex digits"},
        {"UTF-16 error line", Utf16LeWithBom(WithCrLf(kHeader + kSection + "\"IdleTimeout\"=dword:x\n")), 4,
         "1 to 8 hex digits"},
    };
    for (const Case& c : cases) {
        const std::string path = UseStore(c.bytes, "bad" + std::to_string(&c - cases) + ".reg");
        const std::string message = OpenError();
        EXPECT_NE(message.find(path + ":" + std::to_string(c.line) + ":"), std::string::npos)
            << c.name << ": " << message;
        EXPECT_NE(message.find(c.fragment), std::string::npos) << c.name << ": " << message;
    }
}

// Catches missing stores, keys and values that are not reported as KeyException, a value read as the other
// type (or a crash on a path that is no file).
TEST_F(RegistryTest, MissingStoreKeyValueAndWrongType) {
    const std::string missing = dir_ + "/absent.reg";
    KorRegistry::SetStorePath(missing);
    EXPECT_NE(OpenError().find(missing), std::string::npos);
    for (const std::string& not_a_file : {dir_, std::string("/dev/zero")}) {
        KorRegistry::SetStorePath(not_a_file);
        EXPECT_NE(OpenError().find("not a regular file"), std::string::npos) << not_a_file;
    }
    const std::string odd = UseStore(
        "\xFF\xFE"
        "W",
        "odd.reg");
    EXPECT_NE(OpenError().find(odd + ": "), std::string::npos);

    const std::string path =
        UseStore(kHeader + kSection +
                 "\"IdleTimeout\"=dword:5\n\"Name\"=\"text\"\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Gone]\n");
    EXPECT_NE(OpenError(u"SOFTWARE\\Norvane\\Elsewhere").find("no key"), std::string::npos);
    EXPECT_NE(OpenError(u"SOFTWARE\\Gone").find("no key"), std::string::npos);

    auto key = OpenKeyFromRoot(ROOT_LOCAL_MACHINE, kServerKey, false);
    EXPECT_FALSE(key->ValueExists(u"Absent"));
    EXPECT_THROW(key->GetDWordValue(u"Absent"), KeyException);
    EXPECT_TRUE(key->ValueExists(u"name"));
    try {
        key->GetDWordValue(u"Name");
        ADD_FAILURE() << "a string read as a dword";
    } catch (const KeyException& e) {
        EXPECT_NE(std::string(e.what()).find("not a dword"), std::string::npos) << e.what();
    }
    EXPECT_EQ("text", key->GetStringValue(u"NAME"));
    EXPECT_THROW(key->GetStringValue(u"Absent"), KeyException);
    try {
        key->GetStringValue(u"IdleTimeout");
        ADD_FAILURE() << "a dword read as a string";
    } catch (const KeyException& e) {
        EXPECT_NE(std::string(e.what()).find("not a string"), std::string::npos) << e.what();
    }

    EXPECT_THROW(OpenKeyFromRoot(ROOT_LOCAL_MACHINE, kServerKey, true), KeyException)
        << "the store is read-only";
    EXPECT_THROW(OpenKeyFromRoot(static_cast<KorRegistry::RootHives>(9), kServerKey, false), KeyException);
    EXPECT_THROW(OpenKeyFromRoot(ROOT_LOCAL_MACHINE, nullptr, false), KeyException);
    EXPECT_THROW(OpenKeyFromRoot(KorRegistry::ROOT_CURRENT_USER, kServerKey, false), KeyException)
        << "another hive";
}

// Catches a store that cannot be used passing for a missing key (a reader
// would then take its defaults, TLS off and every address bound), and
// names or lines lost for the settings check.
TEST_F(RegistryTest, UnusableStoreIsToldApartAndNamesKeepTheirLines) {
    const std::string missing = dir_ + "/absent.reg";
    const std::string malformed = UseStore(kHeader + kSection + "\"IdleTimeout\"=10\n", "malformed.reg");
    for (const std::string& store : {missing, malformed}) {
        KorRegistry::SetStorePath(store);
        EXPECT_THROW(OpenKeyFromRoot(ROOT_LOCAL_MACHINE, kServerKey, false), KorRegistry::StoreUnusable)
            << store;
        EXPECT_NE(KorRegistry::StoreProblem().find(store), std::string::npos) << store;
    }
    UseStore(kHeader + kSection + "\"IdleTimeout\"=dword:5\n@=\"default\"\n" +
             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\Data Sources\\OstrelServer\\Deeper\\Still]\n");
    EXPECT_EQ(KorRegistry::StoreProblem(), "");
    EXPECT_THROW(OpenKeyFromRoot(ROOT_LOCAL_MACHINE, u"SOFTWARE\\Nowhere", false), KeyException);
    try {
        OpenKeyFromRoot(ROOT_LOCAL_MACHINE, u"SOFTWARE\\Nowhere", false);
    } catch (const KorRegistry::StoreUnusable&) {
        ADD_FAILURE() << "a missing key is no unusable store";
    } catch (const KeyException&) {
    }
    auto key = OpenKeyFromRoot(ROOT_LOCAL_MACHINE, kServerKey, false);
    std::vector<std::string> values;
    for (const KorRegistry::NameAndLine& v : key->Values())
        values.push_back(v.name + ":" + std::to_string(v.line));
    std::sort(values.begin(), values.end());
    EXPECT_EQ((std::vector<std::string>{"@:5", "IdleTimeout:4"}), values);
    const std::vector<KorRegistry::NameAndLine> below = key->SubKeys();
    ASSERT_EQ(below.size(), 1u);
    EXPECT_EQ(below[0].name, "Deeper");
    EXPECT_EQ(below[0].line, 6u);
}

// Catches keys matched case-sensitively, or parents of a stored key that cannot be opened.
TEST_F(RegistryTest, PathsMatchWithoutCaseAndParentsExist) {
    UseStore(kHeader + kSection + "\"IdleTimeout\"=dword:3\n");
    for (const char16_t* path :
         {u"software\\NORVANE\\data sources\\ostrelserver",
          u"\\SOFTWARE\\Norvane\\Data Sources\\OstrelServer\\", u"SOFTWARE\\Norvane", u"SOFTWARE"}) {
        EXPECT_NO_THROW(OpenKeyFromRoot(ROOT_LOCAL_MACHINE, path, false));
    }
    EXPECT_EQ(OpenKeyFromRoot(ROOT_LOCAL_MACHINE, u"SOFTWARE\\NORVANE\\DATA SOURCES\\OSTRELSERVER", false)
                  ->GetDWordValue(u"IDLETIMEOUT"),
              3u);
}

// Catches a deletion that leaves a subkey behind, or takes the parent with it or a sibling that shares its
// prefix.
TEST_F(RegistryTest, DeletedKeyTakesItsSubkeysAndLeavesItsParent) {
    const std::string store =
        kHeader +
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\B\\C]\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\BC]\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\X\\Y]\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\B]\n"
        "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\X\\Y]\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\NEVER\\THERE]\n";
    UseStore(store);
    const struct {
        const char16_t* path;
        bool exists;
    } cases[] = {
        {u"SOFTWARE\\A\\B\\C", false}, {u"SOFTWARE\\A\\B", false}, {u"SOFTWARE\\A\\BC", true},
        {u"SOFTWARE\\A", true},        {u"SOFTWARE\\X\\Y", false}, {u"SOFTWARE\\X", true},
        {u"SOFTWARE\\NEVER", false},   {u"SOFTWARE", true},
    };
    for (const auto& c : cases) {
        const std::string error = OpenError(c.path);
        EXPECT_EQ(error == "no exception", c.exists) << Ascii(c.path) << ": " << error;
    }
}

// Catches a deep key whose parents each cost an entry of their own: the memory then grows with the square of
// the depth, and this 200 KB store asks for some 10 GB. The parse runs in a child under an address-space
// limit, which the sanitizers' shadow memory cannot live with.
TEST_F(RegistryTest, DeepKeyAndItsParentsExistInLittleMemory) {
    if (kSanitized) GTEST_SKIP() << "an address-space limit leaves no room for the sanitizer's shadow memory";
    constexpr int kDepth = 100000;
    std::u16string path = u"SOFTWARE";
    for (int i = 0; i < kDepth; ++i) path += u"\\k";
    UseStore(kHeader + "[HKEY_LOCAL_MACHINE\\" + Ascii(path.c_str()) + "]\n\"IdleTimeout\"=dword:3\n");
    // Exits 0 when the key, two of its parents and nothing below it are there.
    const auto open_with_256_mib_more = [&path] {
        struct rlimit limit;
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = std::min(AddressSpaceInUse() + (rlim_t{256} << 20), limit.rlim_max);
        if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
        if (OpenKeyFromRoot(ROOT_LOCAL_MACHINE, path.c_str(), false)->GetDWordValue(u"IdleTimeout") != 3)
            std::_Exit(3);
        if (OpenError(path.substr(0, path.size() - 2).c_str()) != "no exception") std::_Exit(4);
        if (OpenError(path.substr(0, path.size() / 2).c_str()) != "no exception") std::_Exit(5);
        if (OpenError((path + u"\\k").c_str()) == "no exception") std::_Exit(6);
        std::_Exit(0);
    };
    EXPECT_EXIT(open_with_256_mib_more(), ::testing::ExitedWithCode(0), "");
}

// Catches a store parsed again on every read (a server reads it per connection) or not parsed again after a
// change.
TEST_F(RegistryTest, UnchangedStoreIsParsedOnce) {
    const std::string five = kHeader + kSection + "\"IdleTimeout\"=dword:00000005\n";
    const std::string six = kHeader + kSection + "\"IdleTimeout\"=dword:00000006\n";
    UseStore(five);
    EXPECT_EQ(ReadIdleTimeout(), 5u);
    const long parsed = KorRegistry::StoreParseCount();
    auto old_key = OpenKeyFromRoot(ROOT_LOCAL_MACHINE, kServerKey, false);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(ReadIdleTimeout(), 5u);
    EXPECT_EQ(KorRegistry::StoreParseCount(), parsed);

    // Same size and, within the timestamps' resolution, the same time.
    Write("store.reg", six);
    EXPECT_EQ(ReadIdleTimeout(), 6u);
    EXPECT_EQ(KorRegistry::StoreParseCount(), parsed + 1);
    EXPECT_EQ(old_key->GetDWordValue(u"IdleTimeout"), 5u) << "an open key keeps the store it was opened on";

    Write("store.reg", six);
    EXPECT_EQ(ReadIdleTimeout(), 6u);
    EXPECT_EQ(KorRegistry::StoreParseCount(), parsed + 1) << "rewritten with the same bytes";

    UseStore(kHeader + kSection + "\"IdleTimeout\"=dword:bad\n", "bad.reg");
    const std::string first = OpenError();
    EXPECT_EQ(OpenError(), first);
    EXPECT_EQ(KorRegistry::StoreParseCount(), parsed + 2) << "a malformed store is remembered too";
}

// Catches a cache that races when connections read it while the file is being replaced.
TEST_F(RegistryTest, ConcurrentReadsDuringRewrites) {
    const std::string five = kHeader + kSection + "\"IdleTimeout\"=dword:00000005\n";
    const std::string six = kHeader + kSection + "\"IdleTimeout\"=dword:00000006\n";
    const std::string path = UseStore(five);
    const std::string next = dir_ + "/next.reg";
    files_.push_back(next);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!stop) {
                try {
                    const unsigned int v = ReadIdleTimeout();
                    if (v != 5 && v != 6) ++bad;
                } catch (const KeyException&) {
                    ++bad;
                }
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        // Replaced by rename, as editors and configuration tools do, so a
        // reader never sees a half-written file.
        std::ofstream(next, std::ios::binary | std::ios::trunc) << (i % 2 ? five : six);
        ASSERT_EQ(::rename(next.c_str(), path.c_str()), 0);
    }
    stop = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(bad.load(), 0);
}

// Catches a store path that ignores R7NET_REGISTRY once the override is cleared.
TEST_F(RegistryTest, StorePathFollowsOverrideThenEnvironment) {
    KorRegistry::SetStorePath(dir_ + "/x.reg");
    EXPECT_EQ(KorRegistry::StorePath(), dir_ + "/x.reg");
    KorRegistry::SetStorePath("");
    const char* env = std::getenv("R7NET_REGISTRY");
    EXPECT_EQ(KorRegistry::StorePath(), env != nullptr && *env != '\0' ? env : "/etc/r7net/registry.reg");
}
