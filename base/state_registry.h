// Shared states looked up by type. The first registration of a type wins; a
// later one is discarded.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "base/panic.h"

namespace chordova::base {

class StateRegistry {
 public:
  // False when the type was registered already (the new value is dropped).
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    std::lock_guard<std::mutex> l(mutex_);
    const bool added = states_.try_emplace(std::type_index(typeid(T)), std::move(state)).second;
    if (added) order_.emplace_back(typeid(T));
    return added;
  }

  // The registered types, first registered first.
  std::vector<std::type_index> registration_order() const {
    std::lock_guard<std::mutex> l(mutex_);
    return order_;
  }

  // The state of type T; looking up a type that was never registered is a
  // defect of the program and panics.
  template <class T>
  std::shared_ptr<T> get() const {
    auto state = try_get<T>();
    if (!state) panic(std::string("state was never registered: ") + typeid(T).name());
    return state;
  }

  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard<std::mutex> l(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  std::vector<std::type_index> order_;
};

}  // namespace chordova::base
