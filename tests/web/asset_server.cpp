// A plain HTTP server on 127.0.0.1 that answers from the embedded start-page table through the same
// resolver the window shell uses, so that browser tests see the real bytes and the real policy header.
//
// It listens on a free port, prints "PORT <n>" on its own line to standard output, and runs until its
// standard input closes (the test harness ending), so that it never outlives the tests. GET and HEAD only;
// one thread per connection; every answer closes its connection.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "assets/assets.hpp"
#include "base/posix_io.hpp"
#include "base/unique_fd.hpp"
#include "config/configuration.hpp"

namespace {

using orvane::UniqueFd;

// A client that has gone is not the server's problem: what is left of the answer is dropped.
void send_all(int fd, std::string_view data) { (void)orvane::send_all(fd, data); }

void answer(UniqueFd conn, const std::string& csp)
{
    timeval timeout{5, 0};
    ::setsockopt(conn.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
        ssize_t n = ::recv(conn.get(), buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // idle preconnect, timeout or reset
        request.append(buf, static_cast<std::size_t>(n));
    }
    std::string_view line(request);
    line = line.substr(0, line.find("\r\n"));
    auto sp1 = line.find(' ');
    auto sp2 = line.find(' ', sp1 == std::string_view::npos ? 0 : sp1 + 1);
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) {
        send_all(conn.get(), "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    std::string_view method = line.substr(0, sp1);
    std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    if (method != "GET" && method != "HEAD") {
        send_all(conn.get(), "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }

    auto asset = orvane::assets::resolve_asset(target, csp);
    std::string head;
    if (!asset) {
        head = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
        send_all(conn.get(), head);
        return;
    }
    head = "HTTP/1.1 200 OK\r\nContent-Type: " + asset->content_type +
           "\r\nContent-Length: " + std::to_string(asset->body.size()) + "\r\nCache-Control: no-store\r\n";
    for (const auto& [name, value] : asset->headers) head += name + ": " + value + "\r\n";
    head += "Connection: close\r\n\r\n";
    send_all(conn.get(), head);
    if (method == "GET") send_all(conn.get(), asset->body);
}

}  // namespace

int main()
{
    auto config = orvane::config::compiled_configuration();
    if (!config) {
        std::fprintf(stderr, "asset server: %s\n", config.error().message.c_str());
        return 1;
    }
    const std::string csp = config->content_security_policy();

    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (!listener || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener.get(), 64) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::perror("asset server: listen");
        return 1;
    }
    std::printf("PORT %u\n", static_cast<unsigned>(ntohs(addr.sin_port)));
    std::fflush(stdout);

    pollfd fds[2] = {{listener.get(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            char c;
            if (::read(STDIN_FILENO, &c, 1) <= 0) return 0;
        }
        if (fds[0].revents & POLLIN) {
            UniqueFd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (conn) std::thread(answer, std::move(conn), csp).detach();
        }
    }
}
