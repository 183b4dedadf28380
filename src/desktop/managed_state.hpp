#pragma once
// Shared objects registered with the window shell, one per type, reachable from every command
// through the application handle (the pending deep links, for example). The first object of a
// type stays in place; a later registration of the same type is refused.

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace desktop {

class ManagedState {
public:
    // False (and `object` is dropped) when an object of this type is already registered.
    template <class T>
    bool manage(std::shared_ptr<T> object) {
        std::lock_guard lock(mutex_);
        return objects_.try_emplace(std::type_index(typeid(T)), std::move(object)).second;
    }
    // The registered object of this type; none when there is none.
    template <class T>
    std::shared_ptr<T> try_get() const {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(std::type_index(typeid(T)));
        return it == objects_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> objects_;
};

}  // namespace desktop
