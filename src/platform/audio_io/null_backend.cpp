// The null backend: in-process devices whose "render thread" is whoever calls render() or the optional
// clock thread. The device mutex stands in for a sound server's own locking; the render callbacks it
// calls are the same real-time code a PulseAudio stream calls.
#include "platform/audio_io/null_backend.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/audio_io/backend.h"

namespace vz::audio_io {
namespace {

// Off at start. Only null_backend_active() reads it in these functions, so devices can be added
// and opened whatever its value.
std::atomic<bool> g_null{false};

class NullOut;
class NullIn;

// One mutex guards both lists. The lists share ownership of the devices, so a removed device lives
// on while a stream or a caller still holds it.
struct Registry {
  std::mutex m;
  std::vector<std::shared_ptr<NullOut>> outputs;
  std::vector<std::shared_ptr<NullIn>> inputs;
};
Registry& registry() {
  static Registry r;
  return r;
}

// Takes `device` out of the registry's list `devices`.
template <class D>
void unregister(std::vector<std::shared_ptr<D>>& devices, const D* device) {
  // The lock is the registry's, so `devices` must be one of its two lists and the caller must not
  // hold that mutex. The erase drops the list's reference: a caller that goes on using the device
  // needs another one to keep it alive. A device no longer listed changes nothing.
  std::lock_guard g(registry().m);
  devices.erase(std::remove_if(devices.begin(), devices.end(), [device](auto& d) { return d.get() == device; }),
                devices.end());
}

// What a null device of either direction holds: its name, format and default mark, and the one stream
// attached to it. The device mutex guards the attachment and whatever the device does with the stream.
template <class State>
class Attachment {
 public:
  Attachment(std::string name, StreamConfig cfg, bool def) : name_(std::move(name)), cfg_(cfg), def_(def) {}
  const std::string& name() const { return name_; }
  StreamConfig config() const { return cfg_; }
  bool is_default() const { return def_; }
  bool attached() const {
    std::lock_guard g(m_);
    return stream_ != nullptr;
  }
  // Runs `f` with the attached stream (or null) under the device mutex.
  template <class F>
  auto locked(F&& f) {
    // The mutex is not recursive and stays held while `f` runs, render and input callbacks
    // included. Such a callback must not call has_stream() on its device or close its own stream,
    // as both take this mutex again.
    std::lock_guard g(m_);
    return f(stream_);
  }
  bool attach(State* s) {
    std::lock_guard g(m_);
    // One stream at a time, and none once the device is removed. The second test also catches an
    // open that found the device in the registry just before its removal.
    if (stream_ || removed_) return false;
    stream_ = s;
    return true;
  }
  void detach(State* s) {
    std::lock_guard g(m_);
    // Taking the mutex waits for a render or push in progress, after which locked() no longer
    // hands out `s`. A state that is not the attached one leaves the attachment alone.
    if (stream_ == s) stream_ = nullptr;
  }
  // The device is gone (once): its stream fails and hears why, outside the device mutex.
  void remove() {
    State* s = nullptr;
    {
      std::lock_guard g(m_);
      if (removed_) return;
      removed_ = true;
      s = stream_;
      // Set under the mutex, so the next render or push sees it and does not run the callback. The
      // pointer stays, so attached() remains true until the stream detaches.
      if (s) s->failed = true;
    }
    // With the mutex released, the handler can ask the device something, such as has_stream(),
    // without deadlock.
    if (s && s->on_error) s->on_error("device removed");
  }

 private:
  std::string name_;
  StreamConfig cfg_;
  bool def_;
  mutable std::mutex m_;
  State* stream_ = nullptr;
  bool removed_ = false;
};

// Owned by the stream; the device holds a bare pointer to it between attach and detach. `failed`
// is atomic because the stream's failed() reads it without the device mutex.
struct OutStreamState {
  RenderCallback render;
  ErrorCallback on_error;
  StreamConfig config;
  std::atomic<bool> failed{false};
};

class NullOut final : public NullOutputDevice {
 public:
  NullOut(std::string name, StreamConfig cfg, bool def) : slot_(std::move(name), cfg, def) {}
  // Joins the clock thread, which uses this object; destroying a std::thread that is still
  // joinable would end the process.
  ~NullOut() override { run_clock(0, false); }
  const std::string& name() const override { return slot_.name(); }
  bool has_stream() const override { return slot_.attached(); }
  std::vector<float> render(size_t frames, size_t block) override {
    // A block of 0 becomes 1, since the loop in render_locked() would not advance with empty
    // blocks.
    return slot_.locked([&](OutStreamState* s) { return render_locked(s, frames, std::max<size_t>(1, block)); });
  }
  void run_clock(double speed, bool keep) override {
    // The old thread is joined before anything else changes, so `keep_` and `clock_quit_` are set
    // while no clock runs. This must not be called from a render callback on the clock thread,
    // which cannot join itself.
    if (clock_.joinable()) {
      clock_quit_ = true;
      clock_.join();
    }
    if (speed <= 0) return;
    clock_quit_ = false;
    keep_ = keep;
    clock_ = std::thread([this, speed] {
      const size_t block = 512;
      auto next = std::chrono::steady_clock::now();
      while (!clock_quit_) {
        // Rendering, keeping the samples and reading the rate share one lock, so the stream cannot
        // detach in between. With no stream the device's own rate paces the clock.
        const uint32_t rate = slot_.locked([&](OutStreamState* s) {
          auto out = render_locked(s, block, block);
          if (keep_) kept_.insert(kept_.end(), out.begin(), out.end());
          return s ? s->config.rate : slot_.config().rate;
        });
        // At 48000 Hz a block of 512 frames lasts about 10.7 ms at speed 1 and 5.3 ms at speed 2.
        auto period = std::chrono::duration<double>(static_cast<double>(block) / rate / speed);
        // Counted from the previous deadline, not from now, so late wake-ups do not add up to
        // drift.
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
        auto now = std::chrono::steady_clock::now();
        // A clock up to 100 ms late renders without sleeping until it has caught up; beyond that
        // the lag is dropped, which avoids a long burst. At a very large speed the period is close
        // to zero, so it hardly sleeps.
        if (next > now)
          std::this_thread::sleep_until(next);
        else if (now - next > std::chrono::milliseconds(100))
          next = now;
      }
    });
  }
  std::vector<float> take_rendered() override {
    std::vector<float> v;
    // The swap empties `kept_` under the mutex the clock appends under, so each kept sample is
    // handed over once.
    slot_.locked([&](OutStreamState*) { v.swap(kept_); });
    return v;
  }
  uint64_t frames_rendered() const override { return rendered_.load(); }
  void remove() override {
    // Leaves the list first, so that new opens stop finding the device before its stream is
    // failed. A running clock is not stopped here; it just renders nothing more.
    unregister(registry().outputs, this);
    slot_.remove();
  }

  // Backend side.
  StreamConfig config() const { return slot_.config(); }
  bool is_default() const { return slot_.is_default(); }
  bool attach(OutStreamState* s) { return slot_.attach(s); }
  void detach(OutStreamState* s) { slot_.detach(s); }

 private:
  // Under the device mutex.
  std::vector<float> render_locked(OutStreamState* stream, size_t frames, size_t block) {
    std::vector<float> out;
    if (!stream || stream->failed) return out;
    const uint16_t ch = stream->config.channels;
    // Resizing fills with zeros, so the callback starts from silence, as in the PulseAudio write
    // callback.
    out.resize(frames * ch);
    for (size_t done = 0; done < frames;) {
      // The last block may be short: 1000 frames in blocks of 512 give calls of 512 and 488.
      size_t n = std::min(block, frames - done);
      stream->render(out.data() + done * ch, n);
      done += n;
    }
    // Counts frames, not samples, and only when a stream took the request.
    rendered_ += frames;
    return out;
  }

  Attachment<OutStreamState> slot_;
  std::thread clock_;
  std::atomic<bool> clock_quit_{false};
  bool keep_ = false;
  std::vector<float> kept_;
  std::atomic<uint64_t> rendered_{0};
};

struct InStreamState {
  InputCallback on_data;
  ErrorCallback on_error;
  StreamConfig config;
  std::atomic<bool> failed{false};
};

class NullIn final : public NullInputDevice {
 public:
  NullIn(std::string name, StreamConfig cfg, bool def) : slot_(std::move(name), cfg, def) {}
  const std::string& name() const override { return slot_.name(); }
  bool has_stream() const override { return slot_.attached(); }
  bool push(const void* data, size_t samples) override {
    return slot_.locked([&](InStreamState* s) {
      if (!s || s->failed) return false;
      // The block points at the caller's data without a copy, and `samples` is passed on as given.
      InputBlock b{s->config.format, s->config.channels, s->config.rate, data, samples};
      s->on_data(b);
      return true;
    });
  }
  void remove() override {
    unregister(registry().inputs, this);
    slot_.remove();
  }
  StreamConfig config() const { return slot_.config(); }
  bool is_default() const { return slot_.is_default(); }
  bool attach(InStreamState* s) { return slot_.attach(s); }
  void detach(InStreamState* s) { slot_.detach(s); }

 private:
  Attachment<InStreamState> slot_;
};

// A stream on a null device, output or input: it holds the device's attachment until it goes.
template <class Base, class Device, class State>
class NullStream final : public Base {
 public:
  NullStream(std::shared_ptr<Device> dev, std::unique_ptr<State> st) : dev_(std::move(dev)), st_(std::move(st)) {}
  // Runs before the members are destroyed, so the device lets go of the state before it is freed.
  ~NullStream() override { dev_->detach(st_.get()); }
  StreamConfig config() const override { return st_->config; }
  std::string device_name() const override { return dev_->name(); }
  bool failed() const override { return st_->failed; }

 private:
  std::shared_ptr<Device> dev_;
  std::unique_ptr<State> st_;
};

// The caller holds the registry mutex. Names and default marks need not be unique: the first match
// in order of adding wins.
template <class D>
std::shared_ptr<D> find_device(std::vector<std::shared_ptr<D>>& v, const std::optional<std::string>& name) {
  for (auto& d : v)
    if (name ? d->name() == *name : d->is_default()) return d;
  return nullptr;
}

// Opens a stream on the named device of `devices` (none: the default one) with the prepared state;
// `kind` ("output", "input") names the direction in the errors.
template <class Base, class Device, class State>
std::unique_ptr<Base> open_null_stream(std::vector<std::shared_ptr<Device>>& devices,
                                       const std::optional<std::string>& name,
                                       const std::optional<StreamConfig>& config, const std::string& kind,
                                       std::unique_ptr<State> st) {
  std::shared_ptr<Device> dev;
  {
    // Held for the lookup only; the shared pointer keeps the device alive afterwards, even if it
    // is removed meanwhile.
    std::lock_guard g(registry().m);
    dev = find_device(devices, name);
  }
  if (!dev) throw DeviceError(name ? "no such " + kind + " device: " + *name : "no default " + kind + " device");
  // Must come before attach(): a running clock may render as soon as the state is attached, and it
  // reads the channels and rate.
  st->config = config.value_or(dev->config());
  if (!dev->attach(st.get())) throw DeviceError("the device is busy or gone");
  return std::make_unique<NullStream<Base, Device, State>>(dev, std::move(st));
}

}  // namespace

void use_null_backend(bool on) { g_null = on; }
bool null_backend_active() { return g_null; }

std::shared_ptr<NullOutputDevice> NullOutputDevice::add(const std::string& name, StreamConfig config, bool is_default) {
  auto d = std::make_shared<NullOut>(name, config, is_default);
  std::lock_guard g(registry().m);
  registry().outputs.push_back(d);
  return d;
}

std::shared_ptr<NullInputDevice> NullInputDevice::add(const std::string& name, StreamConfig config, bool is_default) {
  auto d = std::make_shared<NullIn>(name, config, is_default);
  std::lock_guard g(registry().m);
  registry().inputs.push_back(d);
  return d;
}

void clear_null_devices() {
  std::vector<std::shared_ptr<NullOut>> outs;
  std::vector<std::shared_ptr<NullIn>> ins;
  {
    std::lock_guard g(registry().m);
    // Copied because remove() takes the registry mutex itself. The copies also keep each device
    // alive while its remove() runs.
    outs = registry().outputs;
    ins = registry().inputs;
  }
  for (auto& d : outs) d->remove();
  for (auto& d : ins) d->remove();
}

namespace detail {

std::vector<DeviceInfo> null_list(Direction d) {
  std::lock_guard g(registry().m);
  // A null device has no separate id, so its name fills both fields.
  std::vector<DeviceInfo> out;
  if (d == Direction::Output)
    for (auto& x : registry().outputs) out.push_back({x->name(), x->name(), x->is_default(), x->config()});
  else
    for (auto& x : registry().inputs) out.push_back({x->name(), x->name(), x->is_default(), x->config()});
  return out;
}

std::unique_ptr<OutputStream> null_open_output(const std::optional<std::string>& name,
                                               const std::optional<StreamConfig>& config, RenderCallback render,
                                               ErrorCallback on_error) {
  // The callbacks go in before open_null_stream() attaches the state, since they can be called
  // from then on.
  auto st = std::make_unique<OutStreamState>();
  st->render = std::move(render);
  st->on_error = std::move(on_error);
  return open_null_stream<OutputStream>(registry().outputs, name, config, "output", std::move(st));
}

std::unique_ptr<InputStream> null_open_input(const std::optional<std::string>& name,
                                             const std::optional<StreamConfig>& config, InputCallback on_data,
                                             ErrorCallback on_error) {
  auto st = std::make_unique<InStreamState>();
  st->on_data = std::move(on_data);
  st->on_error = std::move(on_error);
  return open_null_stream<InputStream>(registry().inputs, name, config, "input", std::move(st));
}

}  // namespace detail
}  // namespace vz::audio_io
