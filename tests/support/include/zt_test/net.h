// Loopback networking: free ports and a small HTTP client.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zt_test/wait.h"

namespace zt_test {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A TCP port on 127.0.0.1 that was free a moment ago (the kernel's pick for port 0).
std::uint16_t FreeTcpPort();

struct HttpResponse {
    int status = 0;     // 0: no HTTP answer; `error` says why
    std::string error;  // connection refused, timed out, not HTTP...
    Headers headers;
    std::string body;

    bool ok() const { return status == 200; }
    // The value of the first header named `name` (case-insensitive), empty if none.
    std::string header(std::string_view name) const;
};

// GET http://127.0.0.1:<port><target> as HTTP/1.0 and reads the answer to the end; for
// answers that end (status pages, playlists), not for streams.
HttpResponse HttpGet(std::uint16_t port, std::string_view target, Millis timeout = 5s,
                     const Pump& pump = {}, const Headers& requestHeaders = {});

bool EqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace zt_test
