// Attaching bodies to rows; see command_registry.h.
#include "shell/command_registry.h"

#include <fmt/format.h>

#include <algorithm>

namespace quenmarrow::shell {

namespace {

bool same(const ParameterKind& kind, Injected key) { return kind.injected && kind.key == key; }
// Only the type is compared, because a body's signature carries no argument keys; two string
// arguments in the wrong order would still match, so the body must follow the row's order.
bool same(const ParameterKind& kind, const ArgumentKey& argument) {
    return !kind.injected && kind.type == argument.type;
}

}  // namespace

bool CommandRegistry::check(std::string_view name, const CommandRow* row,
                            std::initializer_list<ParameterKind> kinds) {
    if (!row) {
        problems_.push_back(
            fmt::format("a body is registered for `{}`, which is no command of the table", name));
        return false;
    }
    if (std::any_of(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.row == row; })) {
        problems_.push_back(fmt::format("command `{}` is registered twice", name));
        return false;
    }
    // The count is compared first, which keeps the indexing below in range. With two injected
    // values and one argument, three kinds are needed, and i = 2 is compared with arguments[0].
    bool matches = kinds.size() == row->injected.size() + row->arguments.size();
    for (std::size_t i = 0; matches && i < kinds.size(); ++i) {
        const ParameterKind& kind = kinds.begin()[i];
        matches = i < row->injected.size() ? same(kind, row->injected[i])
                                           : same(kind, row->arguments[i - row->injected.size()]);
    }
    if (!matches) {
        problems_.push_back(fmt::format("the body of `{}` takes other parameters than its row lists", name));
        return false;
    }
    return true;
}

// The entry keeps the row's address, not a copy, so the row must stay in place while the registry
// is used.
void CommandRegistry::attach(const CommandRow& row, CommandBody body) {
    entries_.push_back({&row, std::move(body)});
}

// Walking the rows outside and the entries inside makes the result independent of registration
// order; rows without a body are passed over. Bodies are copied, so the registry can answer again.
std::vector<Command> CommandRegistry::commands() const {
    std::vector<Command> table;
    for (const CommandRow& row : command_rows())
        for (const Entry& entry : entries_)
            if (entry.row == &row) table.push_back({row.name, row.runs, entry.body});
    return table;
}

std::vector<std::string_view> CommandRegistry::names() const {
    std::vector<std::string_view> names;
    for (const Command& command : commands()) names.push_back(command.name);
    return names;
}

}  // namespace quenmarrow::shell
