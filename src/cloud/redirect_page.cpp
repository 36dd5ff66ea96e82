// Made through descriptors: the folder is created fresh (O_EXCL-like: mkdir
// fails on an existing name) and opened without following links, the file is
// created exclusively inside it, and both modes are set explicitly so a
// permissive umask cannot widen them.
#include "cloud/redirect_page.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>

#include "common/uuid.h"
#include "platform/sys/sys.h"

namespace quenmarrow::cloud {

namespace {

namespace sys = platform::sys;

// Builds the page text and its file address, and puts the page on disk in a randomly named folder.
// write() picks the base folder, then creates and opens each level relative to the descriptor of
// the level above. It fills in the page object as it goes, so an early return destroys a
// half-built page and the destructor removes what exists by then. A caller must keep the page
// alive until the browser has read the file.
std::string html_escaped(std::string_view text) {
    std::string out;
    // Each input character is handled once, so the ampersand of an inserted entity is not escaped
    // again. Quotes are covered because the address is placed inside double-quoted attributes.
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string percent_encoded_path(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Iterating as unsigned char keeps c >> 4 within 0 to 15; a negative char would index outside
    // kHex. A space (0x20) becomes %20, and the two UTF-8 bytes C3 A9 become %C3%A9.
    for (unsigned char c : path) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                     c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::optional<std::string> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    // An empty value fails here too, since its first character is the terminator.
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return std::string(value);
}

bool is_folder(const std::string& path) {
    auto info = sys::fstatat(AT_FDCWD, path, 0);
    return info && S_ISDIR(info->st_mode);
}

}  // namespace

std::string redirect_page_html(std::string_view address) {
    const std::string escaped = html_escaped(address);
    return "<!doctype html><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"0; url=" + escaped +
           "\"><title>Quenmarrow</title><p><a href=\"" + escaped + "\">Continue to sign in</a></p>\n";
}

std::optional<std::string> redirect_page_base() {
    // Only this candidate must already exist; the cache folders are returned unchecked because
    // write() tries to create them.
    if (auto runtime = absolute_env("XDG_RUNTIME_DIR"); runtime && is_folder(*runtime)) return runtime;
    if (auto cache = absolute_env("XDG_CACHE_HOME")) return cache;
    // The slash test avoids a doubled separator: "/" gives "/.cache" and "/home/u" gives
    // "/home/u/.cache".
    if (auto home = absolute_env("HOME")) return *home + (home->ends_with('/') ? ".cache" : "/.cache");
    return std::nullopt;
}

AuthResult<std::unique_ptr<RedirectPage>> RedirectPage::write(std::string_view address) {
    auto rejected = [] { return auth_fail(CloudAuthError::Rejected); };
    auto base_path = redirect_page_base();
    if (!base_path) return rejected();
    // The cache folder may not exist yet on a fresh account.
    (void)sys::mkdirat(AT_FDCWD, *base_path, 0700);
    // This open decides whether the base is usable, since the result of the mkdir is dropped and
    // an existing folder makes it fail. Only the last path component is created, so a missing
    // parent ends here.
    auto base = sys::openat(AT_FDCWD, *base_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!base) return rejected();

    std::unique_ptr<RedirectPage> page(new RedirectPage());
    std::string name = std::string(kRedirectFolderPrefix) + common::new_uuid_v4();
    // Returning before folder_name_ is set matters: if the name already exists, the destructor
    // must not remove a folder this call did not make.
    if (!sys::mkdirat(base->get(), name, 0700)) return rejected();
    page->base_ = std::move(*base);
    page->folder_name_ = name;  // from here on the destructor removes the folder
    auto folder = sys::openat(page->base_.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (!folder) return rejected();
    page->folder_ = std::move(*folder);
    if (!sys::fchmod(page->folder_.get(), 0700)) return rejected();

    auto file = sys::openat(page->folder_.get(), kRedirectFileName,
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (!file) return rejected();
    page->path_ = *base_path + "/" + name + "/" + std::string(kRedirectFileName);
    // A write that fails partway also returns here, and dropping the page deletes the incomplete
    // file.
    if (!sys::fchmod(file->get(), 0600) || !sys::write_all(file->get(), redirect_page_html(address)))
        return rejected();
    page->uri_ = "file://" + percent_encoded_path(page->path_);
    return page;
}

RedirectPage::~RedirectPage() {
    if (folder_name_.empty()) return;
    // The file goes first because a folder that is not empty cannot be removed. When opening the
    // folder failed, folder_ is unset and only the folder is removed.
    if (folder_) (void)sys::unlinkat(folder_.get(), kRedirectFileName, 0);
    (void)sys::unlinkat(base_.get(), folder_name_, AT_REMOVEDIR);
}

}  // namespace quenmarrow::cloud
