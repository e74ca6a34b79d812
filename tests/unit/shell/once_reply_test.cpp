#include "shell/once_reply.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvane::shell {
namespace {

enum class Policy { Cancel, Allow, Download };

struct Log {
    std::vector<Policy> answers;
    OnceReply<Policy> reply()
    {
        return OnceReply<Policy>([this](Policy p) { answers.push_back(p); }, Policy::Cancel);
    }
};

TEST(OnceReply, AnswersExactlyOnceOnEveryPath)
{
    struct Case {
        const char* name;
        void (*use)(OnceReply<Policy>& reply);
        std::vector<Policy> answers;
    };
    const Case cases[] = {
        {"answered", [](OnceReply<Policy>& r) { r(Policy::Allow); }, {Policy::Allow}},
        {"answered twice",
         [](OnceReply<Policy>& r) {
             r(Policy::Download);
             r(Policy::Allow);
         },
         {Policy::Download}},
        {"never answered", [](OnceReply<Policy>&) {}, {Policy::Cancel}},
        {"answered, then dropped", [](OnceReply<Policy>& r) { r(Policy::Allow); }, {Policy::Allow}},
    };
    for (const Case& c : cases) {
        Log log;
        {
            auto reply = log.reply();
            c.use(reply);
        }
        EXPECT_EQ(log.answers, c.answers) << c.name;
    }
}

TEST(OnceReply, SecondAnswerIsReportedAsIgnored)
{
    Log log;
    auto reply = log.reply();
    EXPECT_FALSE(reply.answered());
    EXPECT_TRUE(reply(Policy::Allow));
    EXPECT_TRUE(reply.answered());
    EXPECT_FALSE(reply(Policy::Cancel));
    EXPECT_EQ(log.answers, std::vector<Policy>{Policy::Allow});
}

TEST(OnceReply, ExceptionUnwindingGivesTheCautiousAnswer)
{
    Log log;
    try {
        auto reply = log.reply();
        throw std::runtime_error("handler failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(log.answers, std::vector<Policy>{Policy::Cancel});
}

TEST(OnceReply, MovedReplyAnswersOnlyFromItsNewOwner)
{
    Log log;
    {
        auto first = log.reply();
        OnceReply<Policy> second(std::move(first));
        EXPECT_FALSE(first(Policy::Allow));  // NOLINT(bugprone-use-after-move): moved-from holds nothing
        EXPECT_TRUE(log.answers.empty());
        second(Policy::Download);
    }
    EXPECT_EQ(log.answers, std::vector<Policy>{Policy::Download});
}

TEST(OnceReply, AssignmentOverAnUnansweredReplyAnswersItFirst)
{
    Log old_log;
    Log new_log;
    {
        auto reply = old_log.reply();
        reply = new_log.reply();
        EXPECT_EQ(old_log.answers, std::vector<Policy>{Policy::Cancel});
        EXPECT_TRUE(new_log.answers.empty());
    }
    EXPECT_EQ(new_log.answers, std::vector<Policy>{Policy::Cancel});
}

TEST(OnceReply, ReentrantAnswerAndThrowingHandlerAnswerOnce)
{
    int calls = 0;
    std::optional<OnceReply<std::string>> reply;
    reply.emplace(
        [&](std::string) {
            ++calls;
            (*reply)("again");  // a handler that answers the same reply while it runs
            throw std::runtime_error("the toolkit's handler threw");
        },
        std::string("Command not allowed"));
    EXPECT_TRUE((*reply)("first"));
    reply.reset();
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace orvane::shell
