// OnceCell: a value built on first use, exactly once however many callers
// arrive together (the others wait for the first), then fixed. A build that
// fails, or throws, leaves its text in the cell for good: it is not retried.
#pragma once

#include <exception>
#include <expected>
#include <mutex>
#include <optional>
#include <string>

namespace quenmarrow::cloud::sync_bridge {

template <class T>
class OnceCell {
public:
    template <class Build>
    const std::expected<T, std::string>& get(Build&& build) {
        std::call_once(once_, [&] {
            try {
                value_.emplace(build());
            } catch (const std::exception& error) {
                value_.emplace(std::unexpected(std::string(error.what())));
            } catch (...) {
                value_.emplace(std::unexpected(std::string("the client could not be built")));
            }
        });
        return *value_;
    }

private:
    std::once_flag once_;
    std::optional<std::expected<T, std::string>> value_;
};

}  // namespace quenmarrow::cloud::sync_bridge
