// The sign-in's redirect page: a small HTML file that sends the browser on to
// the authorization address, so the address (its state, challenge and port)
// is never in a process's arguments, which every local user can read. The
// file is 0600 in a fresh 0700 folder under $XDG_RUNTIME_DIR (else the user's
// cache folder); dropping the page removes both.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/browser_opener.h"
#include "platform/sys/unique_fd.h"

namespace quenmarrow::cloud {

inline constexpr std::string_view kRedirectFolderPrefix = "quenmarrow-sign-in-";
inline constexpr std::string_view kRedirectFileName = "sign-in.html";

// A meta refresh to `address` and a link to it, both HTML-escaped; no script.
std::string redirect_page_html(std::string_view address);

// $XDG_RUNTIME_DIR when it is an absolute path to a folder, else
// $XDG_CACHE_HOME when absolute, else $HOME/.cache; none without any.
std::optional<std::string> redirect_page_base();

class RedirectPage final : public BrowserPage {
public:
    // Rejected when the folder or the file cannot be made.
    static AuthResult<std::unique_ptr<RedirectPage>> write(std::string_view address);
    ~RedirectPage() override;
    RedirectPage(const RedirectPage&) = delete;
    RedirectPage& operator=(const RedirectPage&) = delete;

    const std::string& path() const { return path_; }
    // "file://" and the path, percent-encoded.
    const std::string& file_uri() const { return uri_; }

private:
    RedirectPage() = default;
    platform::sys::UniqueFd base_, folder_;
    std::string folder_name_, path_, uri_;
};

}  // namespace quenmarrow::cloud
