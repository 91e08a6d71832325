/*
 * Runs the capture of one application's sound and answers whether the system can do it.
 * run_application_capture refuses the studio's own tree and a restarted target, activates a
 * loopback, then routes its streams through a StreamSum into the caller's writer and watches for a
 * stop, the target's end or a stream failure. PulseLoopback turns the sound server's callbacks
 * into calls on that sum and control, which stay null until start. An empty result means a quiet
 * end; a CaptureError carries the reason of a failure.
 */
#include "app_capture/application_capture.h"

#include <pthread.h>

#include <cstring>
#include <system_error>
#include <thread>

#include "app_capture/capture_targets.h"
#include "audio/capture_worker.h"
#include "platform/env/settings.h"
#include "platform/process_loopback/process_loopback.h"
#include "platform/processes/processes.h"

namespace vz {

namespace {

CaptureError failure(CaptureErrorCode code, std::string message) { return CaptureError{code, std::move(message)}; }

bool should_end(const CaptureControl& c) { return c.stop_requested() || c.state() == CaptureState::Error; }

// The PulseAudio capture of one target tree, routed into the worker's sum once started.
class PulseLoopback final : public LoopbackClient {
 public:
  PulseLoopback(uint32_t root_pid, uint64_t root_created) : root_pid_(root_pid), root_created_(root_created) {}
  ~PulseLoopback() override { capture_.reset(); }  // joins the loop thread before the routes go

  uint32_t open(std::shared_ptr<ActivationHandler<LoopbackClient*>> handler) {
    process_loopback::Events ev;
    // The creation time goes with the pid because a pid can be reused: a later process with the
    // same number does not count as the root.
    ev.belongs = [this](uint32_t pid) { return process_in_tree(pid, root_pid_, root_created_); };
    ev.on_data = [this](uint32_t stream, const int16_t* frames, size_t count) {
      // Null until start, so frames that arrive earlier are dropped. The acquire load pairs with
      // the release store in start, which makes the finished StreamSum visible to the callback's
      // thread.
      if (StreamSum* s = sum_.load(std::memory_order_acquire)) s->add(stream, frames, count);
    };
    ev.on_stream_end = [this](uint32_t stream) {
      if (StreamSum* s = sum_.load(std::memory_order_acquire)) s->end(stream);
    };
    ev.on_discontinuity = [this] {
      if (CaptureControl* c = control_.load(std::memory_order_acquire)) c->add_discontinuity();
    };
    // Answers the waiting worker with a bare pointer to this object; the operation kept in
    // Activation is what owns it, so the pointer must not be used after that is reset.
    ev.on_ready = [this, handler = std::move(handler)](uint32_t code) {
      if (code != 0)
        handler->complete(
            failure(CaptureErrorCode::ActivationFailed, with_error_code("Windows отклонила захват приложения", code)));
      else
        handler->complete(static_cast<LoopbackClient*>(this));
    };
    uint32_t error = 0;
    capture_ = process_loopback::Capture::begin(std::move(ev), error);
    // A missing capture without an error code still needs a code, since activate reads 0 as
    // success.
    return capture_ ? 0 : (error ? error : process_loopback::server_error_code(1));
  }

  bool format_ok() const override { return capture_->format_ok(); }
  void start(StreamSum* sum, CaptureControl* control) override {
    control_.store(control, std::memory_order_release);
    sum_.store(sum, std::memory_order_release);
    capture_->start();
  }
  bool failed(uint32_t& code) const override { return capture_->failed(code); }

 private:
  uint32_t root_pid_;
  uint64_t root_created_;
  std::atomic<StreamSum*> sum_{nullptr};
  std::atomic<CaptureControl*> control_{nullptr};
  std::unique_ptr<process_loopback::Capture> capture_;
};

class PulseActivator final : public LoopbackActivatorFor {
 public:
  Started activate(uint32_t pid, std::shared_ptr<Handler> handler) override {
    const auto facts = processes::read_facts(pid);
    if (!facts) return {nullptr, system_error_code(ESRCH)};
    auto loopback = std::make_shared<PulseLoopback>(pid, facts->creation_time);
    if (const uint32_t error = loopback->open(std::move(handler))) return {nullptr, error};
    return {loopback, 0};
  }
};

}  // namespace

std::optional<uint32_t> capture_system_build() {
  const int64_t forced = setting_int("VZ_CAPTURE_OS_BUILD", -1);
  // A value outside 0 to UINT32_MAX counts as not set and the server is asked instead. A forced
  // 19000, for example, is below 20348 and makes the capture unsupported.
  if (forced >= 0 && forced <= UINT32_MAX) return static_cast<uint32_t>(forced);
  const auto version = process_loopback::server_protocol_version();
  if (!version) return std::nullopt;
  return *version >= process_loopback::kMonitorStreamProtocol ? kMinimumCaptureBuild : *version;
}

CaptureCapability caller_capture_capability() {
  CaptureCapability c;
  c.windowsBuild = capture_system_build();
  c.minimumBuild = kMinimumCaptureBuild;
  c.supported = c.windowsBuild && *c.windowsBuild >= kMinimumCaptureBuild;
  if (!c.supported) c.reason = kCaptureUnsupportedReason;
  return c;
}

LoopbackActivatorFor& pulse_loopback_activator() {
  // Built on the first call and kept to the program's end, so a detached worker can hold it by
  // reference.
  static PulseActivator activator;
  return activator;
}

std::optional<CaptureError> run_application_capture(const ProcessTarget& target, CaptureWriter writer,
                                                    const std::shared_ptr<CaptureControl>& control,
                                                    LoopbackActivatorFor& activator) {
  if (should_end(*control)) return std::nullopt;
  const auto build = capture_system_build();
  if (!build || *build < kMinimumCaptureBuild)
    return failure(CaptureErrorCode::UnsupportedOs, kCaptureUnsupportedReason);
  ProcessTarget own;
  {
    auto self = inspect_process(processes::own_pid());
    if (failed(self)) return error_of(self);
    auto& info = std::get<InspectedProcess>(self);
    own = ProcessTarget{processes::own_pid(), info.creationTime, info.executableName, {}};
  }
  {
    auto related = targets_share_tree(target, own);
    if (failed(related)) return error_of(related);
    if (std::get<bool>(related))
      return failure(CaptureErrorCode::InvalidTarget,
                     "Нельзя захватывать студию, её дочерние процессы или родительское приложение, дерево которого "
                     "включает студию");
  }
  // The tree check may take time, so the target is inspected again; this handle is kept for the
  // whole capture and reveals the target's end.
  auto inspected = inspect_process(target.pid);
  if (failed(inspected)) return error_of(inspected);
  InspectedProcess target_process = std::move(std::get<InspectedProcess>(inspected));
  if (!target_matches_process(target, target_process))
    return failure(CaptureErrorCode::TargetChanged,
                   "Приложение было перезапущено; обновите список и выберите его заново");

  // Declared after target_process and before clean_up: locals are destroyed in reverse, so
  // clean_up runs first, while its references are still valid, and the process handle goes after
  // them.
  Activation<LoopbackClient*> activation;
  std::unique_ptr<StreamSum> sum;
  // Clean-up on every path: the loopback (its thread joined) before the sum it feeds, then the receiver
  // and the target handle.
  struct CleanUp {
    Activation<LoopbackClient*>& a;
    std::unique_ptr<StreamSum>& s;
    ~CleanUp() {
      a.operation.reset();
      s.reset();
      a.receiver.reset();
    }
  } clean_up{activation, sum};

  if (auto refused = begin_activation(activator, target.pid, activation)) return refused;
  auto answer = wait_for_activation(*activation.receiver, *control);
  if (auto* e = std::get_if<CaptureError>(&answer)) return std::move(*e);
  if (std::holds_alternative<std::monostate>(answer)) return std::nullopt;
  LoopbackClient* client = std::get<LoopbackClient*>(answer);

  if (should_end(*control)) return std::nullopt;
  if (target_process.handle.ended())
    return failure(CaptureErrorCode::TargetUnavailable, "Выбранное приложение закрылось до запуска захвата");
  if (!client->format_ok())
    return failure(CaptureErrorCode::UnsupportedFormat, "Не удалось настроить захват приложения в stereo 44,1 кГц");
  const std::shared_ptr<CaptureControl> ctl = control;
  sum = std::make_unique<StreamSum>([writer = std::move(writer), ctl](const float* samples, size_t frames) {
    // Frames reach the writer only while the capture is Running; what the sum passes on during a
    // stop or after an error is dropped.
    if (!ctl->stop_requested() && ctl->state() == CaptureState::Running) writer(samples, frames);
  });
  control->set_format(process_loopback::kRate, process_loopback::kChannels);
  if (control->stop_requested()) return std::nullopt;
  // Running must come before start, or the first frames would be dropped by the check in the
  // lambda above. A failed move means another state came first and ends quietly.
  if (!control->move_state(CaptureState::Starting, CaptureState::Running)) return std::nullopt;
  client->start(sum.get(), control.get());

  for (;;) {
    // A stop outranks the target's end, and that outranks a stream failure, so an application
    // already seen as closed is reported as closed even if its stream broke with it.
    if (should_end(*control)) return std::nullopt;
    if (target_process.handle.ended()) return failure(CaptureErrorCode::TargetUnavailable, kTargetClosedDuringCapture);
    uint32_t code = 0;
    if (client->failed(code))
      return failure(CaptureErrorCode::StreamFailed, with_error_code("Поток приложения недоступен", code));
    // The target's end wakes the wait at once; a stop request is seen within 20 ms.
    target_process.handle.wait_ended(static_cast<int>(kActivationSlice.count()));
  }
}

Result<void> spawn_application_capture_thread(ProcessTarget target, CaptureWriter writer,
                                              std::shared_ptr<CaptureControl> control,
                                              LoopbackActivatorFor& activator) {
  return spawn_capture_worker(kApplicationCaptureThreadName, std::move(control),
                              [target = std::move(target), writer = std::move(writer),
                               &activator](std::shared_ptr<CaptureControl> control) mutable {
                                // The activator is held by reference and must outlive the thread.
                                // The lambda is mutable because it moves the writer away, so it is
                                // good for one run.
                                return run_application_capture(target, std::move(writer), control, activator);
                              });
}

}  // namespace vz
