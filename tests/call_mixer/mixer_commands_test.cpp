// The call-mixer commands through the dispatcher on the null backend: channel names, index and settings
// checks, caller patches, action tokens, and a device caller's capture from start to a removed device.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio/engine.h"
#include "platform/audio_io/null_backend.h"
#include "support/studio_commands.h"

namespace vz {
namespace {

namespace aio = audio_io;
using namespace std::chrono_literals;

// Each test sends commands by name to a fresh AppContext, with null devices in place of sound
// hardware: one 44,100 Hz float output and one 48,000 Hz 16-bit input. The call helper gives back
// the whole reply, ok the JSON result of a command that must succeed, and refused the text of one
// that must fail. A new context and an emptied device list per test keep mixer settings and
// captures from leaking into the next one.
class MixerCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The backend is switched and emptied before the devices are added and the context is built,
    // so the context starts with just these two devices.
    aio::use_null_backend(true);
    aio::clear_null_devices();
    studio = aio::NullOutputDevice::add("Studio", {44100, 2, aio::SampleFormat::F32}, true);
    line = aio::NullInputDevice::add("Line In", {48000, 2, aio::SampleFormat::I16}, true);
    app = std::make_unique<AppContext>();
    register_managed_states(app->states);
  }
  void TearDown() override {
    // The context goes first, while the null backend and its devices are still in place for
    // whatever its states hold.
    app.reset();
    aio::clear_null_devices();
    aio::use_null_backend(false);
  }
  Reply call(const std::string& name, Json args = Json::object()) {
    return test::call_command(*app, name, std::move(args), 5s);
  }
  Json ok(const std::string& name, Json args = Json::object()) {
    return test::command_ok(*app, name, std::move(args), 5s);
  }
  std::string refused(const std::string& name, Json args) {
    Reply r = call(name, std::move(args));
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
    // the reply text still goes back for comparison.
    EXPECT_FALSE(r.ok) << name;
    return r.text;
  }
  std::shared_ptr<aio::NullOutputDevice> studio;
  std::shared_ptr<aio::NullInputDevice> line;
  std::unique_ptr<AppContext> app;
};

TEST_F(MixerCommands, StatusHoldsSixteenIdleCallersAndTheBusSettings) {
  Json st = ok("mixer_status");
  ASSERT_EQ(st["channels"].size(), 16u);
  // Callers are counted from 0, so the sixteenth has index 15.
  EXPECT_EQ(st["channels"][15]["index"], 15);
  EXPECT_TRUE(st["channels"][0]["capture"].is_null());
  EXPECT_EQ(st["master"]["gain"], 1.0);
}

TEST_F(MixerCommands, ChannelNamesFollowTheirNumberRules) {
  struct Case {
    const char* channel;
    bool known;
  };
  // The part after "caller:" must be a whole number from 0 to 15. A plus sign and leading zeros
  // are accepted, while a minus sign, an empty number or trailing letters are not. Names are
  // case-sensitive, so "Music" is unknown.
  for (const Case& c :
       {Case{"music", true}, Case{"host", true}, Case{"master", true}, Case{"caller:0", true}, Case{"caller:+7", true},
        Case{"caller:007", true}, Case{"caller:15", true}, Case{"caller:16", false}, Case{"caller:-1", false},
        Case{"caller:", false}, Case{"caller:+", false}, Case{"caller:1a", false}, Case{"Music", false}}) {
    // The patch is the same valid one for each name, so only the name decides the outcome.
    Reply r = call("mixer_update_channel", {{"channel", c.channel}, {"patch", {{"gain", 0.5}}}});
    EXPECT_EQ(r.ok, c.known) << c.channel << ": " << r.text;
    if (!c.known) {
      EXPECT_EQ(r.text, "Неизвестный канал микшера") << c.channel;
    }
  }
  // "caller:+7" and "caller:007" are both read as decimal 7, so their gain shows up in channel 7.
  Json st = ok("mixer_status");
  EXPECT_EQ(st["channels"][7]["config"]["settings"]["gain"], 0.5);
}

TEST_F(MixerCommands, CallerChecksAndPatches) {
  // The index counts from 0 while the message counts from 1, so 16 is the first value too high.
  // With active false, the missing capture cannot be the reason for the refusal.
  EXPECT_EQ(refused("mixer_set_caller_on_air", {{"index", 16}, {"active", false}}), "Доступны каналы звонков 1–16");
  EXPECT_EQ(refused("mixer_set_caller_on_air", {{"index", 2}, {"active", true}}),
            "Сначала запустите захват и дождитесь готовности выбранного источника");
  // A number given as text fails the type check; the gain of 3 in the next call has the right type
  // and fails the range check instead.
  EXPECT_EQ(refused("mixer_update_caller", {{"index", 1}, {"patch", {{"settings", {{"gain", "1"}}}}}}),
            "Недопустимое значение обработки канала");
  EXPECT_EQ(refused("mixer_update_caller", {{"index", 1}, {"patch", {{"settings", {{"gain", 3}}}}}}),
            "Параметры канала вне допустимого диапазона");
  EXPECT_EQ(refused("mixer_update_caller", {{"index", 1}, {"patch", {{"settings", {{"pan", 0}}}}}}),
            "Неизвестный параметр обработки: pan");
  // The number 1 does not stand in for true.
  EXPECT_EQ(refused("mixer_update_caller", {{"index", 1}, {"patch", {{"onAir", 1}}}}),
            "Параметр onAir должен быть логическим");
  EXPECT_EQ(refused("mixer_update_caller", {{"index", 1}, {"patch", {{"volume", 1}}}}),
            "Неизвестный параметр звонящего: volume");
  EXPECT_EQ(refused("mixer_update_caller", {{"index", 1}, {"patch", Json::array()}}),
            "Нужен объект параметров звонящего");
  // An empty object is a valid patch that changes nothing. The gain still reads 1.0, so the
  // refused patches above left no trace either.
  Json st = ok("mixer_update_caller", {{"index", 1}, {"patch", Json::object()}});
  EXPECT_EQ(st["channels"][1]["config"]["settings"]["gain"], 1.0);
  // One patch may carry nested settings and caller options together, and both take effect.
  st = ok("mixer_update_caller",
          {{"index", 1}, {"patch", {{"settings", {{"gain", 0.25}, {"mono", true}}}, {"localMonitor", true}}}});
  EXPECT_EQ(st["channels"][1]["config"]["settings"]["gain"], 0.25);
  EXPECT_EQ(st["channels"][1]["config"]["localMonitor"], true);
}

TEST_F(MixerCommands, ActionTokensHoldTheSmallestActiveLevel) {
  // Returns the full reply, so the same helper serves refusals and successes.
  auto action = [&](const char* ch, int token, bool active, double level, int fade) {
    return call("mixer_set_action",
                {{"channel", ch}, {"token", token}, {"active", active}, {"level", level}, {"fadeMs", fade}});
  };
  // 32 fits in 8 bits, so this refusal comes from the command's own check and not from argument
  // parsing.
  EXPECT_EQ(action("host", 32, true, 0.5, 0).text, "Недопустимые параметры плавного переключения");
  // The token is an 8-bit number: 300 is refused by the command frame before the body sees it.
  EXPECT_EQ(action("host", 300, true, 0.5, 0).text,
            "invalid args `token` for command `mixer_set_action`: invalid value: integer `300`, expected u8");
  EXPECT_EQ(action("host", 0, true, 2.5, 0).text, "Недопустимые параметры плавного переключения");
  EXPECT_EQ(action("host", 0, true, 0.5, 10001).text, "Недопустимые параметры плавного переключения");
  EXPECT_EQ(action("nobody", 0, true, 0.5, 0).text, "Неизвестный канал микшера");
  // Two tokens now hold the same channel, at 0.25 and 0.5. A fade of 0 makes each level readable
  // at once.
  EXPECT_TRUE(action("caller:3", 0, true, 0.25, 0).ok);
  EXPECT_TRUE(action("caller:3", 1, true, 0.5, 0).ok);
  auto& engine_state = app->states.get<AudioEngine>();
  // Takes the engine lock for one read and lets go of it on return, before the next command is
  // sent.
  auto level = [&] {
    auto e = engine_state.lock();
    return e->call_mixer().shared->slots[3].action.level();
  };
  EXPECT_EQ(level(), 0.25f);
  // Releasing token 0 leaves only token 1, so the level rises from 0.25 to 0.5. Once token 1 is
  // released too, no token is active and the level returns to 1.
  EXPECT_TRUE(action("caller:3", 0, false, 0.25, 0).ok);
  EXPECT_EQ(level(), 0.5f);
  EXPECT_TRUE(action("caller:3", 1, false, 0.5, 0).ok);
  EXPECT_EQ(level(), 1.0f);
  // Music: the engine's music action gain, capped at 1.
  EXPECT_TRUE(action("music", 0, true, 1.5, 0).ok);
  {
    // The braces end the lock before the next command runs.
    auto e = engine_state.lock();
    EXPECT_EQ(e->music_gains().music_action_gain(), 1.0f);
  }
  // Token 0 still holds 1.5, so the smaller 0.2 wins. It has no exact binary form, hence the
  // tolerant comparison below.
  EXPECT_TRUE(action("music", 1, true, 0.2, 0).ok);
  {
    auto e = engine_state.lock();
    EXPECT_FLOAT_EQ(e->music_gains().music_action_gain(), 0.2f);
  }
  // The rise from 0.2 back to 1 shows that token 1 no longer holds the music down.
  EXPECT_TRUE(call("mixer_clear_actions", {{"fadeMs", 0}}).ok);
  {
    auto e = engine_state.lock();
    EXPECT_EQ(e->music_gains().music_action_gain(), 1.0f);
  }
}

TEST_F(MixerCommands, ADeviceCallerRunsGoesOnAirAndEndsWhenItsDeviceGoes) {
  // A name made only of spaces counts as no choice of device.
  EXPECT_EQ(refused("mixer_start_caller", {{"index", 0}, {"source", {{"kind", "device"}, {"name", "   "}}}}),
            "Выберите физический или виртуальный вход");
  Json st = ok("mixer_start_caller", {{"index", 0}, {"source", {{"kind", "device"}, {"name", "Line In"}}}});
  EXPECT_EQ(st["channels"][0]["source"]["name"], "Line In");
  // The same device on another caller is refused while the first captures it.
  EXPECT_EQ(refused("mixer_start_caller", {{"index", 3}, {"source", {{"kind", "device"}, {"name", "line in"}}}}),
            "Этот источник или часть его дерева уже захватывается другим каналом звонка; каждому звонку нужен "
            "отдельный источник");
  // The capture becomes ready some time after the start command returns, and going on air needs it
  // running. The loop waits up to 250 × 20 ms = 5 s; if that runs out, the checks below fail.
  for (int i = 0; i < 250 && ok("mixer_status")["channels"][0]["capture"]["state"] != "running"; ++i)
    std::this_thread::sleep_for(20ms);
  st = ok("mixer_set_caller_on_air", {{"index", 0}, {"active", true}});
  EXPECT_EQ(st["channels"][0]["capture"]["state"], "running");
  // The rate is that of the input device, not the 44,100 Hz of the output.
  EXPECT_EQ(st["channels"][0]["capture"]["sampleRate"], 48000);
  EXPECT_EQ(st["channels"][0]["config"]["onAir"], true);
  line->remove();
  // The loss of the device is also noticed with a delay, so the test polls until the state leaves
  // "running", again for up to 5 s.
  for (int i = 0; i < 250 && ok("mixer_status")["channels"][0]["capture"]["state"] == "running"; ++i)
    std::this_thread::sleep_for(20ms);
  st = ok("mixer_status");
  EXPECT_EQ(st["channels"][0]["capture"]["state"], "error");
  EXPECT_EQ(st["channels"][0]["capture"]["error"]["code"], "stream_failed");
  // No command took the caller off air; the failed stream did. The error stays readable until
  // mixer_stop_caller sets the capture back to null.
  EXPECT_EQ(st["channels"][0]["config"]["onAir"], false);
  st = ok("mixer_stop_caller", {{"index", 0}});
  EXPECT_TRUE(st["channels"][0]["capture"].is_null());
}

}  // namespace
}  // namespace vz
