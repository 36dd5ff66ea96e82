// The finder mirrors the accessible name computation where the page needs it:
// aria-labelledby, aria-label, labels, then the content for roles named by it;
// aria-hidden and inert subtrees and unrendered elements do not count.
#include "page_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <thread>

#include "shell/window/test_pointer.h"

namespace quenmarrow::system_test {

namespace pointer = shell::window::pointer;

namespace {

// Put in front of each script that run sends, so the scripts can call these helpers. An explicit
// role wins over the one implied by the tag, and qmFind answers the first shown match in document
// order. An empty name matches any element of the role, and prefix makes "Install" match "Install
// 3 items". When within_role is set but no such container is shown, the answer is null and not a
// match from elsewhere on the page.
constexpr const char* kFinder = R"js(
const qmHidden = (el) => {
  for (let n = el; n && n.nodeType === 1; n = n.parentElement)
    if (n.getAttribute('aria-hidden') === 'true' || n.hasAttribute('inert')) return true;
  return false;
};
const qmText = (node) => {
  if (node.nodeType === 3) return node.textContent;
  if (node.nodeType !== 1 || node.getAttribute('aria-hidden') === 'true') return '';
  const style = getComputedStyle(node);
  if (style.display === 'none' || style.visibility === 'hidden') return '';
  if (node.getAttribute('aria-label')) return ' ' + node.getAttribute('aria-label') + ' ';
  return [...node.childNodes].map(qmText).join(node.tagName === 'BR' ? ' ' : '');
};
const qmSquash = (s) => (s || '').replace(/\s+/g, ' ').trim();
const qmImplicit = (el) => {
  const t = el.tagName;
  if (t === 'BUTTON') return 'button';
  if (t === 'A') return el.hasAttribute('href') ? 'link' : null;
  if (t === 'INPUT') {
    const type = el.type;
    if (type === 'checkbox' || type === 'radio') return type;
    if (type === 'search') return 'searchbox';
    if (type === 'button' || type === 'submit') return 'button';
    return 'textbox';
  }
  if (t === 'TEXTAREA') return 'textbox';
  if (/^H[1-6]$/.test(t)) return 'heading';
  if (t === 'MAIN') return 'main';
  if (t === 'DIALOG') return 'dialog';
  if (t === 'SELECT') return 'combobox';
  if (t === 'TR') return 'row';
  if (t === 'ASIDE') return 'complementary';
  if (t === 'NAV') return 'navigation';
  if (t === 'UL' || t === 'OL') return 'list';
  if (t === 'LI') return 'listitem';
  if (t === 'TABLE') return 'table';
  if (t === 'SECTION' && (el.hasAttribute('aria-label') || el.hasAttribute('aria-labelledby'))) return 'region';
  return null;
};
const qmRole = (el) => (el.getAttribute('role') || '').split(' ')[0] || qmImplicit(el);
const qmByContent = new Set(['button', 'link', 'menuitem', 'menuitemcheckbox', 'menuitemradio', 'tab', 'heading',
  'option', 'checkbox', 'radio', 'switch', 'row', 'cell', 'gridcell', 'treeitem', 'columnheader']);
const qmName = (el) => {
  const by = el.getAttribute('aria-labelledby');
  if (by) return qmSquash(by.split(/\s+/).map((id) => {
    const n = document.getElementById(id); return n ? qmText(n) : ''; }).join(' '));
  const label = el.getAttribute('aria-label');
  if (label) return qmSquash(label);
  if (el.labels && el.labels.length) return qmSquash([...el.labels].map(qmText).join(' '));
  if (qmByContent.has(qmRole(el))) return qmSquash(qmText(el));
  return qmSquash(el.getAttribute('title') || el.getAttribute('placeholder') || '');
};
const qmShown = (el) => !qmHidden(el) && el.getClientRects().length > 0;
const qmAll = (root, role, name, prefix) => [...root.querySelectorAll('*')].filter(
  (el) => qmRole(el) === role && (name === '' || (prefix ? qmName(el).startsWith(name) : qmName(el) === name)) &&
    qmShown(el));
const qmFind = (t) => {
  let root = document;
  if (t.within_role) {
    root = qmAll(document, t.within_role, t.within_name)[0];
    if (!root) return null;
  }
  return qmAll(root, t.role, t.name, t.prefix)[0] || null;
};
)js";

// Scripts receive their arguments as strings, so a target travels as JSON text and the script
// parses it again with JSON.parse(target).
std::string target_text(const Target& target) {
    return json{{"role", target.role},
                {"name", target.name},
                {"within_role", target.within_role},
                {"within_name", target.within_name},
                {"prefix", target.prefix}}
        .dump();
}

}  // namespace

// The condition is tested before the clock, so it runs at least once even with a zero timeout. A
// slow condition is not interrupted, so the call can last longer than the timeout.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
}

bool PageClient::open_socket() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for a terminating NUL, which the zeroed address supplies: where
    // sun_path holds 108 bytes, 107 is the longest path accepted.
    if (socket_.empty() || socket_.size() >= sizeof address.sun_path) return false;
    socket_.copy(address.sun_path, socket_.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return false;
    }
    // Set only after a successful connect, so a non-negative fd_ means there is a connection to
    // write to.
    fd_ = fd;
    return true;
}

// Retries until the other side listens, with a new socket for each attempt. The path is kept, so
// run can connect again by itself after a failure closed the channel.
bool PageClient::connect(const std::string& socket_path, std::chrono::milliseconds timeout) {
    close();
    socket_ = socket_path;
    return eventually([&] { return open_socket(); }, timeout);
}

void PageClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // Bytes left from the old connection would otherwise be read as the start of the next
    // connection's first answer.
    pending_.clear();
}

// Sends one JSON line and waits for one JSON line back. An empty result always comes with a reason
// in error_, which is cleared at the start of each call. The timeout covers the wait for the
// answer and starts once the request is written.
std::optional<json> PageClient::run(const std::string& body, const json& args, std::chrono::milliseconds timeout) {
    error_.clear();
    if (fd_ < 0 && !open_socket()) {
        error_ = "not connected";
        return std::nullopt;
    }
    json strings = json::object();
    // Strings pass as they are and other values as their JSON text: the number 5 arrives as "5".
    // Dumping a string too would wrap it in quotes.
    for (const auto& [name, value] : args.items()) strings[name] = value.is_string() ? value.get<std::string>() : value.dump();
    const std::string line = json{{"body", std::string(kFinder) + body}, {"args", strings}}.dump() + "\n";
    // A write may take just part of the line, so the rest is sent from where it stopped.
    for (std::size_t sent = 0; sent < line.size();) {
        const auto wrote = ::write(fd_, line.data() + sent, line.size() - sent);
        if (wrote <= 0) {
            error_ = "the channel closed";
            close();
            return std::nullopt;
        }
        sent += static_cast<std::size_t>(wrote);
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (auto end = pending_.find('\n'); end == std::string::npos; end = pending_.find('\n')) {
        // The time left is worked out anew for each read, so an answer that arrives in small
        // pieces cannot stretch the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd entry{fd_, POLLIN, 0};
        char buffer[65536];
        if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) != 1) {
            error_ = "no answer in time";
            // Closing matters here: on a kept connection the late answer would be taken for the
            // reply to the next request.
            close();
            return std::nullopt;
        }
        const auto got = ::read(fd_, buffer, sizeof buffer);
        if (got <= 0) {
            error_ = "the channel closed";
            close();
            return std::nullopt;
        }
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
    const auto end = pending_.find('\n');
    // With exceptions turned off, bad JSON gives a discarded value, which is not an object and so
    // ends as "unreadable answer".
    auto answer = json::parse(pending_.substr(0, end), nullptr, false);
    pending_.erase(0, end + 1);
    // A script that failed leaves the connection open, because its answer was read in full and the
    // channel is still in step.
    if (!answer.is_object() || answer.value("ok", false) != true) {
        error_ = answer.is_object() ? answer.value("error", std::string("failed")) : "unreadable answer";
        return std::nullopt;
    }
    // The origin comes beside the value, so it is tucked into it for locate. A value that is no
    // object has no place for it and goes back without.
    if (answer.contains("origin") && answer["value"].is_object()) answer["value"]["__origin"] = answer["origin"];
    return answer["value"];
}

// A failed run gives an empty string, so shows_text takes it as text not there yet and polls on.
std::string PageClient::text() {
    auto value = run("return {text: document.body ? document.body.innerText : ''};");
    return value ? value->value("text", std::string()) : std::string();
}

bool PageClient::shows_text(const std::string& wanted, std::chrono::milliseconds timeout) {
    return eventually([&] { return text().find(wanted) != std::string::npos; }, timeout);
}

// Finds the point to press. The script tests which element lies at the target's centre and scrolls
// only if that is neither the target nor one of its relatives, as when it is covered or out of
// view. Page coordinates are scaled by devicePixelRatio before the origin is added: left 100,
// width 40 and ratio 2 give 240, and with an origin of 10 the pointer goes to 250. A target
// without any size counts as not found.
std::optional<PageClient::Located> PageClient::locate(const Target& target) {
    auto value = run(
        "const found = qmFind(JSON.parse(target)); if (!found) return {found: false};"
        // A checkbox or switch drawn by its label is pressed there: its input may be a
        // visually hidden square above another element.
        "const box = found.closest('label') || found;"
        "const el = found.tagName === 'INPUT' ? box : found;"
        "let r = el.getBoundingClientRect();"
        "const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
        "const inside = !!at && (box.contains(at) || at.contains(box));"
        "if (!inside) { el.scrollIntoView({block: 'center', inline: 'center'}); r = el.getBoundingClientRect(); }"
        "const z = window.devicePixelRatio || 1;"
        "return {found: r.width > 0 && r.height > 0, moved: !inside,"
        " x: (r.left + r.width / 2) * z, y: (r.top + r.height / 2) * z};",
        {{"target", target_text(target)}});
    if (!value || value->value("found", false) != true) return std::nullopt;
    const auto& origin = (*value)["__origin"];
    return Located{origin[0].get<int>() + static_cast<int>((*value)["x"].get<double>()),
                   origin[1].get<int>() + static_cast<int>((*value)["y"].get<double>()), value->value("moved", false)};
}

bool PageClient::wait_for(const Target& target, std::chrono::milliseconds timeout) {
    return eventually([&] { return present(target); }, timeout);
}

// True means that the press was sent, not that the page reacted to it; click_until and check look
// for the effect.
bool PageClient::click(const Target& target, std::chrono::milliseconds timeout) {
    std::optional<Located> at;
    if (!eventually([&] { return (at = locate(target)).has_value(); }, timeout)) return false;
    // A smooth scroll may still be moving it into place: locate again once settled.
    if (at->scrolled) {
        std::this_thread::sleep_for(100ms);
        // If the second look finds nothing, the first position is still used.
        if (auto settled = locate(target)) at = settled;
    }
    // The pauses give the page time to see the pointer arrive before the press, and the press
    // before the release.
    pointer::move(at->x, at->y);
    std::this_thread::sleep_for(50ms);
    pointer::press(true);
    std::this_thread::sleep_for(40ms);
    pointer::press(false);
    std::this_thread::sleep_for(100ms);
    return true;
}

// Clicks up to three times, waiting five seconds for the effect of each. The timeout is the one
// for finding the target, not for the whole call.
bool PageClient::click_until(const Target& target, const std::function<bool()>& done,
                             std::chrono::milliseconds timeout) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Asked before each click, so an effect that came late is not followed by another click
        // that could undo it.
        if (done()) return true;
        // The target may be gone because an earlier click worked, so done has the last word.
        if (!click(target, timeout)) return done();
        if (eventually(done, 5s)) return true;
    }
    return false;
}

bool PageClient::check(const Target& target) {
    const auto state = [&] {
        auto value = run("const el = qmFind(JSON.parse(target));"
                         "return {on: !!el && (el.checked || el.getAttribute('aria-checked') === 'true'),"
                         " off: !!el && (el.disabled || el.getAttribute('aria-disabled') === 'true')};",
                         {{"target", target_text(target)}});
        // A failed run becomes an empty object, which reads as neither on nor off and so leads to
        // a click.
        return value ? *value : json::object();
    };
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!wait_for(target)) return false;
        const auto now = state();
        // A box already on is left alone, since a click would turn it off. A disabled one cannot
        // change, so its present state is the answer.
        if (now.value("on", false) || now.value("off", false)) return now.value("on", false);
        if (!click(target)) return false;
        if (eventually([&] { return state().value("on", false); }, 2s)) return true;
    }
    return false;
}

bool PageClient::fill(const Target& target, const std::string& text) {
    const std::string wanted = target_text(target);
    // Typing is checked against what the field holds, and done again when a key was lost under load.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!click(target)) return false;
        std::this_thread::sleep_for(150ms);
        pointer::key("a", true);
        std::this_thread::sleep_for(100ms);
        pointer::type(text);
        // The whole value is compared, so a lost key and leftover old text both count as a miss
        // and start another attempt. A field that has vanished gives null, which equals no text.
        const bool held = eventually(
            [&] {
                auto value = run("const el = qmFind(JSON.parse(target)); return {value: el ? el.value : null};",
                                 {{"target", wanted}});
                return value && (*value)["value"] == text;
            },
            2s);
        if (held) return true;
    }
    return false;
}

// Text for a failure message: one line for each shown element with a role, such as button "Save",
// in document order and cut after 400. If the page cannot be asked, the reason takes its place.
std::string PageClient::outline() {
    auto value = run(
        "return {items: [...document.querySelectorAll('*')].filter((el) => qmRole(el) && qmShown(el))"
        ".map((el) => qmRole(el) + ' \"' + qmName(el) + '\"').slice(0, 400)};");
    if (!value) return "(no outline: " + error_ + ")";
    std::string out;
    for (const auto& item : (*value)["items"]) out += item.get<std::string>() + "\n";
    return out;
}

}  // namespace quenmarrow::system_test
