// A loopback activator for tests: it answers as the test tells it (never, at once with a client or a
// failure, or by letting the handler go without an answer) and keeps the handlers it was given, as the
// sound system would, until the test releases them.
#pragma once
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app_capture/activation_broker.h"
#include "app_capture/application_capture.h"

namespace vz::test {

enum class FakeAnswer { Never, Client, Failure, WithoutResult, Refuse };

template <class Client>
class FakeActivator : public LoopbackActivator<Client> {
 public:
  using Handler = typename LoopbackActivator<Client>::Handler;
  using Started = typename LoopbackActivator<Client>::Started;
  FakeAnswer answer = FakeAnswer::Never;
  Client client{};
  CaptureError error{CaptureErrorCode::ActivationFailed, "Windows отклонила захват приложения (0x80070005)"};
  std::shared_ptr<void> operation = std::make_shared<int>(0);

  Started activate(uint32_t, std::shared_ptr<Handler> handler) override {
    switch (answer) {
      case FakeAnswer::Refuse:
        return {nullptr, 0x80070002u};
      case FakeAnswer::Never:
        break;
      case FakeAnswer::Client:
        handler->complete(client);
        break;
      case FakeAnswer::Failure:
        handler->complete(error);
        break;
      case FakeAnswer::WithoutResult:
        return {operation, 0};  // the handler goes here, unanswered
    }
    std::lock_guard g(lock_);
    kept_.push_back(std::move(handler));
    return {operation, 0};
  }
  // Answers the oldest kept activation late, from another thread, and lets it go.
  void complete_later(Client value) {
    auto h = take();
    std::thread([h = std::move(h), value = std::move(value)]() mutable {
      if (h) h->complete(std::move(value));
    }).join();
  }
  std::shared_ptr<Handler> take() {
    std::lock_guard g(lock_);
    if (kept_.empty()) return nullptr;
    auto h = std::move(kept_.front());
    kept_.erase(kept_.begin());
    return h;
  }
  void release_all() {
    std::lock_guard g(lock_);
    kept_.clear();
  }
  size_t kept() {
    std::lock_guard g(lock_);
    return kept_.size();
  }

 private:
  std::mutex lock_;
  std::vector<std::shared_ptr<Handler>> kept_;
};

// A client whose streams the test feeds by hand.
class FakeLoopbackClient : public LoopbackClient {
 public:
  bool format_ok() const override { return format_ok_; }
  void start(StreamSum* sum, CaptureControl* control) override {
    sum_ = sum;
    control_ = control;
  }
  bool failed(uint32_t& code) const override {
    code = failure_;
    return failure_ != 0;
  }
  StreamSum* sum() const { return sum_; }
  bool format_ok_ = true;
  std::atomic<uint32_t> failure_{0};

 private:
  std::atomic<StreamSum*> sum_{nullptr};
  std::atomic<CaptureControl*> control_{nullptr};
};

}  // namespace vz::test
