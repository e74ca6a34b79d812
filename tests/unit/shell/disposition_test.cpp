#include "shell/disposition.hpp"

#include <gtest/gtest.h>

namespace orvane::shell {
namespace {

TEST(Disposition, AttachmentIsRecognised)
{
    struct Case {
        std::string_view header;
        bool attachment;
    };
    for (const Case& c :
         {Case{"attachment", true}, Case{"Attachment; filename=a.pdf", true}, Case{"  ATTACHMENT ;filename=a", true},
          Case{"\tattachment\t", true}, Case{"inline", false}, Case{"inline; filename=attachment", false},
          Case{"attachments", false}, Case{"attach", false}, Case{"", false}})
        EXPECT_EQ(is_attachment_disposition(c.header), c.attachment) << c.header;
}

}  // namespace
}  // namespace orvane::shell
