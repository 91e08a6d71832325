// The on-air microphone and the local microphone test. `microphone_start` holds the MicrophoneEngine
// while it takes and releases the MicrophoneTestEngine (to stop a test) and then the AudioEngine (to
// open the master bus and take its voice ring); `microphone_test_start` holds the MicrophoneEngine and
// the MicrophoneTestEngine together, so the test and the on-air microphone exclude each other. None of
// them holds the AudioEngine while taking a microphone state.
#include "audio/engine.h"
#include "ipc/command_support.h"
#include "ipc/command_table.h"
#include "ipc/commands/microphone.h"
#include "microphone/microphone_engine.h"
#include "microphone/microphone_test.h"

namespace vz {

namespace {

// Two managed states, the on-air microphone and its local test, are kept from running together
// from both sides: going on air stops a test, while a test is refused when the microphone is
// active. Both start commands lock by hand, the microphone before the test, because they need more
// than one state; keeping that order stops them from deadlocking each other. The other commands
// need one state and go through with_state. A started test is then followed by a watchdog that
// comes back through the test state's lock.
Reply microphone_start(CallCtx& c) {
  auto device = c.arg(cmd::microphone_start::deviceName);
  auto& audio = c.app.states.get<AudioEngine>();
  auto& microphone = c.app.states.get<MicrophoneEngine>();
  auto& test = c.app.states.get<MicrophoneTestEngine>();

  // Held until open returns, so no test can start between stopping the old one and opening the
  // microphone.
  auto mic = microphone.lock();
  if (mic.poisoned()) return reply_error(kMicrophoneEngineUnavailable);
  {
    auto t = test.lock();
    if (t.poisoned()) return reply_error(kMicrophoneTestUnavailable);
    t->stop();
  }
  std::shared_ptr<VoiceRing> ring;
  {
    auto engine = audio.lock();
    if (engine.poisoned()) return reply_error(kAudioEngineUnavailable);
    // A failure here leaves the microphone unopened, but a test stopped above stays stopped.
    if (auto opened = engine->open_master_output(); !opened) return reply_error(opened.error_text());
    ring = engine->voice_ring();
  }
  // The ring is shared, so it can be used here after the engine's lock has been let go.
  auto status = mic->open(device, std::move(ring));
  // The status is a local value by now, so the reply is built without holding the microphone.
  mic.unlock();
  return to_reply(status);
}

Reply microphone_set_volume(CallCtx& c) {
  auto volume = c.arg(cmd::microphone_set_volume::volume);
  return with_state<MicrophoneEngine>(c, kMicrophoneEngineUnavailable,
                                      [&](MicrophoneEngine& m) { return m.set_volume(volume); });
}

Reply microphone_stop(CallCtx& c) {
  return with_state<MicrophoneEngine>(c, kMicrophoneEngineUnavailable, [](MicrophoneEngine& m) { return m.stop(); });
}

Reply microphone_status(CallCtx& c) {
  return with_state<MicrophoneEngine>(c, kMicrophoneEngineUnavailable,
                                      [](MicrophoneEngine& m) { return m.status_snapshot(); });
}

// Gate of the test commands: any label other than exactly "main" is refused before a state is
// locked. The on-air commands do not use it.
bool from_main_window(const CallCtx& c) { return c.window == "main"; }

Reply microphone_test_start(CallCtx& c) {
  auto input_device = c.arg(cmd::microphone_test_start::inputDevice);
  auto output_device = c.arg(cmd::microphone_test_start::outputDevice);
  auto music_path = c.arg(cmd::microphone_test_start::musicPath);
  auto settings = c.arg(cmd::microphone_test_start::settings);
  if (!from_main_window(c)) return reply_error(kMicTestMainWindowOnly);
  auto& microphone = c.app.states.get<MicrophoneEngine>();
  auto& test_state = c.app.states.get<MicrophoneTestEngine>();

  auto mic = microphone.lock();
  if (mic.poisoned()) return reply_error(kMicTestBusy);
  // Checked under the microphone's lock, which stays held while the test starts; otherwise the
  // microphone could go on air between this check and the start.
  if (mic->status_snapshot().active) return reply_error(kMicTestHostActive);
  auto test = test_state.lock();
  if (test.poisoned()) return reply_error(kMicTestBusy);
  auto status = test->start(input_device, output_device, music_path, settings);
  if (!status.ok()) return to_reply(status);
  // The watchdog's data is copied while the lock still covers the test just started; after the
  // unlock another call may stop or replace it.
  const uint64_t generation = test->generation();
  const auto watchdogs = test->watchdogs();
  const auto period = test->limits().watchdog_period;
  // Both locks are let go before the watchdog starts, since its step takes the test state's lock
  // itself.
  test.unlock();
  mic.unlock();

  auto* state = &test_state;  // managed states live as long as the process
  try {
    // The captured generation ties each step to this test, so the engine can tell it from a later
    // one. A poisoned state gives false without touching the engine.
    start_microphone_test_watchdog(watchdogs, period, [state, generation] {
      auto t = state->lock();
      if (t.poisoned()) return false;
      return t->watchdog_step(generation);
    });
  } catch (const std::exception& e) {
    // A test nobody watches would outlive a closed window: end it.
    auto t = test_state.lock();
    // The lock was released above, so it is taken again here, and the poison check repeated,
    // before the engine is touched.
    if (!t.poisoned()) t->stop();
    return reply_error(std::string("Не удалось запустить проверку микрофона: ") + e.what());
  }
  // Answers the status that start returned; changes made since the unlock are not in it.
  return to_reply(status);
}

Reply microphone_test_configure(CallCtx& c) {
  auto settings = c.arg(cmd::microphone_test_configure::settings);
  if (!from_main_window(c)) return reply_error(kMicTestMainWindowOnly);
  return with_state<MicrophoneTestEngine>(c, kMicTestBusy,
                                          [&](MicrophoneTestEngine& t) { return t.configure(settings); });
}

Reply microphone_test_status(CallCtx& c) {
  if (!from_main_window(c)) return reply_error(kMicTestMainWindowOnly);
  return with_state<MicrophoneTestEngine>(c, kMicTestBusy, [](MicrophoneTestEngine& t) { return t.read_status(); });
}

Reply microphone_test_stop(CallCtx& c) {
  if (!from_main_window(c)) return reply_error(kMicTestMainWindowOnly);
  // Whatever stop returns is dropped: the caller gets null and reads the state through
  // microphone_test_status.
  return with_state<MicrophoneTestEngine>(c, kMicTestBusy, [](MicrophoneTestEngine& t) {
    t.stop();
    return reply_null();
  });
}

}  // namespace

void register_microphone_commands(CommandTable& t) {
  t.add<cmd::microphone_start>(&microphone_start);
  t.add<cmd::microphone_set_volume>(&microphone_set_volume);
  t.add<cmd::microphone_stop>(&microphone_stop);
  t.add<cmd::microphone_status>(&microphone_status);
  t.add<cmd::microphone_test_start>(&microphone_test_start);
  t.add<cmd::microphone_test_configure>(&microphone_test_configure);
  t.add<cmd::microphone_test_status>(&microphone_test_status);
  t.add<cmd::microphone_test_stop>(&microphone_test_stop);
}

}  // namespace vz
