// The shared-state store: one value per type that commands, event handlers and
// background tasks ask for. The first value made shared for a type stays; a
// later one for the same type is refused, so every holder sees the same object.
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace quenmarrow::shell {

class SharedState {
public:
    // False when a value of this type is already shared.
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        return values_.try_emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)))
            .second;
    }

    template <class T>
    std::shared_ptr<T> get() const {
        std::lock_guard lock(mutex_);
        auto found = values_.find(std::type_index(typeid(T)));
        if (found == values_.end()) return nullptr;
        return std::static_pointer_cast<T>(found->second);
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace quenmarrow::shell
