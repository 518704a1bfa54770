/*
 * Answers HTTP requests on loopback from a table of canned replies and records each request it
 * parses. One background thread runs the poll loop, which accepts connections, gathers request
 * heads and hands complete ones to Answer. Tests fill the table and read the record from their own
 * thread, so routes_ and requests_ are touched only under mutex_, while the connection list
 * belongs to the loop. A byte on the wake_ pipe ends the loop.
 */
#include "zt_test/http_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zt_test {

namespace {

const char* Reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// Takes the head without its closing blank line, so the last line has no CRLF; nextLine then hands
// out all that remains and leaves `rest` empty, which ends the header loop.
HttpRequest ParseRequest(const std::string& head) {
    HttpRequest request;
    std::string_view rest(head);
    auto nextLine = [&rest] {
        const auto end = rest.find("\r\n");
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 2);
        return line;
    };
    const std::string_view first = nextLine();
    // For "GET /a HTTP/1.0", a is 3 and b is 6, so the target is the 2 characters from index 4:
    // "/a". With no second space b is npos and substr runs to the end of the line.
    const auto a = first.find(' ');
    const auto b = first.find(' ', a == std::string_view::npos ? a : a + 1);
    request.method = std::string(first.substr(0, a));
    if (a != std::string_view::npos) request.target = std::string(first.substr(a + 1, b - a - 1));
    while (!rest.empty()) {
        const std::string_view line = nextLine();
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return request;
}

// send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
// connection into an error instead of a SIGPIPE that could end the test process.
void SendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the client went away: nothing more to tell it
        sent += static_cast<std::size_t>(n);
    }
}

}  // namespace

std::string HttpRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (EqualsIgnoreCase(key, name)) return value;
    return {};
}

// The port stays 0 in the zeroed address, so the kernel picks a free one and getsockname reads it
// back. The thread starts last because Loop uses listen_ and wake_ straight away.
HttpServer::HttpServer() {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listen_, 16) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        pipe2(wake_, O_CLOEXEC) != 0) {
        const std::string why = std::strerror(errno);
        if (listen_ >= 0) close(listen_);
        throw Failure("HttpServer cannot listen on 127.0.0.1: " + why);
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Loop(); });
}

HttpServer::~HttpServer() {
    // The byte wakes poll, which has no timeout. The join must come before the closes, since the
    // loop uses these descriptors until it returns.
    const char stop = 'x';
    (void)!write(wake_[1], &stop, 1);
    thread_.join();
    close(listen_);
    close(wake_[0]);
    close(wake_[1]);
}

void HttpServer::Serve(const std::string& path, std::string contentType, std::string body) {
    Serve(path, HttpReply{200, std::move(contentType), std::move(body), {}});
}

void HttpServer::Serve(const std::string& path, HttpReply reply) {
    std::lock_guard lock(mutex_);
    routes_[path] = Route{false, std::move(reply)};
}

void HttpServer::Stall(const std::string& path) {
    std::lock_guard lock(mutex_);
    routes_[path] = Route{true, {}};
}

std::string HttpServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<HttpRequest> HttpServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Returns false for a stalled path, which tells Loop to keep the connection open and silent; the
// request is recorded all the same.
bool HttpServer::Answer(int fd, const std::string& head) {
    HttpRequest request = ParseRequest(head);
    Route route{false, HttpReply{404, "text/html", "<html><body>Not Found</body></html>", {}}};
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        auto found = routes_.find(request.target);
        // An exact match, query included, wins; otherwise "/list?x=1" falls back to the route for
        // "/list". The route is copied so that the lock is free again before sending.
        if (found == routes_.end()) found = routes_.find(request.target.substr(0, request.target.find('?')));
        if (found != routes_.end()) route = found->second;
    }
    if (route.stall) return false;
    const HttpReply& reply = route.reply;
    std::string bytes = "HTTP/1.0 " + std::to_string(reply.status) + " " + Reason(reply.status) + "\r\n";
    if (!reply.contentType.empty()) bytes += "Content-Type: " + reply.contentType + "\r\n";
    bytes += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n";
    for (const auto& [name, value] : reply.headers) bytes += name + ": " + value + "\r\n";
    bytes += "\r\n";
    if (request.method != "HEAD") bytes += reply.body;
    SendAll(fd, bytes);
    return true;
}

void HttpServer::Loop() {
    struct Connection {
        int fd;
        std::string head;
        bool stalled = false;
    };
    std::vector<Connection> connections;
    while (true) {
        std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
        for (const auto& c : connections) fds.push_back({c.fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) break;
        if (fds[1].revents & POLLIN) {
            const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) connections.push_back({fd, {}});
        }
        // Only the connections polled this round: one accepted above has no entry in fds yet.
        for (std::size_t i = 0; i + 2 < fds.size(); ++i) {
            Connection& c = connections[i];
            // Hang-ups and errors count as events too; recv then gives 0 or less and the
            // connection is closed. A stalled one is still read, its bytes thrown away, so that
            // the client's leaving is noticed.
            if (!fds[i + 2].revents) continue;
            char buffer[4096];
            const ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
            bool done = n <= 0;
            if (!done && !c.stalled) {
                c.head.append(buffer, static_cast<std::size_t>(n));
                // A head may arrive in pieces, so the search covers everything gathered so far.
                // One past 65536 bytes with no blank line is dropped unanswered.
                const auto end = c.head.find("\r\n\r\n");
                if (end != std::string::npos) {
                    if (Answer(c.fd, c.head.substr(0, end)))
                        done = true;
                    else
                        c.stalled = true;
                } else if (c.head.size() > 65536) {
                    done = true;
                }
            }
            if (done) {
                close(c.fd);
                c.fd = -1;
            }
        }
        // Closed entries go only after the pass: erasing inside it would break the match between
        // connections[i] and fds[i + 2].
        std::erase_if(connections, [](const Connection& c) { return c.fd < 0; });
    }
    for (const auto& c : connections) close(c.fd);
}

}  // namespace zt_test
