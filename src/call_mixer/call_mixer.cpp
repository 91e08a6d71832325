/*
 * Carries out the call mixer's commands and publishes their results into m.shared, while captures,
 * return outputs and action tokens stay in the control-side CallMixerState. The settings commands
 * check everything before they store anything. A caller's order is fixed: start_caller_capture
 * first, then on air or start_caller_return, both refused until the capture reports Running. Dead
 * captures and lost returns are noticed only when mixer_status_snapshot polls for them, so cleanup
 * depends on that call being made regularly. An action level takes two steps: set_channel_action
 * works it out and apply_channel_action hands it to the shared state.
 */
#include "call_mixer/call_mixer.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "app_capture/application_capture.h"
#include "app_capture/capture_targets.h"
#include "call_mixer/device_caller.h"
#include "call_mixer/return_feed.h"
#include "platform/playback/output.h"

namespace vz {

namespace {

constexpr const char* kSourceAlreadyCaptured =
    "Этот источник или часть его дерева уже захватывается другим каналом звонка; каждому звонку нужен "
    "отдельный источник";
constexpr const char* kReturnLostText =
    "Устройство возврата отключилось или остановило поток; повторный запуск выполняется вручную";

bool index_ok(uint64_t index) { return index < kCallerCount; }

// A capture still in Starting does not count, so a caller cannot go on air or get a return before
// its worker reports Running.
bool capture_running(const CallerControl& c) { return c.capture && c.capture->state() == CaptureState::Running; }

bool is_key(const std::string& key) {
  return std::any_of(std::begin(kChannelSettingsKeys), std::end(kChannelSettingsKeys),
                     [&](const char* k) { return key == k; });
}

// Text made only of whitespace gives an empty string, which lets the start functions reject blank
// device names with a plain empty() test.
std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(b, e - b + 1);
}

// Works byte by byte, so it is meant for ASCII letters. The cast to unsigned char is required
// because tolower is undefined for negative values, which bytes of UTF-8 names become where char
// is signed.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Moving on by to.size() skips the text just inserted, so a replacement that contains the searched
// text is not replaced again. The searched text must not be empty, since find would then match at
// each position and the loop would not end.
void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
    s.replace(pos, from.size(), to);
}

// Merges a patch into the settings' object form; key faults answer `unknown_key` + key.
Result<ChannelSettings> merge_settings(const ChannelSettings& current, const Json& patch, const char* unavailable,
                                       const char* unknown_key, const char* bad_value) {
  // Overlaying the patch on the serialized current settings keeps the value of each key the patch
  // leaves out. The patch must already be known to be an object, and value ranges are left to
  // validate_channel_settings, which the callers run on the result.
  Json object;
  try {
    object = Json::parse(serialize_channel_settings(current));
  } catch (...) {
    return fail(unavailable);
  }
  for (auto it = patch.begin(); it != patch.end(); ++it) {
    // An unknown key rejects the whole patch, and since only the local object has been edited, the
    // keys handled before it have no effect.
    if (!is_key(it.key())) return fail(unknown_key + it.key());
    object[it.key()] = it.value();
  }
  try {
    return channel_settings_from_object(object);
  } catch (...) {
    return fail(bad_value);
  }
}

// Goes off air first, then shuts both rings and drops the return output. The capture and source
// stay in place so that the status can still show why the caller ended; the snapshot therefore
// repeats this on each poll, which is harmless because it only sets the same end state.
void take_down_caller(CallerControl& c, CallerSlot& slot) {
  slot.on_air.store(false);
  slot.capture.deactivate();
  slot.ret.deactivate();
  c.return_output.reset();
  slot.peak_left.store(0.0f);
  slot.peak_right.store(0.0f);
}

}  // namespace

std::optional<size_t> parse_mixer_channel(std::string_view t) {
  if (t == "music") return 0;
  if (t == "host") return 1;
  if (t == "master") return 2;
  constexpr std::string_view prefix = "caller:";
  // substr cuts the length to what is there, so text shorter than the prefix simply fails the
  // comparison.
  if (t.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view n = t.substr(prefix.size());
  // Only one plus sign is dropped: "caller:+7" is channel 10, while "caller:++7" fails on the
  // second sign in the digit loop.
  if (!n.empty() && n.front() == '+') n.remove_prefix(1);
  if (n.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : n) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Checking after each digit keeps v from overflowing on long input: "caller:160" is refused
    // when v reaches 16, while "caller:007" stays at 7 and gives channel 10.
    if (v > 15) return std::nullopt;
  }
  return 3 + v;
}

Result<void> configure_caller(CallMixerState& m, uint64_t index, const CallerConfig& config) {
  if (!index_ok(index)) return fail(kCallerIndexRange);
  if (const char* e = validate_channel_settings(config.settings)) return fail(e);
  // Asking for on air needs a running capture even if the caller is on air already; update_caller
  // is less strict and checks only the change from off to on.
  if (config.onAir && !capture_running(m.callers[index])) return fail(kNeedRunningCapture);
  CallerSlot& slot = m.shared->slots[index];
  // The settings are published before the on-air switch, so a caller that goes on air already has
  // its new processing.
  slot.params.publish(config.settings);
  slot.local_monitor.store(config.localMonitor);
  slot.on_air.store(config.onAir);
  return {};
}

Result<void> set_caller_on_air(CallMixerState& m, uint64_t index, bool active) {
  if (!index_ok(index)) return fail(kCallerIndexRange);
  // Going off air needs no capture, so a caller can still be switched off after its source has
  // died.
  if (active && !capture_running(m.callers[index])) return fail(kNeedRunningCapture);
  m.shared->slots[index].on_air.store(active);
  return {};
}

// Applies a partial change to local copies of the settings and both switches, and publishes them
// only after the whole patch has passed. A patch with a good "settings" and a wrong "onAir" type
// thus changes nothing.
Result<void> update_caller(CallMixerState& m, uint64_t index, const Json& patch) {
  if (!index_ok(index)) return fail(kCallerIndexRange);
  if (!patch.is_object()) return fail("Нужен объект параметров звонящего");
  CallerSlot& slot = m.shared->slots[index];
  ChannelSettings settings = slot.params.current();
  bool on_air = slot.on_air.load();
  bool local_monitor = slot.local_monitor.load();
  for (auto it = patch.begin(); it != patch.end(); ++it) {
    const std::string& key = it.key();
    if (key == "settings") {
      if (!it.value().is_object()) return fail("Нужен объект обработки канала");
      auto merged = merge_settings(settings, it.value(), "Обработка канала недоступна",
                                   "Неизвестный параметр обработки: ", "Недопустимое значение обработки канала");
      if (!merged) return merged.failure();
      settings = *merged;
    } else if (key == "onAir") {
      if (!it.value().is_boolean()) return fail("Параметр onAir должен быть логическим");
      on_air = it.value().get<bool>();
    } else if (key == "localMonitor") {
      if (!it.value().is_boolean()) return fail("Параметр localMonitor должен быть логическим");
      local_monitor = it.value().get<bool>();
    } else {
      return fail("Неизвестный параметр звонящего: " + key);
    }
  }
  if (const char* e = validate_channel_settings(settings)) return fail(e);
  // Only a change from off to on needs a running capture. A patch that leaves an on-air caller on
  // air passes without that check, so its settings can still be edited if the capture has just
  // failed.
  if (!slot.on_air.load() && on_air && !capture_running(m.callers[index])) return fail(kNeedRunningCapture);
  slot.params.publish(settings);
  slot.local_monitor.store(local_monitor);
  slot.on_air.store(on_air);
  return {};
}

Result<void> configure_buses(CallMixerState& m, const ChannelSettings& music, const ChannelSettings& host) {
  if (const char* e = validate_channel_settings(music)) return fail(e);
  // Both buses are checked before either is published, so bad host settings do not leave new music
  // settings behind.
  if (const char* e = validate_channel_settings(host)) return fail(e);
  m.shared->music.publish(music);
  m.shared->host.publish(host);
  return {};
}

// Reaches the buses and the callers through the same channel number, so "caller:2" edits the
// settings of channel 5 without touching its on-air or monitor switch.
Result<void> update_channel(CallMixerState& m, std::string_view channel, const Json& patch) {
  const auto ch = parse_mixer_channel(channel);
  if (!ch) return fail(kUnknownMixerChannel);
  ChannelParams& params = m.shared->params(*ch);
  const ChannelSettings current = params.current();
  if (!patch.is_object()) return fail("Нужен объект параметров канала");
  auto merged = merge_settings(current, patch, "Параметры канала недоступны",
                               "Неизвестный параметр канала: ", "Недопустимое значение параметра канала");
  if (!merged) return merged.failure();
  if (const char* e = validate_channel_settings(*merged)) return fail(e);
  params.publish(*merged);
  return {};
}

Result<void> configure_master(CallMixerState& m, const ChannelSettings& settings) {
  if (const char* e = validate_channel_settings(settings)) return fail(e);
  m.shared->master.publish(settings);
  return {};
}

// Records one token's request and works out the channel's level from all its active tokens. The
// fade time is only checked here; the shared state does not change until the result is applied.
Result<ActionResult> set_channel_action(CallMixerState& m, std::string_view channel, uint64_t token, bool active,
                                        float level, uint64_t fade_ms) {
  const auto ch = parse_mixer_channel(channel);
  if (!ch) return fail(kUnknownMixerChannel);
  // The finite test is needed because NaN would pass both range comparisons and then upset the
  // minimum below.
  if (token >= kActionTokens || !std::isfinite(level) || level < 0.0f || level > 2.0f || fade_ms > 10000)
    return fail("Недопустимые параметры плавного переключения");
  auto& tokens = m.actions[*ch];
  tokens[token] = ActionToken{active ? 1u : 0u, level};
  float effective = 1.0f;
  bool any = false;
  for (const ActionToken& t : tokens) {
    if (!t.active) continue;
    // The first active token replaces the default 1.0 instead of being compared with it, so a
    // single token may raise the level to 1.5. With 0.5 and 0.3 active the result is 0.3;
    // releasing 0.3 brings back 0.5, and releasing both gives 1.0.
    effective = any ? std::min(effective, t.level) : t.level;
    any = true;
  }
  return ActionResult{*ch, effective};
}

void apply_channel_action(CallMixerState& m, const ActionResult& result, uint64_t fade_ms) {
  // The limit is applied before narrowing to 32 bits, since a larger value such as 2^32 + 5 would
  // otherwise wrap to a 5 ms fade.
  m.shared->action(result.channel).set(result.level, static_cast<uint32_t>(std::min<uint64_t>(fade_ms, 10000)));
}

void reset_mixer_meters(CallMixerState& m) {
  CallMixShared& sh = *m.shared;
  for (MeterCell* c : {&sh.music_peak_left, &sh.music_peak_right, &sh.host_peak_left, &sh.host_peak_right,
                       &sh.master_peak_left, &sh.master_peak_right})
    c->store(0.0f);
  for (CallerSlot& s : sh.slots) {
    s.peak_left.store(0.0f);
    s.peak_right.store(0.0f);
  }
}

// Does more than read: for each caller it first cleans up what has died and then fills in the
// status, so the reported switches and levels already reflect the cleanup.
MixerStatus mixer_status_snapshot(CallMixerState& m) {
  MixerStatus st;
  CallMixShared& sh = *m.shared;
  for (size_t i = 0; i < kCallerCount; ++i) {
    CallerControl& c = m.callers[i];
    CallerSlot& slot = sh.slots[i];
    if (c.capture) {
      const CaptureState s = c.capture->state();
      if (s == CaptureState::Stopped || s == CaptureState::Error) take_down_caller(c, slot);
    }
    std::optional<std::string> return_error;
    {
      // The lock is only tried, so a stream callback that is writing its error text cannot hold up
      // the snapshot. If it is busy the text is missed this time and can be read by the next poll.
      std::unique_lock guard(c.return_error->lock, std::try_to_lock);
      if (guard.owns_lock()) return_error = c.return_error->text;
    }
    // Either sign is enough to end the return. The flag alone gets the general text, which covers
    // a loss without a message or one whose text was locked just now. Both signs are left set
    // here, so later polls report the failure again.
    if (return_error || c.return_lost->load()) {
      slot.ret.deactivate();
      c.return_output.reset();
      if (!return_error) return_error = kReturnLostText;
    }
    slot.capture.purge_retired();
    slot.ret.purge_retired();
    CallerStatus cs;
    cs.index = i;
    cs.config = CallerConfig{slot.params.current(), slot.on_air.load(), slot.local_monitor.load()};
    cs.source = c.source;
    if (c.capture) cs.capture = c.capture->status();
    cs.returnDevice = c.return_device;
    cs.returnActive = c.return_output != nullptr;
    cs.returnError = return_error;
    cs.leftLevel = slot.peak_left.load();
    cs.rightLevel = slot.peak_right.load();
    // The drop count belongs to the ring and changes with it, whereas mixed_frames belongs to the
    // slot and is zeroed by start_caller_capture.
    cs.droppedFrames = slot.capture.current()->dropped();
    cs.mixedFrames = slot.mixed_frames.load();
    st.channels.push_back(std::move(cs));
  }
  st.music = sh.music.current();
  st.host = sh.host.current();
  st.master = sh.master.current();
  st.musicLeftLevel = sh.music_peak_left.load();
  st.musicRightLevel = sh.music_peak_right.load();
  st.hostLeftLevel = sh.host_peak_left.load();
  st.hostRightLevel = sh.host_peak_right.load();
  st.masterLeftLevel = sh.master_peak_left.load();
  st.masterRightLevel = sh.master_peak_right.load();
  return st;
}

// Treats the two ends of a virtual cable as one device: "CABLE Input" and "CABLE Output" both
// become "cable endpoint". Names without "cable" or "voicemeeter" must match apart from case, so
// "Line Input" and "Line Output" stay different.
bool same_cable(const std::string& a, const std::string& b) {
  const std::string la = lower(a), lb = lower(b);
  if (la == lb) return true;
  if (la.find("cable") == std::string::npos && la.find("voicemeeter") == std::string::npos) return false;
  auto fold = [](std::string s) {
    replace_all(s, "input", "endpoint");
    replace_all(s, "output", "endpoint");
    return s;
  };
  return fold(la) == fold(lb);
}

// Conflicts with other callers are checked before stop_caller, so a conflict leaves this caller's
// present capture alone. The source, worker and thread checks come after that call, so a failure
// there does not bring the earlier capture back.
Result<void> start_caller_capture(CallMixerState& m, uint64_t index, const CallerSource& source) {
  if (!index_ok(index)) return fail(kCallerIndexRange);
  const bool device = source.kind == CallerSourceKind::Device;
  for (size_t w = 0; w < kCallerCount; ++w) {
    const CallerControl& other = m.callers[w];
    // This test comes before the w == index skip on purpose: the caller's own return into the
    // chosen cable would close a loop just as another caller's would.
    if (device && other.return_output && other.return_device && same_cable(source.name, *other.return_device))
      return fail("Этот вход принимает активный возврат звонка: сначала остановите возврат или выберите другой кабель");
    if (w == index || !other.capture || !other.source) continue;
    const CaptureState s = other.capture->state();
    // A capture that is already stopping does not block its source for others.
    if (s != CaptureState::Starting && s != CaptureState::Running) continue;
    if (device && other.source->kind == CallerSourceKind::Device && lower(other.source->name) == lower(source.name))
      return fail(kSourceAlreadyCaptured);
    if (!device && other.source->kind == CallerSourceKind::Process) {
      auto related = targets_share_tree(source.target, other.source->target);
      // If the process relation cannot be determined, the start is refused rather than risking the
      // same audio in two channels.
      if (failed(related)) return fail(error_of(related).message);
      if (std::get<bool>(related)) return fail(kSourceAlreadyCaptured);
    }
  }
  (void)stop_caller(m, index);
  auto ring = std::make_shared<CaptureRing>(true);
  auto converter = std::make_shared<CallerRateConverter>(ring);
  if (device) {
    if (trim(source.name).empty()) return fail("Выберите физический или виртуальный вход");
  } else {
    const ProcessTarget& t = source.target;
    if (t.pid == 0 || t.pid == current_process_id() || t.creationTime == 0 || t.executableName.empty())
      return fail("Выберите стороннее приложение в обновлённом списке окон");
  }
  // A reserved place must be given back exactly once: here if the thread does not start, otherwise
  // by the worker when it ends.
  if (!reserve_capture_worker())
    return fail("Предыдущий захват ещё завершается; повторите запуск через несколько секунд");
  auto control = std::make_shared<CaptureControl>();
  // Both kinds of source feed the same converter. Application blocks arrive as stereo frames at
  // 44,100 Hz, and write counts single samples, so 480 frames are passed as 960.
  auto started =
      device
          ? spawn_device_caller_thread(source.name, converter, control)
          : spawn_application_capture_thread(
                source.target,
                [converter](const float* samples, size_t frames) { converter->write(samples, frames * 2, 44100, 2); },
                control);
  if (!started) {
    ring->set_active(false);
    release_capture_worker();
    return fail("Не удалось запустить захват: " + started.error_text());
  }
  CallerSlot& slot = m.shared->slots[index];
  // The ring enters the slot only once a worker exists to fill it, so a failed start never
  // installs a ring without a source.
  slot.capture.replace(ring);
  slot.mixed_frames.store(0);
  m.callers[index].source = source;
  m.callers[index].capture = control;
  return {};
}

Result<void> start_caller_return(CallMixerState& m, uint64_t index, const std::string& device,
                                 const std::optional<std::string>& main_output) {
  if (!index_ok(index)) return fail(kCallerIndexRange);
  if (!capture_running(m.callers[index]))
    return fail("Сначала запустите захват звонка и дождитесь готовности источника");
  std::optional<std::string> main_name = main_output;
  // Without an explicit main output the system default stands in; if that cannot be read either,
  // the comparison with the main output is skipped.
  if (!main_name) main_name = default_output_name();
  const std::string wanted = lower(trim(device));
  if (wanted.empty()) return fail("Выберите отдельное устройство возврата");
  if (main_name && lower(trim(*main_name)) == wanted)
    return fail("Возврат не может использовать основной мониторный выход");
  for (size_t w = 0; w < kCallerCount; ++w) {
    if (w == index) continue;
    const CallerControl& o = m.callers[w];
    if (o.return_output && o.return_device && lower(trim(*o.return_device)) == wanted)
      return fail("Каждому звонку нужен отдельный выход возврата N−1");
  }
  // This caller's own input is included, because returning into the cable it captures would loop
  // too. Stopping counts as busy here, unlike in start_caller_capture, since the worker may still
  // have the input open.
  for (const CallerControl& o : m.callers) {
    if (!o.source || o.source->kind != CallerSourceKind::Device || !o.capture) continue;
    const CaptureState s = o.capture->state();
    if (s != CaptureState::Starting && s != CaptureState::Running && s != CaptureState::Stopping) continue;
    if (same_cable(o.source->name, device))
      return fail("Этот кабель уже захватывается на входе: возврат создаст петлю обратной связи");
  }
  // Each return gets its own error slot and flag, so a late callback from the previous stream
  // cannot mark the new return as lost.
  auto error_slot = std::make_shared<ReturnErrorSlot>();
  auto lost = std::make_shared<std::atomic<bool>>(false);
  auto ring = std::make_shared<CaptureRing>(true);
  // The new output is opened before the old return is stopped, so a failure here leaves the old
  // one in place.
  auto output = open_return_output(device, ring, lost, error_slot);
  if (!output) return output.failure();
  (void)stop_caller_return(m, index);
  m.shared->slots[index].ret.replace(ring);
  CallerControl& c = m.callers[index];
  c.return_output = std::move(output).value();
  c.return_device = device;
  c.return_error = std::move(error_slot);
  c.return_lost = std::move(lost);
  return {};
}

}  // namespace vz
