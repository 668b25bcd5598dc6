// The library's own clients against its own server, many connections at
// once, every message checked byte for byte. The suite runs a short form;
// scripts/soak.sh runs the long one through R7NET_SOAK_MESSAGES and
// R7NET_SOAK_MINUTES.
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

#include "Binary.h"
#include "BinaryCollection.h"
#include "ServerTestSupport.h"
#include "ZELNetStatus.h"

namespace r7test {
namespace {

constexpr int kConnections = 1000;
constexpr int kNetworkThreads = 16;
constexpr int kDrivers = 8;  // client threads, each with its share of the connections
constexpr long kShortMessages = 3000;
constexpr double kShortMinutes = 1.5;  // below the suite's two minutes per test
// Each connection takes a client and a server descriptor; the rest is slack
// for the server's threads, the log and the test itself.
constexpr rlim_t kDescriptorsNeeded = 2 * kConnections + 200;
// Growth of the resident set allowed between the end of the warm-up and the
// end of the run: allocator caches, not a leak that grows with the messages.
constexpr long kMostGrowthKiB = 64 * 1024;

long Setting(const char* name, long fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::atol(text) : fallback;
}

long ResidentKiB() {
    long pages = 0, resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return 0;
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

int HighestDescriptor() {
    int highest = -1;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return highest;
    while (const dirent* entry = readdir(dir)) highest = std::max(highest, std::atoi(entry->d_name));
    closedir(dir);
    return highest;
}

// Echoes every frame and collection message; keeps nothing of them.
class SoakEcho : public ZELNetDispatcher {
public:
    int Dispatch(ZELChannel* iChannel) override {
        KorDataType::BinaryPtr first;
        KorDataType::BinaryCollectionPtr rest;
        unsigned int kind = 0;
        int status = iChannel->Read(first, rest, kind);
        if (status != 0) return status;
        if (kind == 1) {
            unsigned int written = 0;
            status = iChannel->Write(first->GetData(), first->GetSize(), &written);
        } else {
            if (!rest) rest = KorDataType::CreateBinaryCollection();
            status = first ? iChannel->Write(first.get(), rest.get()) : iChannel->Write(rest.get());
        }
        return status;
    }
};

// Payload sizes of the mix, up to a few frames' worth of socket buffers.
const unsigned int kFrameSizes[] = {0, 1, 3, 17, 100, 1000, 4096, 16385, 65536, 300000};
const unsigned int kBlockSizes[] = {0, 1, 10, 1000, 70000};

std::string Bytes(std::mt19937& random, unsigned int size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// One client thread's run: its connections in turn, one message at a time,
// a frame or a collection message of mixed sizes, each reply compared.
struct DriverResult {
    long messages = 0;
    long failures = 0;
    std::string first_failure;
};

void Drive(std::vector<ClientHandle>& clients, int driver, long messages,
           std::chrono::steady_clock::time_point deadline, std::atomic<long>& done, DriverResult& result) {
    std::mt19937 random(static_cast<unsigned int>(driver) * 7919u + 1u);
    const size_t first = clients.size() * static_cast<size_t>(driver) / kDrivers;
    const size_t last = clients.size() * static_cast<size_t>(driver + 1) / kDrivers;
    for (long i = 0; i < messages && std::chrono::steady_clock::now() < deadline; ++i) {
        ZELNetClient& client = *clients[first + static_cast<size_t>(i) % (last - first)];
        ::testing::AssertionResult echoed = ::testing::AssertionSuccess();
        if (random() % 4 == 0) {
            std::vector<std::string> blocks(random() % 6);
            for (std::string& block : blocks) block = Bytes(random, kBlockSizes[random() % 5]);
            echoed = EchoesBlocks(client, blocks);
        } else {
            echoed = Echoes(client, Bytes(random, kFrameSizes[random() % 10]));
        }
        ++result.messages;
        ++done;
        if (!echoed) {
            if (result.failures++ == 0) result.first_failure = echoed.message();
        }
    }
}

TEST(SoakTest, ThousandConnectionsOnSixteenThreadsLoseAndCorruptNothing) {
    // Catches messages lost, cut or mixed up between connections under load,
    // descriptors above 1023 that select cannot watch, descriptors left open
    // after stop, and memory that grows with the messages served.
    const long messages = Setting("R7NET_SOAK_MESSAGES", kShortMessages);
    const double minutes = static_cast<double>(Setting("R7NET_SOAK_MINUTES", 0));
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::milliseconds(static_cast<long>((minutes > 0 ? minutes : kShortMinutes) * 60000));
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < kDescriptorsNeeded)
        GTEST_SKIP() << "the hard descriptor limit " << limit.rlim_max << " is below the "
                     << kDescriptorsNeeded << " this soak needs";
    const rlimit original = limit;
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, kDescriptorsNeeded);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);

    {
        NetInitializer net;
        WinSockSession session;
        HandleBaseline handles;
        const int baseline_descriptors = OpenDescriptorCount();
        SoakEcho host;
        int port = 0;
        ServerHandle server = StartServer(host, 1, kNetworkThreads, port);
        ASSERT_TRUE(server);
        std::vector<ClientHandle> clients;
        for (int i = 0; i < kConnections; ++i) {
            clients.push_back(ConnectClient(1, port));
            ASSERT_TRUE(clients.back()) << "connection " << i;
        }
        EXPECT_TRUE(
            WaitFor([&] { return ServedConnections(*server) == kConnections; }, std::chrono::seconds(60)))
            << ServedConnections(*server) << " of " << kConnections << " connections taken up";
        EXPECT_GT(HighestDescriptor(), 1023) << "the soak must reach descriptors past an fd_set's 1024";

        std::atomic<long> done{0};
        std::vector<DriverResult> results(kDrivers);
        std::vector<std::thread> drivers;
        const long per_driver = (messages + kDrivers - 1) / kDrivers;
        for (int d = 0; d < kDrivers; ++d)
            drivers.emplace_back(Drive, std::ref(clients), d, per_driver, deadline, std::ref(done),
                                 std::ref(results[static_cast<size_t>(d)]));
        // The resident set once every connection has carried the mix a while.
        const long warm_messages = std::min<long>(per_driver * kDrivers / 10, 100000);
        WaitFor([&] { return done.load() >= warm_messages; }, std::chrono::minutes(10));
        const long warm_kib = ResidentKiB();
        for (std::thread& t : drivers) t.join();
        const long end_kib = ResidentKiB();

        long total = 0, failures = 0;
        for (const DriverResult& r : results) {
            total += r.messages;
            failures += r.failures;
            EXPECT_EQ(r.failures, 0) << r.first_failure;
        }
        std::printf(
            "soak: %ld messages over %d connections, %ld failed; resident %ld KiB after warm-up, %ld KiB "
            "at the end\n",
            total, kConnections, failures, warm_kib, end_kib);
        EXPECT_EQ(total, per_driver * kDrivers)
            << "the run ended at its deadline before every message was sent";
        if (minutes > 0) {
            EXPECT_LT(end_kib - warm_kib, kMostGrowthKiB) << "memory grows with the messages";
        }

        EXPECT_EQ(server->stop(), 0);
        EXPECT_TRUE(WaitFor([&] { return OpenDescriptorCount() <= baseline_descriptors + kConnections; }))
            << OpenDescriptorCount() << " descriptors open after stop, " << baseline_descriptors << " + "
            << kConnections << " clients before";
        clients.clear();
        server.reset();
        EXPECT_TRUE(handles.Unchanged());
    }
    setrlimit(RLIMIT_NOFILE, &original);
}

}  // namespace
}  // namespace r7test
