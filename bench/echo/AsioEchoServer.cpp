// The second reference for the server benchmarks: an echo server on
// Boost.Asio, written the way its own examples write one.
//
// One io_context per thread, each with its own SO_REUSEPORT acceptor (the
// kernel spreads connections, as for the epoll reference), TCP_NODELAY on
// every connection, asynchronous reads into a per-connection buffer and one
// asynchronous write of every whole frame the buffer holds; datagrams are
// echoed by one thread to their senders. Frames are the library's wire
// format and are answered only when whole.
//
//   asio_echo_server --protocol tcp|udp [--port N] [--threads N]
// Prints "listening on port N" and runs until SIGINT or SIGTERM.
#include <boost/asio.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

using boost::asio::ip::tcp;
using boost::asio::ip::udp;

constexpr uint32_t kFrameLimit = 104857600;
constexpr size_t kReadChunk = 65536;

class Session : public std::enable_shared_from_this<Session> {
public:
    explicit Session(tcp::socket socket) : socket_(std::move(socket)) {}

    void Start() {
        boost::system::error_code ignored;
        socket_.set_option(tcp::no_delay(true), ignored);
        readMore();
    }

private:
    void readMore() {
        const size_t held = in_.size();
        in_.resize(held + kReadChunk);
        auto self = shared_from_this();
        socket_.async_read_some(boost::asio::buffer(in_.data() + held, kReadChunk),
                                [this, self, held](const boost::system::error_code& error, size_t got) {
                                    if (error) return;
                                    in_.resize(held + got);
                                    answerWholeFrames();
                                });
    }

    // Moves every whole frame to the reply and sends it; reads on once the
    // reply is out, so one connection has one operation in flight.
    void answerWholeFrames() {
        size_t used = 0;
        while (in_.size() - used >= 4) {
            uint32_t length = 0;
            std::memcpy(&length, in_.data() + used, 4);
            if (length < 4 || length > kFrameLimit) return;
            if (in_.size() - used < length) break;
            used += length;
        }
        if (used == 0) return readMore();
        out_.assign(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(used));
        in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(used));
        auto self = shared_from_this();
        boost::asio::async_write(socket_, boost::asio::buffer(out_),
                                 [this, self](const boost::system::error_code& error, size_t) {
                                     if (!error) readMore();
                                 });
    }

    tcp::socket socket_;
    std::vector<char> in_;
    std::vector<char> out_;
};

class StreamLoop {
public:
    StreamLoop(boost::asio::io_context& context, uint16_t port) : acceptor_(context) {
        const tcp::endpoint endpoint(boost::asio::ip::address_v4::loopback(), port);
        acceptor_.open(endpoint.protocol());
        acceptor_.set_option(tcp::acceptor::reuse_address(true));
        acceptor_.set_option(boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>(true));
        acceptor_.bind(endpoint);
        acceptor_.listen();
        acceptNext();
    }
    uint16_t Port() const { return acceptor_.local_endpoint().port(); }

private:
    void acceptNext() {
        acceptor_.async_accept([this](const boost::system::error_code& error, tcp::socket socket) {
            if (!error) std::make_shared<Session>(std::move(socket))->Start();
            acceptNext();
        });
    }

    tcp::acceptor acceptor_;
};

class DatagramLoop {
public:
    DatagramLoop(boost::asio::io_context& context, uint16_t port)
        : socket_(context, udp::endpoint(boost::asio::ip::address_v4::loopback(), port)) {
        receiveNext();
    }
    uint16_t Port() const { return socket_.local_endpoint().port(); }

private:
    void receiveNext() {
        socket_.async_receive_from(boost::asio::buffer(buffer_), sender_,
                                   [this](const boost::system::error_code& error, size_t got) {
                                       if (!error) {
                                           boost::system::error_code ignored;
                                           socket_.send_to(boost::asio::buffer(buffer_, got), sender_, 0,
                                                           ignored);
                                       }
                                       receiveNext();
                                   });
    }

    udp::socket socket_;
    udp::endpoint sender_;
    char buffer_[65536];
};

int Argument(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
    return fallback;
}

bool DatagramRequested(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--protocol") == 0) return std::strcmp(argv[i + 1], "udp") == 0;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const bool datagram = DatagramRequested(argc, argv);
    const int requested_port = Argument(argc, argv, "--port", 0);
    const int threads = datagram ? 1 : Argument(argc, argv, "--threads", 4);
    if (threads < 1 || threads > 256 || requested_port < 0 || requested_port > 65535) {
        std::fprintf(stderr, "asio_echo_server: --threads from 1 to 256, --port from 0 to 65535\n");
        return 2;
    }
    uint16_t port = static_cast<uint16_t>(requested_port);
    std::vector<std::unique_ptr<boost::asio::io_context>> contexts;
    std::vector<std::unique_ptr<StreamLoop>> stream_loops;
    std::unique_ptr<DatagramLoop> datagram_loop;
    try {
        for (int t = 0; t < threads; ++t) {
            contexts.push_back(std::make_unique<boost::asio::io_context>(1));
            if (datagram) {
                datagram_loop = std::make_unique<DatagramLoop>(*contexts.back(), port);
                port = datagram_loop->Port();
            } else {
                stream_loops.push_back(std::make_unique<StreamLoop>(*contexts.back(), port));
                // The first acceptor's port is every other one's.
                port = stream_loops.back()->Port();
            }
        }
    } catch (const boost::system::system_error& error) {
        std::fprintf(stderr, "asio_echo_server: cannot listen on port %d: %s\n", requested_port,
                     error.what());
        return 1;
    }
    boost::asio::signal_set signals(*contexts.front(), SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code&, int) {
        for (auto& context : contexts) context->stop();
    });
    std::printf("asio_echo_server: listening on port %d with %d threads\n", static_cast<int>(port), threads);
    std::fflush(stdout);

    std::vector<std::thread> loops;
    for (auto& context : contexts) loops.emplace_back([&context] { context->run(); });
    for (std::thread& t : loops) t.join();
    return 0;
}
