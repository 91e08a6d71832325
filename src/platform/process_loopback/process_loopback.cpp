/*
 * Captures the sound of chosen processes by recording the monitor of each matching playback
 * stream, and answers one-off questions to the PulseAudio server. The questions use Query, which
 * drives a plain main loop on the calling thread with a time limit. A capture uses PulseCapture,
 * whose own loop thread reacts to the server: context ready leads to a subscription and a listing,
 * each listed stream goes through consider(), and its state and data callbacks follow. The maps
 * and readiness flags belong to that thread, while callers on other threads see the atomics.
 */
#include "platform/process_loopback/process_loopback.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <map>
#include <thread>

namespace vz::process_loopback {

namespace {

// Applies to each run_until call, so connecting and then asking one question can take about twice
// this long.
constexpr auto kQueryLimit = std::chrono::seconds(3);

pa_sample_spec wanted_spec() { return pa_sample_spec{PA_SAMPLE_S16LE, kRate, kChannels}; }

std::optional<uint32_t> pid_of(const pa_proplist* props) {
  const char* text = props ? pa_proplist_gets(props, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
  if (!text || !*text) return std::nullopt;
  char* end = nullptr;
  // The whole text must be a non-zero number that fits 32 bits: "1234" gives 1234, while "12x" and
  // "0" give none.
  const unsigned long v = std::strtoul(text, &end, 10);
  if (*end != '\0' || v == 0 || v > 0xFFFFFFFFul) return std::nullopt;
  return static_cast<uint32_t>(v);
}

pa_proplist* studio_props() {
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Velvicast Zodudu");
  pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "com.velvicast.zodudu");
  return props;
}

// A short blocking session on a plain main loop, for one-off questions to the server.
class Query {
 public:
  Query() {
    ml_ = pa_mainloop_new();
    pa_proplist* props = studio_props();
    ctx_ = pa_context_new_with_proplist(pa_mainloop_get_api(ml_), "Velvicast Zodudu", props);
    pa_proplist_free(props);
    if (!ctx_ || pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
    // The wait also ends when the connection fails, which is why the state is checked once more
    // for READY below.
    ok_ = run_until([&] {
      const auto s = pa_context_get_state(ctx_);
      return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    });
    ok_ = ok_ && pa_context_get_state(ctx_) == PA_CONTEXT_READY;
  }
  ~Query() {
    if (ctx_) {
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
    }
    if (ml_) pa_mainloop_free(ml_);
  }
  bool ok() const { return ok_; }
  pa_context* ctx() { return ctx_; }
  template <class F>
  bool run_until(F done) {
    const auto until = std::chrono::steady_clock::now() + kQueryLimit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      // The iteration does not block, so the deadline is still checked when the server sends
      // nothing; the short sleep below keeps the loop from spinning.
      if (pa_mainloop_iterate(ml_, 0, nullptr) < 0) return false;
      if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // Takes over the reference to op. True means the operation is no longer running, not that the
  // server granted it. On a timeout it is cancelled, so its callback cannot write to the caller's
  // data later.
  bool finish(pa_operation* op) {
    if (!op) return false;
    const bool done = run_until([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    if (!done) pa_operation_cancel(op);
    pa_operation_unref(op);
    return done;
  }

 private:
  pa_mainloop* ml_ = nullptr;
  pa_context* ctx_ = nullptr;
  bool ok_ = false;
};

class PulseCapture;

// One recorded playback stream. Its address is the user data of the stream's callbacks, so it
// lives behind a unique_ptr and must stay in place until close_stream has cleared them.
struct StreamEntry {
  PulseCapture* owner = nullptr;
  uint32_t sink_input = 0;
  pa_stream* stream = nullptr;
  bool ready = false;
  bool ended = false;
};

class PulseCapture final : public Capture {
 public:
  explicit PulseCapture(Events events) : events_(std::move(events)) {}
  ~PulseCapture() override {
    if (!ml_) return;
    // Joins the loop thread first; after that no callback runs beside this one and the loop-only
    // members can be touched here without a lock. It must not be reached from one of the capture's
    // own callbacks, as the thread would wait for itself.
    pa_threaded_mainloop_stop(ml_);
    for (auto& [_, e] : streams_) close_stream(*e);
    streams_.clear();
    if (ctx_) {
      // Cleared before disconnecting, so that the resulting TERMINATED state is not reported as a
      // failure.
      pa_context_set_state_callback(ctx_, nullptr, nullptr);
      pa_context_set_subscribe_callback(ctx_, nullptr, nullptr);
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
    }
    pa_threaded_mainloop_free(ml_);
  }

  // Returns 0 once the connection is under way; its outcome arrives through on_ready. On an error
  // the half-built members are left for the destructor, which copes with a null loop or context.
  uint32_t open() {
    ml_ = pa_threaded_mainloop_new();
    if (!ml_) return server_error_code(PA_ERR_INTERNAL);
    // Like the device layer's stream threads, the loop's thread carries the process's name rather than
    // the library's "threaded-ml".
    char comm[32] = {};
    if (FILE* f = std::fopen("/proc/self/comm", "r")) {
      if (std::fgets(comm, sizeof comm, f)) comm[std::strcspn(comm, "\n")] = '\0';
      std::fclose(f);
    }
    if (comm[0]) pa_threaded_mainloop_set_name(ml_, comm);
    pa_proplist* props = studio_props();
    ctx_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(ml_), "Velvicast Zodudu", props);
    pa_proplist_free(props);
    if (!ctx_) return server_error_code(PA_ERR_INTERNAL);
    pa_context_set_state_callback(ctx_, &PulseCapture::on_context_state, this);
    pa_context_set_subscribe_callback(ctx_, &PulseCapture::on_subscription, this);
    if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return server_error_code(pa_context_errno(ctx_));
    // Started last: until here no other thread uses the context, so the calls above need no loop
    // lock.
    if (pa_threaded_mainloop_start(ml_) < 0) return server_error_code(PA_ERR_INTERNAL);
    return 0;
  }

  void start() override { started_.store(true, std::memory_order_release); }
  // Writes error in either case, with 0 meaning no failure so far.
  bool failed(uint32_t& error) const override {
    error = failure_.load(std::memory_order_acquire);
    return error != 0;
  }
  bool format_ok() const override { return !format_wrong_.load(std::memory_order_acquire); }
  size_t stream_count() const override { return open_streams_.load(std::memory_order_acquire); }

 private:
  static void on_context_state(pa_context* c, void* u) {
    auto* self = static_cast<PulseCapture*>(u);
    switch (pa_context_get_state(c)) {
      case PA_CONTEXT_READY: {
        // Subscribed before listing, so a stream that appears in between is not missed. One
        // reported by both is dropped as a duplicate in consider(). Releasing the operation handle
        // does not cancel the request.
        pa_operation_unref(pa_context_subscribe(c, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr));
        pa_operation_unref(pa_context_get_sink_input_info_list(c, &PulseCapture::on_initial_input, self));
        break;
      }
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED: {
        const uint32_t code = server_error_code(pa_context_errno(c));
        // A failure before readiness goes to on_ready, a later one to failure_ for failed() to
        // report. The fallback code keeps failure_ non-zero even when the context gives no error
        // number.
        if (!self->ready_sent_)
          self->send_ready(code);
        else
          self->failure_.store(code ? code : server_error_code(PA_ERR_CONNECTIONTERMINATED));
        break;
      }
      default:
        break;
    }
  }

  static void on_initial_input(pa_context*, const pa_sink_input_info* i, int eol, void* u) {
    auto* self = static_cast<PulseCapture*>(u);
    if (eol) {
      self->initial_listed_ = true;
      // Needed here because, with no matching stream, no stream callback would come to trigger the
      // check.
      self->check_ready();
      return;
    }
    if (i) self->consider(*i);
  }

  static void on_later_input(pa_context*, const pa_sink_input_info* i, int eol, void* u) {
    if (!eol && i) static_cast<PulseCapture*>(u)->consider(*i);
  }

  static void on_subscription(pa_context* c, pa_subscription_event_type_t t, uint32_t index, void* u) {
    // The event value packs the kind of object and the kind of change, so each is masked out
    // separately. Removals are not handled here; the record stream's own state change reports
    // them.
    if ((t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
    const auto kind = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // A new stream, or one that changed (moved to another sink: its old capture ended).
    if (kind == PA_SUBSCRIPTION_EVENT_NEW || kind == PA_SUBSCRIPTION_EVENT_CHANGE)
      pa_operation_unref(pa_context_get_sink_input_info(c, index, &PulseCapture::on_later_input, u));
  }

  // Opens a capture for a playback stream unless its index already has an entry or its process is
  // not wanted. An ended entry still counts until reap() removes it. If any step fails, the stream
  // is released and no entry is kept, so a later event can try again.
  void consider(const pa_sink_input_info& i) {
    if (streams_.count(i.index)) return;
    const auto pid = pid_of(i.proplist);
    if (!pid || !events_.belongs || !events_.belongs(*pid)) return;
    auto entry = std::make_unique<StreamEntry>();
    entry->owner = this;
    entry->sink_input = i.index;
    const pa_sample_spec format = wanted_spec();
    entry->stream = pa_stream_new(ctx_, "Velvicast Zodudu caller capture", &format, nullptr);
    if (!entry->stream) return;
    if (pa_stream_set_monitor_stream(entry->stream, i.index) < 0) {
      pa_stream_unref(entry->stream);
      return;
    }
    pa_stream_set_state_callback(entry->stream, &PulseCapture::on_stream_state, entry.get());
    pa_stream_set_read_callback(entry->stream, &PulseCapture::on_read, entry.get());
    pa_stream_set_overflow_callback(entry->stream, &PulseCapture::on_overflow, entry.get());
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    // Asks for fragments of 10 ms: 441 frames of 4 bytes, 1764 bytes. With
    // PA_STREAM_ADJUST_LATENCY the server tunes the source's latency towards that size.
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(10000, &format));
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(entry->stream, nullptr, &attr, flags) < 0) {
      pa_stream_unref(entry->stream);
      return;
    }
    streams_[i.index] = std::move(entry);
  }

  static void on_stream_state(pa_stream* s, void* u) {
    auto* e = static_cast<StreamEntry*>(u);
    PulseCapture* self = e->owner;
    switch (pa_stream_get_state(s)) {
      case PA_STREAM_READY: {
        e->ready = true;
        // Paired with the decrement in end_stream, which checks ready so that a stream that failed
        // while connecting is not subtracted.
        self->open_streams_.fetch_add(1);
        const pa_sample_spec* got = pa_stream_get_sample_spec(s);
        const pa_sample_spec want = wanted_spec();
        // The flag is never reset, so one stream with another format makes format_ok() false for
        // the rest of the capture.
        if (!got || got->format != want.format || got->rate != want.rate || got->channels != want.channels)
          self->format_wrong_.store(true);
        self->check_ready();
        break;
      }
      case PA_STREAM_FAILED:
      case PA_STREAM_TERMINATED:
        self->end_stream(*e);
        break;
      default:
        break;
    }
  }

  static void on_read(pa_stream* s, size_t, void* u) {
    auto* e = static_cast<StreamEntry*>(u);
    PulseCapture* self = e->owner;
    while (pa_stream_readable_size(s) > 0) {
      const void* data = nullptr;
      size_t bytes = 0;
      // Zero bytes means the buffer is empty and there is nothing to drop. A null data pointer
      // with a non-zero size is a hole; it is passed on as silence and must be dropped like a
      // normal block.
      if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) break;
      if (self->started_.load(std::memory_order_acquire) && self->events_.on_data)
        self->events_.on_data(e->sink_input, static_cast<const int16_t*>(data), bytes / (2 * kChannels));
      pa_stream_drop(s);
    }
  }

  static void on_overflow(pa_stream*, void* u) {
    auto* self = static_cast<StreamEntry*>(u)->owner;
    if (self->started_.load(std::memory_order_acquire) && self->events_.on_discontinuity)
      self->events_.on_discontinuity();
  }

  // On the loop thread: the stream's capture is over; its entry goes at the next look (not inside its
  // own callback).
  void end_stream(StreamEntry& e) {
    // Keeps the counter, the end event and the scheduled reap to one round per entry.
    if (e.ended) return;
    e.ended = true;
    if (e.ready) open_streams_.fetch_sub(1);
    if (events_.on_stream_end) events_.on_stream_end(e.sink_input);
    pa_mainloop_api_once(pa_threaded_mainloop_get_api(ml_), &PulseCapture::reap, this);
    // A stream that ended before becoming ready no longer holds back readiness, so it may have
    // been the last one awaited.
    check_ready();
  }

  // Ended entries go; a playback stream that still exists (it moved to another sink, which ends its
  // monitor) is looked at again, a few times at most.
  static void reap(pa_mainloop_api*, void* u) {
    auto* self = static_cast<PulseCapture*>(u);
    for (auto it = self->streams_.begin(); it != self->streams_.end();) {
      if (it->second->ended) {
        const uint32_t index = it->first;
        close_stream(*it->second);
        it = self->streams_.erase(it);
        // The count is kept per playback stream index for the capture's lifetime: the first three
        // ends trigger a new lookup, the fourth does not. A stream that is really gone yields no
        // info, so nothing is reopened.
        if (++self->reopened_[index] <= kMaxReopen)
          pa_operation_unref(pa_context_get_sink_input_info(self->ctx_, index, &PulseCapture::on_later_input, self));
      } else {
        ++it;
      }
    }
  }

  static void close_stream(StreamEntry& e) {
    if (!e.stream) return;
    // Callbacks go first, because disconnecting changes the state and would otherwise call back
    // into end_stream for an entry being removed.
    pa_stream_set_state_callback(e.stream, nullptr, nullptr);
    pa_stream_set_read_callback(e.stream, nullptr, nullptr);
    pa_stream_set_overflow_callback(e.stream, nullptr, nullptr);
    if (pa_stream_get_state(e.stream) == PA_STREAM_READY || pa_stream_get_state(e.stream) == PA_STREAM_CREATING)
      pa_stream_disconnect(e.stream);
    pa_stream_unref(e.stream);
    e.stream = nullptr;
  }

  // Reports success once the initial listing is complete and no entry is still connecting. With
  // one stream ready and one ended it reports; with one still being created it waits for that
  // stream's next state change.
  void check_ready() {
    if (ready_sent_ || !initial_listed_) return;
    for (auto& [_, e] : streams_)
      if (!e->ready && !e->ended) return;
    send_ready(0);
  }

  void send_ready(uint32_t code) {
    ready_sent_ = true;
    // Moved to a local so that whatever the callback holds is freed when this returns. The member
    // is set to null explicitly, as a moved-from function has no specified content.
    auto ready = std::move(events_.on_ready);
    events_.on_ready = nullptr;
    if (ready) ready(code);
  }

  Events events_;
  pa_threaded_mainloop* ml_ = nullptr;
  pa_context* ctx_ = nullptr;
  static constexpr int kMaxReopen = 3;
  std::map<uint32_t, std::unique_ptr<StreamEntry>> streams_;  // loop thread only
  std::map<uint32_t, int> reopened_;                          // loop thread only
  bool initial_listed_ = false;                               // loop thread only
  bool ready_sent_ = false;                                   // loop thread only
  // These cross threads: start() sets the first for the loop thread, and the loop thread writes
  // the other three for the query methods.
  std::atomic<bool> started_{false};
  std::atomic<bool> format_wrong_{false};
  std::atomic<uint32_t> failure_{0};
  std::atomic<size_t> open_streams_{0};
};

}  // namespace

uint32_t server_error_code(int pa_error) {
  // Keeps the low 16 bits under a fixed prefix: error 6 becomes 0x80070006, and 0 stays 0 for
  // success.
  return pa_error == 0 ? 0u : 0x80070000u | (static_cast<uint32_t>(pa_error) & 0xFFFFu);
}

std::optional<uint32_t> server_protocol_version() {
  Query q;
  if (!q.ok()) return std::nullopt;
  return pa_context_get_server_protocol_version(q.ctx());
}

std::vector<PlayingProcess> playing_processes() {
  std::vector<PlayingProcess> out;
  Query q;
  if (!q.ok()) return out;
  // The callback runs inside finish() on this thread, so pointing it at the local vector is sound.
  // A process with two playback streams is listed twice, and after a timeout the entries received
  // so far are returned.
  q.finish(pa_context_get_sink_input_info_list(
      q.ctx(),
      [](pa_context*, const pa_sink_input_info* i, int eol, void* u) {
        if (eol || !i) return;
        const auto pid = pid_of(i->proplist);
        if (!pid) return;
        const char* name = pa_proplist_gets(i->proplist, PA_PROP_APPLICATION_NAME);
        static_cast<std::vector<PlayingProcess>*>(u)->push_back({*pid, name ? name : ""});
      },
      &out));
  return out;
}

std::unique_ptr<Capture> Capture::begin(Events events, uint32_t& error) {
  auto capture = std::make_unique<PulseCapture>(std::move(events));
  // The loop thread is already running when this returns 0, so callbacks, on_ready included, may
  // come before the caller holds the returned pointer.
  error = capture->open();
  if (error != 0) return nullptr;
  return capture;
}

}  // namespace vz::process_loopback
