/*
 * Plans a crossfade from cue points and durations, then plays it through two sinks on one output.
 * Each sink gets a source already cut to its part of the plan, while a detached thread moves both
 * volumes by the steady clock. That thread and the CrossfadePreview in the slot share the sinks,
 * so either may let go first. A new request stops the old preview before it does anything else.
 */
#include "audio/crossfade_preview.h"

#include <algorithm>
#include <thread>

#include "audio/file_gains.h"
#include "platform/playback/adapters.h"
#include "platform/playback/decoder.h"

namespace vz {

namespace {
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Unsigned subtraction that stops at 0, where a plain a - b would wrap to a huge length.
uint64_t sub0(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

// Sets the players' gains in 12 ms steps from the clock until the preview's length has passed.
void run_gain_thread(std::shared_ptr<playback::Sink> out, std::shared_ptr<playback::Sink> in, CrossfadePlan plan,
                     float volume) {
  const auto start = Clock::now();
  bool incoming_started = false;
  uint64_t t = 0;
  do {
    std::this_thread::sleep_for(milliseconds(12));
    // Ends the thread early once neither sink has anything left; otherwise it runs until
    // plan.total.
    if (out->empty() && in->empty()) return;
    auto elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
    // Capped at plan.total, so the last pass sets the gains for the exact end before the loop
    // stops.
    t = std::min<uint64_t>(static_cast<uint64_t>(elapsed), plan.total);
    if (t >= plan.pre_roll) {
      // The incoming sink was left paused; the first tick at or after the pre-roll starts it,
      // once.
      if (!incoming_started) {
        in->play();
        incoming_started = true;
      }
      float g_out = 1.0f, g_in = 0.0f;
      crossfade_gains(plan, t, g_out, g_in);
      out->set_volume(g_out * volume);
      in->set_volume(g_in * volume);
    }
  } while (t < plan.total);
  out->stop();
  in->stop();
}
}  // namespace

// A cue-out before the start gives length 0, and one past a known duration is cut to it: cues 2000
// and 12000 in a 10000 ms track give start 2000, length 8000. With an unknown duration only a
// cue-out can give a length.
void track_span(std::optional<uint64_t> cue_in, std::optional<uint64_t> cue_out, uint64_t duration_ms, uint64_t& start,
                uint64_t& length) {
  if (duration_ms > 0) {
    start = std::min(cue_in.value_or(0), duration_ms);
    uint64_t end = cue_out.value_or(duration_ms);
    length = end >= start ? std::min(end, duration_ms) - start : 0;
  } else {
    start = cue_in.value_or(0);
    length = (cue_out && *cue_out >= start) ? *cue_out - start : 0;
  }
}

CrossfadePlan plan_crossfade(const CrossfadeRequest& r, uint64_t out_duration_ms, uint64_t in_duration_ms) {
  CrossfadePlan p{};
  track_span(r.outgoing_cue_in_ms, r.outgoing_cue_out_ms, out_duration_ms, p.out_start, p.out_length);
  track_span(r.incoming_cue_in_ms, r.incoming_cue_out_ms, in_duration_ms, p.in_start, p.in_length);
  // The overlap must fit inside both tracks and is capped at 30 s. For lengths 180000 and 5000
  // with overlap 4000, the pre-roll is 2000, the post-roll is 1000 (all that the incoming track
  // has left) and the total is 7000.
  p.overlap = std::min({r.overlap_ms, p.out_length, p.in_length, uint64_t{30'000}});
  p.pre_roll = std::min<uint64_t>(sub0(p.out_length, p.overlap), 2'000);
  p.post_roll = std::min<uint64_t>(sub0(p.in_length, p.overlap), 2'000);
  p.total = p.pre_roll + p.overlap + p.post_roll;
  // Fades no longer than the overlap keep the subtraction in crossfade_gains from wrapping.
  p.fade_out = std::min(r.fade_out_ms, p.overlap);
  p.fade_in = std::min(r.fade_in_ms, p.overlap);
  return p;
}

// The fade-out is aligned to the end of the overlap and the fade-in to its start. With pre-roll
// 2000, overlap 5000, fade-out 2000 and fade-in 4000, t = 6000 gives u = 4000 and s = 3000, so
// g_out is 0.5 and g_in has just reached 1.
void crossfade_gains(const CrossfadePlan& plan, uint64_t t, float& g_out, float& g_in) {
  if (t < plan.pre_roll) {
    g_out = 1.0f;
    g_in = 0.0f;
    return;
  }
  const uint64_t u = t - plan.pre_roll;
  // Without a fade-out the outgoing track holds full gain and cuts off at the end of the overlap.
  if (plan.fade_out == 0) {
    g_out = u < plan.overlap ? 1.0f : 0.0f;
  } else {
    const uint64_t s = plan.overlap - plan.fade_out;
    g_out =
        u <= s ? 1.0f : std::clamp(1.0f - static_cast<float>(u - s) / static_cast<float>(plan.fade_out), 0.0f, 1.0f);
  }
  g_in = plan.fade_in == 0 ? 1.0f : std::min(static_cast<float>(u) / static_cast<float>(plan.fade_in), 1.0f);
}

void CrossfadePreview::stop() {
  outgoing_->stop();
  incoming_->stop();
}

bool CrossfadePreview::has_sound() const { return !outgoing_->empty() || !incoming_->empty(); }

void stop_crossfade_preview(std::unique_ptr<EnginePreview>& slot) {
  if (!slot) return;
  slot->stop();
  slot.reset();
}

Result<uint64_t> preview_crossfade(std::unique_ptr<EnginePreview>& slot, const std::optional<std::string>& device_name,
                                   float volume, const CrossfadeRequest& r) {
  using R = Result<uint64_t>;
  // Done before any check, so a request that fails leaves the slot empty.
  stop_crossfade_preview(slot);
  // Both files are opened before either is decoded, so that a missing file is named first.
  std::unique_ptr<playback::Decoder> out_dec, in_dec;
  std::string out_decode_error, in_decode_error;
  auto open = [](const std::string& path, std::unique_ptr<playback::Decoder>& dec, std::string& decode_error,
                 const char* open_prefix) -> Result<void> {
    // A file that cannot be opened ends the request at once. Other exceptions leave dec null and
    // keep their text, to be reported after both opens.
    try {
      dec = playback::Decoder::open(path);
    } catch (const playback::FileOpenError& e) {
      return fail(std::string(open_prefix) + e.what());
    } catch (const std::exception& e) {
      decode_error = e.what();
    }
    return {};
  };
  if (auto opened = open(r.outgoing_path, out_dec, out_decode_error, "Не удалось открыть уходящий трек: "); !opened)
    return opened.failure();
  if (auto opened = open(r.incoming_path, in_dec, in_decode_error, "Не удалось открыть входящий трек: "); !opened)
    return opened.failure();
  if (!out_dec) return R::error("Не удалось декодировать уходящий трек: " + out_decode_error);
  const float out_gain = lookup_file_gain(r.outgoing_path);
  if (!in_dec) return R::error("Не удалось декодировать входящий трек: " + in_decode_error);
  const float in_gain = lookup_file_gain(r.incoming_path);

  // 0 stands for an unknown duration, as track_span expects.
  const uint64_t d_out = out_dec->total_duration() ? whole_ms(*out_dec->total_duration()) : 0;
  const uint64_t d_in = in_dec->total_duration() ? whole_ms(*in_dec->total_duration()) : 0;
  const CrossfadePlan plan = plan_crossfade(r, d_out, d_in);

  auto opened = open_preview_output(device_name);
  if (!opened.ok()) return R::error(opened.error_text());
  PreviewOutput output = std::move(opened.value());

  std::shared_ptr<playback::Sink> out_sink, in_sink;
  try {
    out_sink = playback::Sink::connect(output->mixer());
    in_sink = playback::Sink::connect(output->mixer());
  } catch (const std::exception& e) {
    return R::error(std::string("Не удалось открыть выход предпрослушивания: ") + e.what());
  }
  out_sink->set_volume(volume);
  in_sink->set_volume(0.0f);
  // Skips to the tail that ends at the cue-out: start 1000, length 60000, pre-roll 2000 and
  // overlap 5000 give 54000, and the 7000 ms taken end at 61000.
  const uint64_t out_skip = plan.out_start + sub0(plan.out_length, plan.pre_roll + plan.overlap);
  out_sink->append(playback::take_duration(
      playback::skip_duration(playback::amplify(playback::decoding_source(std::move(out_dec)), out_gain),
                              milliseconds(out_skip)),
      milliseconds(plan.pre_roll + plan.overlap)));
  in_sink->append(playback::take_duration(
      playback::skip_duration(playback::amplify(playback::decoding_source(std::move(in_dec)), in_gain),
                              milliseconds(plan.in_start)),
      milliseconds(plan.post_roll + plan.overlap)));
  out_sink->play();
  in_sink->pause();
  // The thread gets its own copies of the sink pointers, so it must be started before the next
  // line moves them into the slot.
  std::thread(run_gain_thread, out_sink, in_sink, plan, volume).detach();
  slot = std::make_unique<CrossfadePreview>(std::move(output), std::move(out_sink), std::move(in_sink));
  return plan.total;
}

}  // namespace vz
