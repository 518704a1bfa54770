#include "zt_test/net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zt_test {

namespace {

// Closes the socket on each way out of the owning function, early returns and throws included; -1
// means there is nothing to close.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

std::string Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return std::string(s);
}

// Sets only the error when the HTTP/ prefix, the blank line or the space in the status line is
// missing; otherwise fills status, headers and body.
void ParseResponse(const std::string& raw, HttpResponse& response) {
    const auto end = raw.find("\r\n\r\n");
    if (raw.compare(0, 5, "HTTP/") != 0 || end == std::string::npos) {
        response.error = "not an HTTP answer: " + raw.substr(0, 200);
        return;
    }
    // The view stops before the blank line, so the last header has no line break behind it. That
    // is why npos below means "take the rest".
    std::string_view head(raw.data(), end);
    const auto firstLineEnd = head.find("\r\n");
    const std::string_view statusLine = head.substr(0, firstLineEnd);
    const auto space = statusLine.find(' ');
    if (space == std::string_view::npos) {
        response.error = "bad status line: " + std::string(statusLine);
        return;
    }
    // Takes the three characters after the first space: "HTTP/1.0 404 Not Found" gives 404. Text
    // that is not a number gives 0.
    response.status = std::atoi(std::string(statusLine.substr(space + 1, 3)).c_str());
    head.remove_prefix(firstLineEnd == std::string_view::npos ? head.size() : firstLineEnd + 2);
    while (!head.empty()) {
        const auto lineEnd = head.find("\r\n");
        const std::string_view line = head.substr(0, lineEnd);
        const auto colon = line.find(':');
        if (colon != std::string_view::npos)
            response.headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
        head.remove_prefix(lineEnd == std::string_view::npos ? head.size() : lineEnd + 2);
    }
    response.body = raw.substr(end + 4);
}

}  // namespace

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    // The sizes must match first: the views need not end in a null byte, so the length is what
    // keeps strncasecmp inside both.
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string HttpResponse::header(std::string_view name) const {
    // With repeated headers the first one wins. An absent header and one with an empty value both
    // give an empty string.
    for (const auto& [key, value] : headers)
        if (EqualsIgnoreCase(key, name)) return value;
    return {};
}

std::uint16_t FreeTcpPort() {
    // Binding to port 0 lets the kernel pick a port, which getsockname then reads back. The socket
    // closes on return and so releases the port for the caller.
    Fd s{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (s.fd < 0 || bind(s.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(s.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw Failure(std::string("no free TCP port on 127.0.0.1: ") + std::strerror(errno));
    return ntohs(address.sin_port);
}

HttpResponse HttpGet(std::uint16_t port, std::string_view target, Millis timeout, const Pump& pump,
                     const Headers& requestHeaders) {
    HttpResponse response;
    // One deadline covers connecting, sending and receiving together.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Fd s{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    sockaddr_in address = Loopback(port);
    // A non-blocking connect may still be under way here, which EINPROGRESS reports. A refusal
    // that arrives later surfaces as an error from send in the loop.
    if (connect(s.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
        response.error = std::string("connect: ") + std::strerror(errno);
        return response;
    }

    std::string request = "GET " + std::string(target) + " HTTP/1.0\r\nHost: 127.0.0.1:" +
                          std::to_string(port) + "\r\n";
    for (const auto& [name, value] : requestHeaders) request += name + ": " + value + "\r\n";
    request += "\r\n";
    std::size_t sent = 0;
    std::string raw;
    char buffer[16384];
    while (true) {
        if (std::chrono::steady_clock::now() >= deadline) {
            response.error = "no complete answer in time";
            return response;
        }
        // Waits for room until the whole request is out, then for data. The 5 ms limit keeps the
        // pump and the deadline check from waiting long on a silent peer.
        pollfd p{s.fd, static_cast<short>(sent < request.size() ? POLLOUT : POLLIN), 0};
        if (poll(&p, 1, 5) < 0 && errno != EINTR) {
            response.error = std::string("poll: ") + std::strerror(errno);
            return response;
        }
        // An interrupted poll lands here as well as a timeout, because revents starts at 0.
        if (p.revents == 0) {
            if (pump) pump();
            continue;
        }
        if (sent < request.size()) {
            const ssize_t n = send(s.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                response.error = std::string("send: ") + std::strerror(errno);
                return response;
            }
            if (n > 0) sent += static_cast<std::size_t>(n);
            continue;
        }
        const ssize_t n = recv(s.fd, buffer, sizeof buffer, 0);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            response.error = std::string("recv: ") + std::strerror(errno);
            return response;
        }
        raw.append(buffer, static_cast<std::size_t>(n));
    }
    ParseResponse(raw, response);
    return response;
}

}  // namespace zt_test
