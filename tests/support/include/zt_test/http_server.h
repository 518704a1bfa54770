// A small static web server on 127.0.0.1, run by a thread of the test process: playlists,
// pages that are not audio, and connections that never get an answer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zt_test/net.h"

namespace zt_test {

struct HttpReply {
    int status = 200;
    std::string contentType;
    std::string body;
    Headers headers;  // more header lines, e.g. {"Location", "..."} with status 302
};

struct HttpRequest {
    std::string method;
    std::string target;  // as sent, query included
    Headers headers;
    std::string header(std::string_view name) const;
};

// Answers HTTP/1.0 with Content-Length and closes; 404 for a path it does not know. A path is
// matched on the whole target first, then without its query.
class HttpServer {
public:
    HttpServer();  // listens at once, on a port the kernel picks
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    void Serve(const std::string& path, std::string contentType, std::string body);
    void Serve(const std::string& path, HttpReply reply);
    // Requests for `path` are read and never answered; the connection stays open until the
    // client closes it or the server is destroyed.
    void Stall(const std::string& path);

    std::uint16_t port() const { return port_; }
    std::string url(std::string_view path) const;  // http://127.0.0.1:<port><path>
    std::vector<HttpRequest> Requests() const;      // every request so far, in order

private:
    struct Route {
        bool stall = false;
        HttpReply reply;
    };
    void Loop();
    bool Answer(int fd, const std::string& head);  // false: stalled, keep it open

    int listen_ = -1;
    int wake_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::vector<HttpRequest> requests_;
    std::thread thread_;
};

}  // namespace zt_test
