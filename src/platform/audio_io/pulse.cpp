// PulseAudio backend. Each stream owns a threaded main loop: its thread is the stream's thread, on which
// the write/read callbacks run the caller's data callbacks. Device lists use a short-lived connection.
// Every wait for the server is bounded.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include <unistd.h>

#include "platform/audio_io/backend.h"
#include "platform/audio_io/realtime.h"

namespace vz::audio_io::detail {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kConnectTimeout = std::chrono::seconds(5);
constexpr auto kOpTimeout = std::chrono::seconds(5);

std::optional<SampleFormat> from_pa(pa_sample_format_t f) {
  switch (f) {
    case PA_SAMPLE_U8:
      return SampleFormat::U8;
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE:
    case PA_SAMPLE_ALAW:
    case PA_SAMPLE_ULAW:
      return SampleFormat::I16;
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE:
      return SampleFormat::I24;
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
      return SampleFormat::I32;
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE:
      return SampleFormat::F32;
    default:
      return std::nullopt;
  }
}

pa_sample_format_t to_pa(SampleFormat f) {
  switch (f) {
    case SampleFormat::U8:
      return PA_SAMPLE_U8;
    case SampleFormat::I16:
      return PA_SAMPLE_S16LE;
    case SampleFormat::I24:
      return PA_SAMPLE_S24LE;
    case SampleFormat::I32:
      return PA_SAMPLE_S32LE;
    case SampleFormat::F32:
      return PA_SAMPLE_FLOAT32LE;
    default:
      return PA_SAMPLE_INVALID;
  }
}

StreamConfig config_of(const pa_sample_spec& ss) {
  return {ss.rate, ss.channels, from_pa(ss.format).value_or(SampleFormat::I16)};
}

// A connected context on a threaded main loop.
class Connection {
 public:
  Connection() {
    // The server takes only a few connections waiting to be accepted at a time: a burst of streams
    // opened together (sixteen callers starting at once) may find its socket full, which reads as a
    // refusal, and on a busy machine the server may take a second or so to drain it. Such a refusal is
    // tried again for up to two seconds, so a missing server still fails soon.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (int attempt = 0;; ++attempt) {
      int error = 0;
      std::string why = open_once(error);
      if (why.empty()) return;
      if (error != PA_ERR_CONNECTIONREFUSED || std::chrono::steady_clock::now() >= give_up)
        throw DeviceError("cannot connect to the sound server: " + why);
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(5 * (attempt + 1), 100)));
    }
  }
  ~Connection() { shutdown(); }

 private:
  // One attempt: empty when connected, else why not (with the context's error code).
  std::string open_once(int& error) {
    ml_ = pa_threaded_mainloop_new();
    if (!ml_) throw DeviceError("cannot create the PulseAudio main loop");
    // The loop's thread would be named "threaded-ml"; the studio's audio threads carry no name of
    // their own, so it takes the process's name like any plain thread.
    char comm[32] = {};
    if (FILE* f = std::fopen("/proc/self/comm", "r")) {
      if (std::fgets(comm, sizeof comm, f)) comm[std::strcspn(comm, "\n")] = '\0';
      std::fclose(f);
    }
    if (comm[0]) pa_threaded_mainloop_set_name(ml_, comm);
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Velvicast Zodudu");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "com.velvicast.zodudu");
    ctx_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(ml_), "Velvicast Zodudu", props);
    pa_proplist_free(props);
    if (!ctx_) {
      pa_threaded_mainloop_free(ml_);
      throw DeviceError("cannot create the PulseAudio context");
    }
    pa_context_set_state_callback(ctx_, &Connection::on_state, this);
    if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      error = pa_context_errno(ctx_);
      pa_context_unref(ctx_);
      ctx_ = nullptr;
      pa_threaded_mainloop_free(ml_);
      ml_ = nullptr;
      return pa_strerror(error);
    }
    pa_threaded_mainloop_start(ml_);
    lock();
    bool ok = wait_until(
        [&] {
          auto s = pa_context_get_state(ctx_);
          return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        },
        kConnectTimeout);
    auto s = pa_context_get_state(ctx_);
    if (!ok || s != PA_CONTEXT_READY) {
      error = ok ? pa_context_errno(ctx_) : PA_ERR_TIMEOUT;
      std::string why = ok ? pa_strerror(error) : "timed out";
      unlock();
      shutdown();
      return why;
    }
    unlock();
    return {};
  }

 public:
  void lock() { pa_threaded_mainloop_lock(ml_); }
  void unlock() { pa_threaded_mainloop_unlock(ml_); }
  pa_context* ctx() { return ctx_; }
  pa_threaded_mainloop* loop() { return ml_; }
  std::string last_error() { return pa_strerror(pa_context_errno(ctx_)); }
  bool in_loop_thread() { return pa_threaded_mainloop_in_thread(ml_); }

  // With the lock held: polls `pred` until true or the time is up.
  template <class F>
  bool wait_until(F pred, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (!pred()) {
      if (Clock::now() >= deadline) return false;
      unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      lock();
    }
    return true;
  }
  // With the lock held: waits for an operation to finish; false on time-out.
  bool finish(pa_operation* op) {
    if (!op) return false;
    bool ok = wait_until([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, kOpTimeout);
    if (!ok) pa_operation_cancel(op);
    pa_operation_unref(op);
    return ok;
  }

 private:
  static void on_state(pa_context*, void*) {}
  void shutdown() {
    if (!ml_) return;
    pa_threaded_mainloop_stop(ml_);
    if (ctx_) {
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
    }
    pa_threaded_mainloop_free(ml_);
    ml_ = nullptr;
    ctx_ = nullptr;
  }
  pa_threaded_mainloop* ml_ = nullptr;
  pa_context* ctx_ = nullptr;
};

struct Listing {
  std::string default_sink, default_source;
  std::vector<DeviceInfo> devices;
  bool failed = false;
};

// With the lock held.
std::vector<DeviceInfo> list_with(Connection& c, Direction d) {
  Listing L;
  bool ok = c.finish(pa_context_get_server_info(
      c.ctx(),
      [](pa_context*, const pa_server_info* i, void* u) {
        auto* l = static_cast<Listing*>(u);
        if (!i) return;
        if (i->default_sink_name) l->default_sink = i->default_sink_name;
        if (i->default_source_name) l->default_source = i->default_source_name;
      },
      &L));
  if (!ok) throw DeviceError("the sound server did not answer: " + c.last_error());
  if (d == Direction::Output) {
    ok = c.finish(pa_context_get_sink_info_list(
        c.ctx(),
        [](pa_context*, const pa_sink_info* i, int eol, void* u) {
          auto* l = static_cast<Listing*>(u);
          if (eol < 0) l->failed = true;
          if (eol || !i) return;
          if (!i->description || !*i->description) return;  // no readable name
          l->devices.push_back({i->description, i->name, l->default_sink == i->name, config_of(i->sample_spec)});
        },
        &L));
  } else {
    ok = c.finish(pa_context_get_source_info_list(
        c.ctx(),
        [](pa_context*, const pa_source_info* i, int eol, void* u) {
          auto* l = static_cast<Listing*>(u);
          if (eol < 0) l->failed = true;
          if (eol || !i) return;
          if (i->monitor_of_sink != PA_INVALID_INDEX) return;  // a sink's monitor is not an input
          if (!i->description || !*i->description) return;
          l->devices.push_back({i->description, i->name, l->default_source == i->name, config_of(i->sample_spec)});
        },
        &L));
  }
  if (!ok || L.failed) throw DeviceError("cannot list the audio devices: " + c.last_error());
  return L.devices;
}

// Resolves the device of a new stream: the named one (exact description) or the default one.
DeviceInfo resolve(Connection& c, Direction d, const std::optional<std::string>& name) {
  auto list = list_with(c, d);
  for (auto& dev : list)
    if (name ? dev.name == *name : dev.is_default) return dev;
  if (name) throw DeviceError("no such audio device: " + *name);
  if (!list.empty()) return list.front();
  throw DeviceError(d == Direction::Output ? "no output device" : "no input device");
}

pa_sample_spec spec_for(const StreamConfig& cfg) {
  pa_sample_spec ss{};
  ss.format = to_pa(cfg.format);
  ss.rate = cfg.rate;
  ss.channels = static_cast<uint8_t>(cfg.channels);
  if (ss.format == PA_SAMPLE_INVALID)
    throw DeviceError(std::string("the sound server does not take the sample format ") + format_name(cfg.format));
  if (!pa_sample_spec_valid(&ss)) throw DeviceError("invalid stream configuration");
  return ss;
}

// The common part of playback and capture streams.
class PulseStream {
 protected:
  void watch(pa_stream* s) { pa_stream_set_state_callback(s, &PulseStream::on_state, this); }
  static void on_state(pa_stream* s, void* u) {
    auto* self = static_cast<PulseStream*>(u);
    auto st = pa_stream_get_state(s);
    if ((st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) && self->running_ && !self->closing_) {
      self->report(st == PA_STREAM_FAILED ? self->conn_->last_error() : "the stream was terminated");
    }
  }
  static void on_ctx_state(pa_context* c, void* u) {
    auto* self = static_cast<PulseStream*>(u);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c)) && self->running_ && !self->closing_)
      self->report("lost the connection to the sound server: " + self->conn_->last_error());
  }
  void report(const std::string& why) {
    if (failed_.exchange(true)) return;
    if (on_error_) on_error_("the audio device is no longer available: " + why);
  }
  void connect_stream(bool playback, const DeviceInfo& dev, bool follow_default, const StreamConfig& cfg) {
    pa_sample_spec ss = spec_for(cfg);
    pa_channel_map map;
    pa_channel_map_init_auto(&map, ss.channels, PA_CHANNEL_MAP_WAVEEX);
    stream_ = pa_stream_new(conn_->ctx(), playback ? "Playback" : "Capture", &ss, &map);
    if (!stream_) throw DeviceError("cannot create the stream: " + conn_->last_error());
    watch(stream_);
    pa_context_set_state_callback(conn_->ctx(), &PulseStream::on_ctx_state, this);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(80 * 1000, &ss));
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(20 * 1000, &ss));
    // No timing updates: nothing here reads the stream's latency, and with them every write asks the
    // server for timing data, whose answer wakes the stream's thread once more per period.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | (follow_default ? 0 : PA_STREAM_DONT_MOVE));
    const char* target = follow_default ? nullptr : dev.id.c_str();
    int r = playback ? pa_stream_connect_playback(stream_, target, &attr, flags, nullptr, nullptr)
                     : pa_stream_connect_record(stream_, target, &attr, flags);
    if (r < 0) throw DeviceError("cannot open the stream: " + conn_->last_error());
    bool ok = conn_->wait_until(
        [&] {
          auto s = pa_stream_get_state(stream_);
          return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
        },
        kOpTimeout);
    if (!ok) throw DeviceError("cannot open the stream: timed out");
    if (pa_stream_get_state(stream_) != PA_STREAM_READY)
      throw DeviceError("cannot open the stream: " + conn_->last_error());
    running_ = true;
  }
  void close() {
    if (!conn_) return;
    conn_->lock();
    closing_ = true;
    if (stream_) {
      pa_stream_set_write_callback(stream_, nullptr, nullptr);
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    pa_context_set_state_callback(conn_->ctx(), nullptr, nullptr);
    conn_->unlock();
    conn_.reset();
  }

  std::unique_ptr<Connection> conn_;
  pa_stream* stream_ = nullptr;
  ErrorCallback on_error_;
  StreamConfig cfg_;
  std::string device_;
  std::atomic<bool> failed_{false};
  bool running_ = false, closing_ = false;
};

class PulseOutput final : public OutputStream, PulseStream {
 public:
  PulseOutput(const std::optional<std::string>& name, const std::optional<StreamConfig>& config, RenderCallback render,
              ErrorCallback on_error)
      : render_(std::move(render)) {
    on_error_ = std::move(on_error);
    conn_ = std::make_unique<Connection>();
    conn_->lock();
    try {
      DeviceInfo dev = resolve(*conn_, Direction::Output, name);
      cfg_ = config.value_or(dev.default_config);
      device_ = dev.name;
      scratch_.assign(kScratchFrames * cfg_.channels, 0.0f);
      frame_bytes_ = bytes_per_sample(cfg_.format) * cfg_.channels;
      bytes_.assign(kScratchFrames * frame_bytes_, 0);
      connect_stream_with_writer(dev, !name);
      ask_realtime();
    } catch (...) {
      conn_->unlock();
      close();
      throw;
    }
    conn_->unlock();
    // Refused directly: RealtimeKit may still grant it (a D-Bus call, made here rather than on the loop).
    if (!scheduling_.realtime && elevation_.tid > 0)
      scheduling_ = make_thread_realtime_by_rtkit(elevation_.tid, scheduling_);
  }
  ~PulseOutput() override { close(); }
  StreamConfig config() const override { return cfg_; }
  std::string device_name() const override { return device_; }
  bool failed() const override { return failed_; }
  std::string scheduling() const override { return scheduling_.text; }

 private:
  static constexpr size_t kScratchFrames = 4096;
  void connect_stream_with_writer(const DeviceInfo& dev, bool follow_default) {
    // The write callback is installed before connecting so the first request is served.
    pa_sample_spec ss = spec_for(cfg_);
    (void)ss;
    write_ready_ = true;
    connect_stream(true, dev, follow_default, cfg_);
    pa_stream_set_write_callback(stream_, &PulseOutput::on_write, this);
    size_t want = pa_stream_writable_size(stream_);
    if (want != static_cast<size_t>(-1) && want > 0) on_write(stream_, want, this);
  }
  // With the lock held: the loop's thread, which runs the render callback, asks for real-time
  // scheduling once, before its first wait after the stream is up.
  struct Elevation {
    std::atomic<bool> done{false};
    pid_t tid = 0;
    SchedulingGrant grant;
  };
  void ask_realtime() {
    pa_mainloop_api_once(
        pa_threaded_mainloop_get_api(conn_->loop()),
        [](pa_mainloop_api*, void* u) {
          auto* e = static_cast<Elevation*>(u);
          e->tid = gettid();
          e->grant = make_current_thread_realtime();
          e->done.store(true, std::memory_order_release);
        },
        &elevation_);
    if (conn_->wait_until([&] { return elevation_.done.load(std::memory_order_acquire); }, kOpTimeout))
      scheduling_ = elevation_.grant;
  }
  // The device's samples are made in a buffer of the stream's own and handed over in one write, which
  // copies them into the server's memory: one call into the library per period instead of two (each
  // call of the library is a system call on its own, to check for a fork).
  static void on_write(pa_stream* s, size_t nbytes, void* u) {
    auto* self = static_cast<PulseOutput*>(u);
    while (nbytes >= self->frame_bytes_) {
      const size_t frames = std::min(nbytes / self->frame_bytes_, kScratchFrames);
      std::memset(self->scratch_.data(), 0, frames * self->cfg_.channels * sizeof(float));
      self->render_(self->scratch_.data(), frames);
      float_to_format(self->scratch_.data(), frames * self->cfg_.channels, self->cfg_.format, self->bytes_.data());
      if (pa_stream_write(s, self->bytes_.data(), frames * self->frame_bytes_, nullptr, 0, PA_SEEK_RELATIVE) < 0)
        return;
      nbytes -= frames * self->frame_bytes_;
    }
  }
  RenderCallback render_;
  std::vector<float> scratch_;
  std::vector<uint8_t> bytes_;  // the device's samples of one write
  size_t frame_bytes_ = 0;
  bool write_ready_ = false;
  Elevation elevation_;
  SchedulingGrant scheduling_;
};

class PulseInput final : public InputStream, PulseStream {
 public:
  PulseInput(const std::optional<std::string>& name, const std::optional<StreamConfig>& config, InputCallback on_data,
             ErrorCallback on_error)
      : on_data_(std::move(on_data)) {
    on_error_ = std::move(on_error);
    conn_ = std::make_unique<Connection>();
    conn_->lock();
    try {
      DeviceInfo dev = resolve(*conn_, Direction::Input, name);
      cfg_ = config.value_or(dev.default_config);
      device_ = dev.name;
      connect_stream(false, dev, !name, cfg_);
      pa_stream_set_read_callback(stream_, &PulseInput::on_read, this);
    } catch (...) {
      conn_->unlock();
      close();
      throw;
    }
    conn_->unlock();
  }
  ~PulseInput() override { close(); }
  StreamConfig config() const override { return cfg_; }
  std::string device_name() const override { return device_; }
  bool failed() const override { return failed_; }

 private:
  static void on_read(pa_stream* s, size_t, void* u) {
    auto* self = static_cast<PulseInput*>(u);
    const size_t bps = bytes_per_sample(self->cfg_.format);
    while (pa_stream_readable_size(s) > 0) {
      const void* data = nullptr;
      size_t nbytes = 0;
      if (pa_stream_peek(s, &data, &nbytes) < 0) return;
      if (nbytes == 0) return;
      if (data) {
        InputBlock b{self->cfg_.format, self->cfg_.channels, self->cfg_.rate, data, nbytes / bps};
        self->on_data_(b);
      }
      pa_stream_drop(s);
    }
  }
  InputCallback on_data_;
};

}  // namespace

std::vector<DeviceInfo> pulse_list(Direction d) {
  Connection c;
  c.lock();
  try {
    auto v = list_with(c, d);
    c.unlock();
    return v;
  } catch (...) {
    c.unlock();
    throw;
  }
}

std::unique_ptr<OutputStream> pulse_open_output(const std::optional<std::string>& name,
                                                const std::optional<StreamConfig>& config, RenderCallback render,
                                                ErrorCallback on_error) {
  return std::make_unique<PulseOutput>(name, config, std::move(render), std::move(on_error));
}

std::unique_ptr<InputStream> pulse_open_input(const std::optional<std::string>& name,
                                              const std::optional<StreamConfig>& config, InputCallback on_data,
                                              ErrorCallback on_error) {
  return std::make_unique<PulseInput>(name, config, std::move(on_data), std::move(on_error));
}

}  // namespace vz::audio_io::detail
