// Loopback activation as a bounded wait: the capture worker asks the sound system for a loopback client,
// which answers later on a thread of its own choosing, or never. The answer travels through a one-place
// channel owned by a reference-counted handler; the worker waits for it in 20 ms slices so that a stop
// request is seen at once, gives up after 10 s, and a completion that comes after it gave up is dropped
// (its client released). At most 8 handlers may exist at a time in the whole process: a handler holds
// its place until its last reference goes, the worker's or the sound system's.
//
// Platform-neutral: `Client` is whatever the activator hands over (the real PulseAudio capture, or a
// test's fake).
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "audio/call_mix_state.h"
#include "records/mixer_records.h"

namespace vz {

inline constexpr uint32_t kMaxPendingActivations = 8;
inline constexpr auto kActivationDeadline = std::chrono::seconds(10);
inline constexpr auto kActivationSlice = std::chrono::milliseconds(20);

inline constexpr const char* kActivationsStillPending =
    "Windows ещё завершает предыдущие запросы захвата; дождитесь завершения или перезапустите студию";
inline constexpr const char* kActivationWithoutResult = "Windows завершила запрос захвата без результата";
inline constexpr const char* kActivationTimedOut =
    "Windows не ответила на запрос захвата за 10 секунд; запустите его повторно вручную";

// Handlers alive in the process.
std::atomic<uint32_t>& pending_activations();

// One place among the pending activations; given back when destroyed.
class ActivationSlot {
 public:
  ActivationSlot() = default;
  ActivationSlot(ActivationSlot&& o) noexcept : held_(std::exchange(o.held_, false)) {}
  ActivationSlot& operator=(ActivationSlot&&) = delete;
  ~ActivationSlot();

 private:
  friend std::optional<CaptureError> acquire_activation_slot(ActivationSlot& slot);
  bool held_ = false;
};
// Takes a place (compare-and-swap, never past 8), or answers worker_unavailable.
std::optional<CaptureError> acquire_activation_slot(ActivationSlot& slot);

enum class ActivationRecv { Value, Timeout, Closed };

template <class Client>
class ActivationHandler;

// The receiving end of one activation's channel.
template <class Client>
class ActivationReceiver {
 public:
  using Value = std::variant<Client, CaptureError>;
  struct State {
    std::mutex lock;
    std::condition_variable changed;
    std::optional<Value> value;
    bool sender_gone = false;
    bool receiver_gone = false;
  };
  explicit ActivationReceiver(std::shared_ptr<State> s) : state_(std::move(s)) {}
  ActivationReceiver(ActivationReceiver&&) = default;
  ~ActivationReceiver() {
    if (!state_) return;
    std::optional<Value> dropped;
    {
      std::lock_guard g(state_->lock);
      state_->receiver_gone = true;
      dropped = std::move(state_->value);
      state_->value.reset();
    }
  }
  ActivationRecv receive_for(std::chrono::milliseconds limit, std::optional<Value>& out) {
    std::unique_lock g(state_->lock);
    state_->changed.wait_for(g, limit, [&] { return state_->value.has_value() || state_->sender_gone; });
    if (state_->value) {
      out = std::move(state_->value);
      state_->value.reset();
      return ActivationRecv::Value;
    }
    return state_->sender_gone ? ActivationRecv::Closed : ActivationRecv::Timeout;
  }

 private:
  std::shared_ptr<State> state_;
};

// Made once per activation; whoever completes the activation calls complete() (once; later calls are
// dropped). Destroying it without completing closes the channel; destroying it gives back its slot.
template <class Client>
class ActivationHandler {
 public:
  using Value = std::variant<Client, CaptureError>;
  using State = typename ActivationReceiver<Client>::State;
  ActivationHandler(std::shared_ptr<State> state, ActivationSlot slot, uint32_t pid)
      : state_(std::move(state)), slot_(std::move(slot)), pid_(pid) {}
  ActivationHandler(const ActivationHandler&) = delete;
  ~ActivationHandler() {
    std::lock_guard g(state_->lock);
    state_->sender_gone = true;
    state_->changed.notify_all();
  }
  uint32_t target_pid() const { return pid_; }
  void complete(Value value) {
    std::optional<Value> dropped;
    {
      std::lock_guard g(state_->lock);
      if (state_->receiver_gone || state_->value || completed_) {
        dropped = std::move(value);  // released outside the lock
      } else {
        state_->value = std::move(value);
        state_->changed.notify_all();
      }
      completed_ = true;
    }
  }

 private:
  std::shared_ptr<State> state_;
  ActivationSlot slot_;
  uint32_t pid_;
  bool completed_ = false;
};

// Starts activations for a pid: keeps the handler as long as it may still complete it, and answers an
// operation object that the worker holds until its clean-up, or a failure code (the activation request
// itself was refused).
template <class Client>
class LoopbackActivator {
 public:
  using Handler = ActivationHandler<Client>;
  struct Started {
    std::shared_ptr<void> operation;
    uint32_t error = 0;  // non-zero: refused with this code
  };
  virtual ~LoopbackActivator() = default;
  virtual Started activate(uint32_t pid, std::shared_ptr<Handler> handler) = 0;
};

// What one activation leaves with the worker. The worker keeps no reference to the handler: the
// activator's references alone keep it (and its slot), so a handler that the activator lets go without
// completing closes the channel while the worker waits.
template <class Client>
struct Activation {
  std::shared_ptr<void> operation;
  std::optional<ActivationReceiver<Client>> receiver;
};

// Steps one to four of an activation: channel, slot, handler, request. A failure ends it with nothing
// left behind but what the activator keeps.
template <class Client>
std::optional<CaptureError> begin_activation(LoopbackActivator<Client>& activator, uint32_t pid,
                                             Activation<Client>& out);

// Waits for the answer: the client, nothing (stopped or failed meanwhile) or the failure.
template <class Client>
std::variant<std::monostate, Client, CaptureError> wait_for_activation(
    ActivationReceiver<Client>& receiver, const CaptureControl& control,
    std::chrono::steady_clock::duration deadline = kActivationDeadline);

std::string activation_request_failed_text(uint32_t code);

}  // namespace vz

#include "app_capture/activation_broker_impl.h"
