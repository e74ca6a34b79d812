#pragma once
// A GoogleTest fixture base for suites that talk to one stand-in HTTPS server: a temporary folder, the test
// CA with its server certificate, and the server, made once per suite and cleared of logged requests
// before each test.

#include <gtest/gtest.h>

#include "standin_process.hpp"

namespace orvane::test {

class StandinSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir("orvane-standin");
        auto certs = make_test_certificates(s_dir->path() / "certs");
        ASSERT_TRUE(certs) << certs.error().message;
        s_certs = *certs;
        auto server = StandinServer::start({.tls = s_certs, .work_dir = s_dir->path()});
        ASSERT_TRUE(server) << server.error().message;
        s_server = new StandinServer(std::move(*server));
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        delete s_dir;
        s_server = nullptr;
        s_dir = nullptr;
    }
    void SetUp() override
    {
        ASSERT_NE(s_server, nullptr);
        s_server->clear_requests();
    }

    static inline TempDir* s_dir = nullptr;
    static inline StandinServer* s_server = nullptr;
    static inline TestCertificates s_certs;
};

}  // namespace orvane::test
