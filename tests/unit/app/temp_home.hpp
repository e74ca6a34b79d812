#pragma once
// An environment variable set (or unset) for one test, its previous value restored afterwards; with
// test::TempDir it gives a test a home of its own.

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "temp_dir.hpp"

namespace orvane::app::testing {

class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value)
        : m_name(name)
    {
        if (const char* old = ::getenv(name)) m_old = old;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

}  // namespace orvane::app::testing
