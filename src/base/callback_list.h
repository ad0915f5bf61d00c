// A list of progress callbacks with its own mutex, called in registration order with the
// mutex held (so a callback must not register on the same list).
#pragma once

#include <functional>
#include <mutex>
#include <vector>

template <class... Args> class CallbackList {
public:
  void add(std::function<void(Args...)> callback) {
    std::lock_guard lock(mutex);
    callbacks.push_back(std::move(callback));
  }
  bool empty() {
    std::lock_guard lock(mutex);
    return callbacks.empty();
  }
  void call(Args... args) {
    std::lock_guard lock(mutex);
    for (auto& callback : callbacks) callback(args...);
  }

private:
  std::mutex mutex;
  std::vector<std::function<void(Args...)>> callbacks;
};
