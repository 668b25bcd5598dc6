/*
 * Serves a metrics page over HTTP from one background thread built around poll. Opening parses the
 * address, binds a non-blocking listener and starts the thread, which from then on is the only one
 * to touch the connections. Each connection goes from accept, through reading until the request
 * head is whole, to sending one reply, and is then closed; a deadline cuts it off at any stage.
 * The destructor wakes the thread through a pipe and joins it before closing the descriptors, so
 * whatever the render callback uses must live until then.
 */
#include "MetricsEndpoint.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "Commands.h"
#include "Options.h"

namespace r7tool {

namespace {

// A request line and the headers a scraper sends fit many times over.
constexpr size_t kMaxRequestBytes = 8192;
// For the whole request and its answer, from the accept on.
constexpr int kClientSeconds = 5;
// With the wake pipe and the listener, poll watches at most 66 descriptors.
constexpr size_t kMaxClients = 64;
constexpr int kShortagePauseMs = 100;

// Errors that can outlast the client being accepted: no descriptors left in the process or the
// system, or no memory for buffers.
bool isShortage(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

sockaddr_storage MetricsEndpoint::ParseAddress(const std::string& text) {
    // The last colon splits host from port, so "[::1]:9466" gives "[::1]" and "9466". A bare
    // "[::1]" splits into "[:" and "1]", and is refused because the port does not end in a digit.
    const size_t colon = text.rfind(':');
    std::string host = colon == std::string::npos ? "127.0.0.1" : text.substr(0, colon);
    const std::string port = colon == std::string::npos ? text : text.substr(colon + 1);
    if (host == "localhost") host = "127.0.0.1";
    const bool ipv6 = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    sockaddr_storage address;
    // The fields not set below, such as the IPv6 scope and flow label, must be zero when this goes
    // to bind.
    std::memset(&address, 0, sizeof address);
    auto* in = reinterpret_cast<sockaddr_in*>(&address);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(port.c_str(), &end, 10);
    const bool host_read =
        ipv6 ? inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &in6->sin6_addr) == 1
             : inet_pton(AF_INET, host.c_str(), &in->sin_addr) == 1;
    if (port.empty() || *end != '\0' || errno != 0 || number < 0 || number > 65535 || !host_read)
        throw UsageError("bad --metrics address '" + text +
                         "': pass ADDRESS:PORT with an IPv4 address, e.g. 127.0.0.1:9466, an IPv6 address in "
                         "brackets, e.g. [::1]:9466, or a port alone");
    address.ss_family = ipv6 ? AF_INET6 : AF_INET;
    // The port sits at the same offset in both records.
    in->sin_port = htons(static_cast<uint16_t>(number));
    return address;
}

namespace {

// Content-Length counts the body even when with_body is false, so a HEAD reply states the length a
// GET would have. Each line in headers must bring its own line end.
std::string response(const std::string& status, const std::string& headers, const std::string& body,
                     bool with_body) {
    return "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + (with_body ? body : std::string());
}

// Bare newlines are accepted as well as CRLF. The whole head is searched, since the blank line may
// arrive split over two reads.
bool headEnded(const std::string& head) {
    return head.find("\r\n\r\n") != std::string::npos || head.find("\n\n") != std::string::npos;
}

}  // namespace

std::unique_ptr<MetricsEndpoint> MetricsEndpoint::Open(const std::string& address,
                                                       std::function<std::string()> render) {
    sockaddr_storage bound = ParseAddress(address);
    // Non-blocking matters for acceptAll, which accepts until the queue is empty and would
    // otherwise hang there.
    const int listener = socket(bound.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int reuse = 1;
    if (listener >= 0) setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    const socklen_t record_length = bound.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    socklen_t length = sizeof bound;
    // getsockname writes the address back into bound, so that Url shows the real port when 0 was
    // asked for.
    if (listener < 0 || bind(listener, reinterpret_cast<const sockaddr*>(&bound), record_length) != 0 ||
        listen(listener, 256) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        // Read before close, which may change errno.
        const std::string reason = std::strerror(errno);
        if (listener >= 0) close(listener);
        throw CommandFailure("cannot serve metrics on " + address + ": " + reason);
    }
    return std::unique_ptr<MetricsEndpoint>(new MetricsEndpoint(listener, bound, std::move(render)));
}

MetricsEndpoint::MetricsEndpoint(int listener, const sockaddr_storage& bound,
                                 std::function<std::string()> render)
    : listener_(listener), wake_{-1, -1}, bound_(bound), render_(std::move(render)) {
    if (pipe2(wake_, O_CLOEXEC) != 0) {
        const std::string reason = std::strerror(errno);
        close(listener_);
        throw CommandFailure("cannot serve metrics: " + reason);
    }
    // Started last, when the pipe and the other members that run() uses are ready.
    thread_ = std::thread([this] { run(); });
}

MetricsEndpoint::~MetricsEndpoint() {
    const char stop = 's';
    // The byte is never read, so the pipe stays readable and also cuts short the pause in
    // acceptAll. If the write fails, shutting down the listener is the other way to wake poll.
    if (write(wake_[1], &stop, 1) != 1) shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(wake_[0]);
    close(wake_[1]);
    close(listener_);
}

std::string MetricsEndpoint::Url() const {
    char host[INET6_ADDRSTRLEN] = {};
    const bool ipv6 = bound_.ss_family == AF_INET6;
    const auto& in = reinterpret_cast<const sockaddr_in&>(bound_);
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(bound_);
    if (ipv6)
        inet_ntop(AF_INET6, &in6.sin6_addr, host, sizeof host);
    else
        inet_ntop(AF_INET, &in.sin_addr, host, sizeof host);
    const std::string shown = ipv6 ? "[" + std::string(host) + "]" : std::string(host);
    return "http://" + shown + ":" + std::to_string(ntohs(in.sin_port)) + "/metrics";
}

// Reading while answering is false, sending once it is true; run() picks the poll event by that
// flag. The socket is closed by run(), not by a destructor, so that clients can be moved about in
// the vector.
struct MetricsEndpoint::Client {
    int socket;
    std::chrono::steady_clock::time_point deadline;
    std::string head;
    std::string reply;  // what is left to send, once the head is whole
    bool answering = false;
};

void MetricsEndpoint::run() {
    std::vector<Client> clients;
    std::vector<pollfd> watched;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        // Late clients go first: a deadline bounds the whole request.
        for (size_t i = 0; i < clients.size();)
            if (now >= clients[i].deadline) {
                close(clients[i].socket);
                // The last client takes this place, and i stays put so that its deadline is
                // checked too.
                clients[i] = std::move(clients.back());
                clients.pop_back();
            } else {
                ++i;
            }
        // Rebuilt on each pass: entry 0 is the wake pipe, 1 the listener, and i + 2 belongs to
        // clients[i].
        watched.assign({{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}});
        // Full: the listener is left out, and new clients wait in its queue.
        if (clients.size() >= kMaxClients) watched[1].fd = -1;
        auto soonest = now + std::chrono::hours(1);
        for (const Client& client : clients) {
            watched.push_back({client.socket, static_cast<short>(client.answering ? POLLOUT : POLLIN), 0});
            soonest = std::min(soonest, client.deadline);
        }
        // The cast rounds down, so 0.4 ms left would become 0 and poll would spin until the
        // deadline; adding 1 makes it wake just after.
        const auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(soonest - now).count() + 1;
        if (poll(watched.data(), static_cast<nfds_t>(watched.size()), static_cast<int>(wait_ms)) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (watched[0].revents != 0) break;
        if ((watched[1].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) break;
        // Back to front, so that removing one leaves the others' places.
        for (size_t i = clients.size(); i-- > 0;) {
            const short events = watched[i + 2].revents;
            if (events == 0 || serve(clients[i], events)) continue;
            close(clients[i].socket);
            // The client moved here had a higher index and was already served in this pass.
            // Dropping 1 of 0 to 3 moves 3 into its place, and 0 still matches watched[2].
            clients[i] = std::move(clients.back());
            clients.pop_back();
        }
        // Comes after the serving loop because new clients have no entry in watched until the next
        // pass.
        if (watched[1].revents != 0) acceptAll(clients);
    }
    for (const Client& client : clients) close(client.socket);
}

void MetricsEndpoint::acceptAll(std::vector<Client>& clients) {
    while (clients.size() < kMaxClients) {
        const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection >= 0) {
            clients.push_back({connection,
                               std::chrono::steady_clock::now() + std::chrono::seconds(kClientSeconds),
                               {},
                               {}});
            continue;
        }
        // Out of descriptors or memory the client stays queued and the
        // listener readable: without a pause this loop would spin. A
        // client that gave up before the accept needs none.
        if (isShortage(errno)) {
            pollfd wake = {wake_[0], POLLIN, 0};
            // Waits on the wake pipe rather than sleeping, so that the destructor is not held up.
            poll(&wake, 1, kShortagePauseMs);
        }
        return;
    }
}

// Reads at most one chunk per call; poll reports what is left on the next pass, so one busy sender
// cannot hold the thread.
bool MetricsEndpoint::serve(Client& client, short events) {
    if (!client.answering) {
        char chunk[1024];
        const ssize_t n = recv(client.socket, chunk, sizeof chunk, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        // The peer closed before its head was whole, or the read failed.
        if (n <= 0) return false;
        client.head.append(chunk, static_cast<size_t>(n));
        if (client.head.size() > kMaxRequestBytes) {
            // An empty head has no request line, so answer() gives 400 for a request over the
            // limit.
            client.head.clear();
        } else if (!headEnded(client.head)) {
            return true;
        }
        client.reply = answer(client.head);
        client.answering = true;
    }
    if ((events & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (events & POLLOUT) == 0) return false;
    // Also tried right after the head is read, without waiting for POLLOUT: a full socket gives
    // EAGAIN and the client stays. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE, which
    // would end the process.
    const ssize_t n = send(client.socket, client.reply.data(), client.reply.size(), MSG_NOSIGNAL);
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    // A send may take only part of the reply; the rest goes out on later passes, and false once
    // nothing is left makes run() close the socket.
    client.reply.erase(0, static_cast<size_t>(n));
    return !client.reply.empty();
}

// Looks at the request line alone. "GET /metrics?x=1 HTTP/1.1" has its spaces at 3 and 16, which
// gives the path "/metrics?x=1", cut at the question mark to "/metrics".
std::string MetricsEndpoint::answer(const std::string& head) {
    const size_t first_space = head.find(' ');
    const size_t second_space =
        first_space == std::string::npos ? first_space : head.find(' ', first_space + 1);
    if (second_space == std::string::npos || head.compare(second_space + 1, 5, "HTTP/") != 0)
        return response("400 Bad Request", "Content-Type: text/plain\r\n", "bad request\n", true);
    const std::string method = head.substr(0, first_space);
    std::string path = head.substr(first_space + 1, second_space - first_space - 1);
    path = path.substr(0, path.find('?'));
    const bool head_only = method == "HEAD";
    if (method != "GET" && !head_only)
        return response("405 Method Not Allowed", "Allow: GET, HEAD\r\nContent-Type: text/plain\r\n",
                        "only GET and HEAD\n", true);
    if (path != "/metrics")
        return response("404 Not Found", "Content-Type: text/plain\r\n", "see /metrics\n", !head_only);
    // render_ runs here on the endpoint's thread, for HEAD too, since its length is needed.
    return response("200 OK", "Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n", render_(),
                    !head_only);
}

}  // namespace r7tool
