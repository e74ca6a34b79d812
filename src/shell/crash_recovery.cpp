#include "shell/crash_recovery.hpp"

namespace orvane::shell {

CrashResponse CrashRecovery::on_crash(Clock::time_point now)
{
    bool soon_after = m_run > 0 && now - m_last < m_soon;
    m_run = soon_after ? m_run + 1 : 1;
    m_last = now;
    switch (m_run) {
    case 1: return CrashResponse::Reload;
    case 2: return CrashResponse::ShowStartPage;
    default: return CrashResponse::GiveUp;
    }
}

}  // namespace orvane::shell
