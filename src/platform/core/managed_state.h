// Managed states: a plain structure behind one mutex, with a poisoned mark that is set when a holder
// ends abnormally (an exception leaves while the lock is held) and is never cleared.
#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace vz {

template <class T>
class ManagedState {
 public:
  template <class... A>
  explicit ManagedState(A&&... args) : value_(std::forward<A>(args)...) {}

  // Holds the lock; leaving its scope by an exception poisons the state.
  class Guard {
   public:
    explicit Guard(ManagedState& s) : state_(&s), lock_(s.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Guard(ManagedState& s, std::try_to_lock_t)
        : state_(&s), lock_(s.mutex_, std::try_to_lock), exceptions_(std::uncaught_exceptions()) {}
    Guard(Guard&&) = default;
    ~Guard() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) state_->poison();
    }
    bool owns_lock() const { return lock_.owns_lock(); }
    bool poisoned() const { return state_->poisoned(); }
    T& operator*() const { return state_->value_; }
    T* operator->() const { return &state_->value_; }
    void unlock() { lock_.unlock(); }

   private:
    ManagedState* state_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guard lock() { return Guard(*this); }
  // Takes the lock only when it is free.
  Guard try_lock() { return Guard(*this, std::try_to_lock); }
  bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }
  void poison() { poisoned_.store(true, std::memory_order_release); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

// The managed states of the application, found by their type.
class StateRegistry {
 public:
  template <class T, class... A>
  ManagedState<T>& emplace(A&&... args) {
    auto state = std::make_shared<ManagedState<T>>(std::forward<A>(args)...);
    auto& ref = *state;
    states_[std::type_index(typeid(T))] = std::move(state);
    return ref;
  }
  template <class T>
  ManagedState<T>& get() const {
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) throw std::logic_error("managed state not registered");
    return *static_cast<ManagedState<T>*>(it->second.get());
  }
  template <class T>
  bool has() const {
    return states_.count(std::type_index(typeid(T))) != 0;
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace vz
