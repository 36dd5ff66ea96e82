// CoreError: the core's one general error, an English sentence naming the path
// or object concerned. Results carry it as Result<T> = std::expected<T, CoreError>.
// An error made from an operating-system error may also keep its errno.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quenmarrow {

class CoreError {
public:
    explicit CoreError(std::string message) : message_(std::move(message)) {}

    // "{English description} (os error {n})"; never the localized strerror.
    static CoreError from_os(int error_number);
    // "{prefix}{English description} (os error {n})", keeping the errno.
    static CoreError from_os(int error_number, std::string_view prefix);
    // SQLite's own failure with the text "not an error" becomes "SQLite error {code}".
    static CoreError from_sqlite(int extended_code, std::string_view text);

    const std::string& message() const noexcept { return message_; }
    std::optional<int> os_error() const noexcept { return os_error_; }
    // CoreError("...") with the message as an escaped string literal.
    std::string debug() const;

    bool operator==(const CoreError& other) const noexcept { return message_ == other.message_; }

private:
    std::string message_;
    std::optional<int> os_error_;
};

// The English description of an errno ("Unknown error {n}" when glibc has none).
std::string os_error_description(int error_number);

template <class T>
using Result = std::expected<T, CoreError>;

inline std::unexpected<CoreError> fail(std::string message) {
    return std::unexpected(CoreError(std::move(message)));
}
inline std::unexpected<CoreError> fail(CoreError error) { return std::unexpected(std::move(error)); }

}  // namespace quenmarrow

// Propagates the error of a Result, yielding its value otherwise:
//   auto fd = QM_TRY(open_dir(path));   QM_TRY(fsync_fd(fd));
#define QM_TRY(expr)                                                     \
    ({                                                                   \
        auto&& qm_try_result_ = (expr);                                  \
        if (!qm_try_result_) [[unlikely]]                                \
            return ::std::unexpected(std::move(qm_try_result_).error()); \
        std::move(qm_try_result_).value();                               \
    })
