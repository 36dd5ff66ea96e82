// DomainErrorDto's JSON forms: the text keeps declaration order, the value
// sorts its keys, and an absent field is left out of both.
#include "models/domain_error_dto.h"

#include <gtest/gtest.h>

namespace quenmarrow {
namespace {

TEST(DomainErrorDto, UpdateUnavailableWritesByteExactly) {
    // The text passed in selects the code but does not appear in the output, which has a message
    // of its own. No field is set, and code, message and recoverable are already in alphabetical
    // order, so both forms give the same bytes.
    const DomainErrorDto error = command_error(std::string_view("updater is not configured"));
    EXPECT_EQ(models::domain_error_text(error),
              R"({"code":"UPDATE_UNAVAILABLE","message":"Updates are unavailable in this build. Install an official )"
              R"(signed release to receive updates.","recoverable":false})");
    EXPECT_EQ(json::write_compact(models::domain_error_value(error)).value(),
              R"({"code":"UPDATE_UNAVAILABLE","message":"Updates are unavailable in this build. Install an official )"
              R"(signed release to receive updates.","recoverable":false})");
}

TEST(DomainErrorDto, ValueFormSortsKeysWithField) {
    // This error text yields a field, the key whose place differs between the two forms: after
    // message in the text, before it in the value.
    const DomainErrorDto error = command_error(std::string_view("Placement conflict"));
    const std::string text = models::domain_error_text(error);
    const std::string value = json::write_compact(models::domain_error_value(error)).value();
    // Cutting around the message key checks the order without repeating the message itself.
    EXPECT_EQ(text.substr(0, text.find("\"message\"")), R"({"code":"CONFLICT",)");
    EXPECT_EQ(text.substr(text.find("\"field\"")), R"("field":"destination","recoverable":true})");
    EXPECT_EQ(value.substr(0, value.find("\"message\"")), R"({"code":"CONFLICT","field":"destination",)");
    EXPECT_EQ(value.substr(value.rfind(",\"recoverable\"")), R"(,"recoverable":true})");
    // Reading the value back must restore an equal record, whatever its key order.
    auto back = json::read_value<DomainErrorDto>(models::domain_error_value(error));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, error);
}

}  // namespace
}  // namespace quenmarrow
