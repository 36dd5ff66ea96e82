// The resolver the window tests control, loaded into the web view's helper
// processes with LD_PRELOAD: every host name they look up is written, one a
// line, to the file QM_RESOLVER_LOG names. Names under "quenmarrow.test"
// answer 127.0.0.1; any other name is unknown, so no lookup leaves the machine.
// Literal addresses are no lookup and pass through.
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using GetAddrInfo = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

void record(std::string_view name) {
    const char* log = std::getenv("QM_RESOLVER_LOG");
    if (!log) return;
    int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string line = std::string(name) + "\n";
    if (::write(fd, line.data(), line.size()) < 0) {
    }
    ::close(fd);
}

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    static const auto system = reinterpret_cast<GetAddrInfo>(dlsym(RTLD_NEXT, "getaddrinfo"));
    if (!node) return system(node, service, hints, result);
    addrinfo literal = hints ? *hints : addrinfo{};
    literal.ai_flags |= AI_NUMERICHOST;
    if (system(node, service, &literal, result) == 0) return 0;
    record(node);
    const std::string_view name(node);
    if (name.ends_with(".quenmarrow.test") || name.ends_with(".quenmarrow.test."))
        return system("127.0.0.1", service, &literal, result);
    return EAI_NONAME;
}
