// CommandRegistry: attaches command bodies to the rows of the command table by
// name. A body is a plain function whose parameters are the row's injected
// values followed by its arguments, in the row's order:
//
//   CommandOutcome set_auto_update(const AppHandle& app, std::shared_ptr<QuenmarrowService> service,
//                                  bool enabled);
//   registry.add("set_auto_update", &set_auto_update);
//
// The dispatcher builds the parameters in that order and stops at the first one
// that cannot be built. Parameter types: `const AppHandle&` (app),
// `std::shared_ptr<T>` of a shared type (service, auth, instances; others
// through InjectedParameter), std::string, std::optional<std::string>, bool,
// std::vector<std::string>, and any record with a JSON form (read through
// json::read_value). A name without a row, a second body for a row, or
// parameters that differ from the row are recorded as problems, and such a
// body is not attached.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/json.h"
#include "shell/answer_later.h"
#include "shell/command_table.h"

namespace quenmarrow::service {
class QuenmarrowService;
}
namespace quenmarrow::cloud {
class CloudAuth;
}
namespace quenmarrow::platform::sql {
class SqlInstances;
}

namespace quenmarrow::shell {

// Maps a body's parameter type to the shared value it receives; specialize it
// for a further shared type next to the bodies that use it.
template <class T>
struct InjectedParameter {
    static constexpr bool injected = false;
};
template <>
struct InjectedParameter<AppHandle> {
    static constexpr bool injected = true;
    static constexpr Injected key = Injected::app;
};
template <class Shared, Injected Key>
struct SharedParameter {
    static constexpr bool injected = true;
    static constexpr Injected key = Key;
    using Type = Shared;
};
template <>
struct InjectedParameter<std::shared_ptr<service::QuenmarrowService>>
    : SharedParameter<service::QuenmarrowService, Injected::service> {};
template <>
struct InjectedParameter<std::shared_ptr<cloud::CloudAuth>>
    : SharedParameter<cloud::CloudAuth, Injected::auth> {};
template <>
struct InjectedParameter<std::shared_ptr<platform::sql::SqlInstances>>
    : SharedParameter<platform::sql::SqlInstances, Injected::instances> {};

// Reads one argument of type T under its key; records by their JSON form.
template <class T>
struct ArgumentReader {
    static constexpr ArgType type = ArgType::record;
    static ArgResult<T> read(const CommandArgs& args, std::string_view key) {
        return args.record(key, [](const json::Buffered& value) -> std::expected<T, std::string> {
            auto record = json::Format<T>::read(value);
            if (!record) return std::unexpected(record.error().message());
            return std::move(*record);
        });
    }
};
template <>
struct ArgumentReader<std::string> {
    static constexpr ArgType type = ArgType::string;
    static ArgResult<std::string> read(const CommandArgs& args, std::string_view key) {
        return args.string(key);
    }
};
template <>
struct ArgumentReader<std::optional<std::string>> {
    static constexpr ArgType type = ArgType::optional_string;
    static ArgResult<std::optional<std::string>> read(const CommandArgs& args, std::string_view key) {
        return args.optional_string(key);
    }
};
template <>
struct ArgumentReader<bool> {
    static constexpr ArgType type = ArgType::boolean;
    static ArgResult<bool> read(const CommandArgs& args, std::string_view key) { return args.boolean(key); }
};
template <>
struct ArgumentReader<std::vector<std::string>> {
    static constexpr ArgType type = ArgType::string_list;
    static ArgResult<std::vector<std::string>> read(const CommandArgs& args, std::string_view key) {
        return args.string_list(key);
    }
};

// One parameter of a body as the row must list it.
struct ParameterKind {
    bool injected = false;
    Injected key = Injected::app;
    ArgType type = ArgType::string;
};

template <class P>
using Parameter = std::remove_cvref_t<P>;

template <class P>
constexpr ParameterKind parameter_kind() {
    using T = Parameter<P>;
    if constexpr (InjectedParameter<T>::injected)
        return {true, InjectedParameter<T>::key, ArgType::string};
    else
        return {false, Injected::app, ArgumentReader<T>::type};
}

// The answer of a successful body: the record written by its own writer.
template <class T>
CommandOutcome answer_record(const T& record) {
    return JsonText::verbatim(json::write_text(record));
}
// The same for an answer of megabytes, written into room reserved once.
template <class T>
CommandOutcome answer_large_record(const T& record) {
    return JsonText::verbatim(json::write_text_reserved(record));
}
// A service result: the record, or the failure through command_error.
template <class T>
CommandOutcome answer(const Result<T>& result) {
    if (!result) return std::unexpected(Rejection(result.error()));
    return answer_record(*result);
}

class CommandRegistry {
public:
    template <class... P>
    void add(std::string_view name, CommandOutcome (*body)(P...)) {
        const CommandRow* row = find_command_row(name);
        if (!check(name, row, {parameter_kind<P>()...})) return;
        attach(*row, [row, body](CommandContext& context) -> CommandOutcome {
            return call_with_parameters<P...>(*row, context, body, std::index_sequence_for<P...>{});
        });
    }

    // A body that answers later: it returns once its work is handed on, and the
    // AnswerLater it was given answers the call. Injection and argument
    // failures still answer at once, before the body runs.
    template <class... P>
    void add(std::string_view name, void (*body)(AnswerLater, P...)) {
        const CommandRow* row = find_command_row(name);
        if (!check(name, row, {parameter_kind<P>()...})) return;
        attach(*row, [row, body](CommandContext& context) -> CommandOutcome {
            auto later = [body, &context](Parameter<P>&&... values) -> CommandOutcome {
                body(take_answer(context), std::move(values)...);
                return JsonText(nullptr);
            };
            return call_with_parameters<P...>(*row, context, later, std::index_sequence_for<P...>{});
        });
    }

    // The attached bodies as the dispatcher's commands, in the table's order.
    std::vector<Command> commands() const;
    // Names of the rows that have a body, in the table's order.
    std::vector<std::string_view> names() const;
    const std::vector<std::string>& problems() const { return problems_; }

private:
    bool check(std::string_view name, const CommandRow* row, std::initializer_list<ParameterKind> kinds);
    void attach(const CommandRow& row, CommandBody body);

    template <class T>
    static ArgResult<T> build([[maybe_unused]] const CommandRow& row, CommandContext& context,
                              [[maybe_unused]] std::size_t index) {
        if constexpr (std::is_same_v<T, AppHandle>) {
            return context.app;
        } else if constexpr (InjectedParameter<T>::injected) {
            return context.inject<typename InjectedParameter<T>::Type>(injected_key(row.injected[index]));
        } else {
            return ArgumentReader<T>::read(context.args, row.arguments[index - row.injected.size()].key);
        }
    }

    template <class... P, class Body, std::size_t... I>
    static CommandOutcome call_with_parameters(const CommandRow& row, CommandContext& context, Body&& body,
                                               std::index_sequence<I...>) {
        std::tuple<std::optional<Parameter<P>>...> values;
        std::optional<Rejection> failed;
        [[maybe_unused]] auto build_one = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) {
            using T = Parameter<std::tuple_element_t<N, std::tuple<P...>>>;
            auto value = build<T>(row, context, N);
            if (!value) {
                failed.emplace(std::move(value).error());
                return false;
            }
            std::get<N>(values).emplace(std::move(*value));
            return true;
        };
        [[maybe_unused]] const bool built = (build_one(std::integral_constant<std::size_t, I>{}) && ...);
        if (failed) return std::unexpected(std::move(*failed));
        return body(std::move(*std::get<I>(values))...);
    }

    struct Entry {
        const CommandRow* row;
        CommandBody body;
    };
    std::vector<Entry> entries_;
    std::vector<std::string> problems_;
};

}  // namespace quenmarrow::shell

namespace quenmarrow::shell {

// A registry after every registration function ran (command_table() answers its commands).
CommandRegistry registered_commands();

}  // namespace quenmarrow::shell
