// The application's command table: one row per command the page may call, with
// how it runs, the shared values it receives and its argument keys in the order
// they are decoded. The rows are the only list of command names; bodies are
// attached to rows by name through CommandRegistry, and a row without a body is
// not handled yet.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "shell/command_dispatcher.h"

namespace quenmarrow::shell {

// Shared values a command receives; the page never sends them.
enum class Injected : std::uint8_t { app, service, auth, cache, instances };

enum class ArgType : std::uint8_t { string, optional_string, boolean, string_list, record };

struct ArgumentKey {
    std::string_view key;
    ArgType type = ArgType::string;
    std::string_view record = {};  // the record's name, for ArgType::record
};

// Which registration function attaches the row's body.
enum class CommandGroup : std::uint8_t {
    library,
    publishing,
    catalog,
    plan_preparation,
    reviews,
    folder_pickers,
    plan_confirmation,
    scan_and_import,
    self_update,
    cloud,
};

// A short list held in place, so the rows stay one constant array.
template <class T, std::size_t N>
class Few {
public:
    constexpr Few() = default;
    constexpr Few(std::initializer_list<T> items) {
        for (const T& item : items) items_[count_++] = item;
    }
    constexpr const T* begin() const { return items_.data(); }
    constexpr const T* end() const { return items_.data() + count_; }
    constexpr std::size_t size() const { return count_; }
    constexpr bool empty() const { return count_ == 0; }
    constexpr const T& operator[](std::size_t index) const { return items_[index]; }

private:
    std::array<T, N> items_{};
    std::size_t count_ = 0;
};

struct CommandRow {
    std::string_view name;
    CommandRuns runs;
    Few<Injected, 3> injected;
    Few<ArgumentKey, 4> arguments;
    CommandGroup group;
};

std::string_view injected_key(Injected key);

// Every row, in the table's order.
std::span<const CommandRow> command_rows();
// The row of exactly this name; null when there is none.
const CommandRow* find_command_row(std::string_view name);

// The rows that have a body, ready for the dispatcher.
std::vector<Command> command_table();

}  // namespace quenmarrow::shell
