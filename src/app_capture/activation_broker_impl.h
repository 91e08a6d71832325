// The template part of activation_broker.h.
#pragma once

namespace vz {

// Turns an asynchronous loopback activation into a blocking answer. begin_activation takes the
// activation slot, ties the handler and the receiver to one shared state and issues the request;
// wait_for_activation then polls that receiver in slices until a result, a closed channel, a stop
// or the deadline. A monostate answer means a stop or an errored capture, with nothing more to
// report.
template <class Client>
std::optional<CaptureError> begin_activation(LoopbackActivator<Client>& activator, uint32_t pid,
                                             Activation<Client>& out) {
  auto state = std::make_shared<typename ActivationReceiver<Client>::State>();
  ActivationSlot slot;
  if (auto refused = acquire_activation_slot(slot)) return refused;
  auto handler = std::make_shared<ActivationHandler<Client>>(state, std::move(slot), pid);
  out.receiver.emplace(state);
  auto started = activator.activate(pid, std::move(handler));
  // Handed over before the check below, so a refused request still leaves its operation, if there
  // is one, with the caller's clean-up.
  out.operation = std::move(started.operation);
  if (started.error != 0 || !out.operation)
    return CaptureError{CaptureErrorCode::ActivationFailed, activation_request_failed_text(started.error)};
  return std::nullopt;
}

template <class Client>
std::variant<std::monostate, Client, CaptureError> wait_for_activation(ActivationReceiver<Client>& receiver,
                                                                       const CaptureControl& control,
                                                                       std::chrono::steady_clock::duration deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (control.stop_requested() || control.state() == CaptureState::Error) return std::monostate{};
    // Checked between slices, so the timeout can come about one slice late; a stop seen in the
    // same round wins.
    if (std::chrono::steady_clock::now() >= until)
      return CaptureError{CaptureErrorCode::ActivationTimeout, kActivationTimedOut};
    std::optional<typename ActivationReceiver<Client>::Value> value;
    switch (receiver.receive_for(kActivationSlice, value)) {
      case ActivationRecv::Value:
        if (auto* c = std::get_if<Client>(&*value)) return std::move(*c);
        return std::get<CaptureError>(std::move(*value));
      case ActivationRecv::Timeout:
        break;
      case ActivationRecv::Closed:
        return CaptureError{CaptureErrorCode::ActivationFailed, kActivationWithoutResult};
    }
  }
}

}  // namespace vz
