// The media-analysis commands through the headless driver, as the user interface calls them.
#include <gtest/gtest.h>

#include <filesystem>

#include "driver_support/driver_client.h"
#include "fixtures.h"

namespace vz::media {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Holds a temporary folder for each test. A driver started with env() gets its data folders there,
// so the index that the test stores, removes and replaces stays apart from the profile of the user
// running it.
class MediaCommands : public testing::Test {
 protected:
  test::TempDir dir_;
  std::map<std::string, std::string> env() const {
    return {{"APPDATA", dir_ / "roaming"}, {"LOCALAPPDATA", dir_ / "local"}};
  }
  // Has to stay under the "roaming" folder that env() passes as APPDATA, since the test touches
  // this file directly, behind the running driver.
  std::string index_file() const { return dir_ / "roaming/com.velvicast.zodudu/media-analysis-index-v1.json"; }
};

TEST_F(MediaCommands, AnalyseWaveformCoverAndIndex) {
  const std::string wav = dir_ / "clicks.wav";
  test::write_wav(wav, test::click_track(120, 10), 2, 44100);
  const std::string mp3 = dir_ / "clicks.mp3";
  test::tool({"lame", "--quiet", "-b", "128", wav, mp3});
  vz::test::DriverClient d(env());

  EXPECT_EQ(
      d.call("analyze_audio", json::object()),
      json({{"err",
             "invalid args `path` for command `analyze_audio`: command analyze_audio missing required key path"}}));
  EXPECT_EQ(d.call("analyze_audio", {{"path", dir_ / "gone.mp3"}}),
            json({{"err", "Не удалось прочитать файл: No such file or directory (os error 2)"}}));

  // Two analyses at once, each answered with its own record.
  d.send("analyze_audio", {{"path", wav}});
  d.send("analyze_audio", {{"path", mp3}});
  std::vector<json> analyses;
  for (int i = 0; i < 2; ++i) {
    auto a = d.read_answer(std::chrono::seconds(60));
    ASSERT_TRUE(a.has_value());
    ASSERT_TRUE(a->contains("ok")) << a->dump();
    analyses.push_back((*a)["ok"]);
  }
  std::set<std::string> paths;
  for (const auto& a : analyses) {
    paths.insert(a["path"].get<std::string>());
    EXPECT_EQ(a["bpm"], 120);
    EXPECT_EQ(a["bpmEstimated"], true);
    EXPECT_EQ(a["analysisVersion"], 5);
    EXPECT_EQ(a["peaks"].size(), 96u);
  }
  // The set catches one record answered twice, which the count of two answers alone would let
  // through.
  EXPECT_EQ(paths, (std::set<std::string>{wav, mp3}));

  const json w = d.call("audio_waveform", {{"path", wav}});
  ASSERT_TRUE(w.contains("ok")) << w.dump();
  // click_track(120, 10) makes 441,000 frames at 44,100 Hz, which is 10,000 ms. The waveform has
  // 1,000 peaks, unlike the 96 of an analysis record.
  EXPECT_EQ(w["ok"]["durationMs"], 10000);
  EXPECT_EQ(w["ok"]["peaks"].size(), 1000u);
  EXPECT_EQ(d.call("audio_waveform", {{"path", dir_.path}}),
            json({{"err", "Не удалось открыть файл: Is a directory (os error 21)"}}));

  // An audio file without a picture is a success with null; a path that is not a file is an error.
  EXPECT_EQ(d.call("audio_read_cover", {{"path", mp3}}), json({{"ok", nullptr}}));
  EXPECT_EQ(d.call("audio_read_cover", {{"path", dir_.path}}),
            json({{"err", "Выберите аудиофайл для чтения обложки"}}));

  // The index: nothing stored yet, an empty store touches nothing, then a store and its lookup.
  EXPECT_EQ(d.call("media_index_lookup", {{"paths", json::array()}}), json({{"ok", json::array()}}));
  EXPECT_EQ(d.call("media_index_store", {{"analyses", json::array()}}), json({{"ok", nullptr}}));
  EXPECT_FALSE(fs::exists(index_file()));
  EXPECT_EQ(d.call("media_index_lookup", {{"paths", {wav}}}), json({{"ok", json::array()}}));
  EXPECT_EQ(d.call("media_index_store", {{"analyses", analyses}}), json({{"ok", nullptr}}));
  EXPECT_TRUE(fs::exists(index_file()));
  // Records come back in the order asked, and a path without an entry is left out rather than
  // answered with null: three paths give two records.
  const json found = d.call("media_index_lookup", {{"paths", {mp3, wav, dir_ / "gone.mp3"}}});
  ASSERT_TRUE(found.contains("ok")) << found.dump();
  ASSERT_EQ(found["ok"].size(), 2u);
  EXPECT_EQ(found["ok"][0]["path"], mp3);
  EXPECT_EQ(found["ok"][1]["path"], wav);
  EXPECT_EQ(found["ok"][1], analyses[0]["path"] == wav ? analyses[0] : analyses[1]);
  // The program keeps the index in memory, yet follows the file: a replaced index answers what it holds,
  // and a removed one nothing.
  const fs::path kept = dir_ / "kept-index.json";
  // The copy is taken while the index holds both songs, so putting it back later must bring both
  // back.
  fs::copy_file(index_file(), kept);
  const json only_wav = analyses[0]["path"] == wav ? analyses[0] : analyses[1];
  EXPECT_EQ(d.call("media_index_store", {{"analyses", json::array({only_wav})}}), json({{"ok", nullptr}}));
  // The driver has just stored an entry, so an empty answer here shows that its memory does not
  // outlive the file.
  fs::remove(index_file());
  EXPECT_EQ(d.call("media_index_lookup", {{"paths", {mp3, wav}}}), json({{"ok", json::array()}}));
  fs::copy_file(kept, index_file());
  EXPECT_EQ(d.call("media_index_lookup", {{"paths", {mp3, wav}}})["ok"].size(), 2u);
  EXPECT_EQ(d.finish(), 0);
}

// All three variables are emptied so that no data folder can be worked out from any of them.
TEST_F(MediaCommands, IndexCommandsWithoutADataFolder) {
  vz::test::DriverClient d(std::map<std::string, std::string>{{"APPDATA", ""}, {"XDG_CONFIG_HOME", ""}, {"HOME", ""}});
  const json lookup = d.call("media_index_lookup", {{"paths", json::array()}});
  ASSERT_TRUE(lookup.contains("err")) << lookup.dump();
  EXPECT_EQ(lookup["err"].get<std::string>().rfind("Не удалось определить папку данных приложения: ", 0), 0u);
  // Even an empty store, which succeeds in the test above, fails here with the same error, so the
  // folder is resolved before the empty list is passed over.
  EXPECT_EQ(d.call("media_index_store", {{"analyses", json::array()}}), lookup);
  EXPECT_EQ(d.finish(), 0);
}

}  // namespace
}  // namespace vz::media
