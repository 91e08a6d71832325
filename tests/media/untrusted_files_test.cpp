// Media files are untrusted input: every command that opens one, through the dispatcher on the null audio
// backend, given files crafted to make a demuxer reach further (playlists and concatenation lists naming a
// local file, a loopback address or a file: address, an image sequence, a text file). None may open a
// second file or a socket, and each answers at once with its own "cannot decode" text.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <chrono>
#include <thread>

#include <cmath>
#include <cstdlib>

#include "audio/engine.h"
#include "fixtures.h"
#include "platform/audio_io/null_backend.h"
#include "platform/core/path_text.h"
#include "support/signal.h"
#include "support/studio_commands.h"

namespace vz {
namespace {

namespace aio = audio_io;
using namespace std::chrono_literals;
using media::test::TempDir;

// A loopback listener that takes every connection and closes it at once, counting them.
class LoopbackListener {
 public:
  LoopbackListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("no loopback listener");
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      while (!quit_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        ++connections_;
        ::close(c);
      }
    });
  }
  ~LoopbackListener() {
    quit_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int connections() const { return connections_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> quit_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// A FIFO that must stay unopened: a writer waits on it, so any reader that opens it is seen (and gets an
// empty file instead of waiting).
class WatchedFifo {
 public:
  explicit WatchedFifo(std::string path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("no fifo");
    thread_ = std::thread([this] {
      for (;;) {
        const int w = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
        if (quit_) {
          if (w >= 0) ::close(w);
          return;
        }
        if (w >= 0) {
          ++opens_;
          ::close(w);
        }
      }
    });
  }
  ~WatchedFifo() {
    quit_ = true;
    const int r = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // lets the writer's open return
    thread_.join();
    if (r >= 0) ::close(r);
  }
  const std::string& path() const { return path_; }
  int opens() const { return opens_; }

 private:
  std::string path_;
  std::atomic<bool> quit_{false};
  std::atomic<int> opens_{0};
  std::thread thread_;
};

class UntrustedMediaFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    aio::use_null_backend(true);
    aio::clear_null_devices();
    studio_ = aio::NullOutputDevice::add("Studio", {44100, 2, aio::SampleFormat::F32}, true);
    phones_ = aio::NullOutputDevice::add("Наушники", {44100, 2, aio::SampleFormat::F32}, false);
    mic_ = aio::NullInputDevice::add("Mic", {48000, 1, aio::SampleFormat::I16}, true);
    app_ = std::make_unique<AppContext>();
    register_managed_states(app_->states);
  }
  void TearDown() override {
    app_.reset();
    aio::clear_null_devices();
    aio::use_null_backend(false);
  }
  Reply call(const std::string& name, Json args) { return test::call_command(*app_, name, std::move(args), 10s); }

  TempDir dir_;
  std::shared_ptr<aio::NullOutputDevice> studio_, phones_;
  std::shared_ptr<aio::NullInputDevice> mic_;
  std::unique_ptr<AppContext> app_;
};

void write_file(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::string hls_naming(const std::string& segment) {
  return "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:10.0,\n" + segment +
         "\n#EXT-X-ENDLIST\n";
}
std::string concat_naming(const std::string& file) { return "ffconcat version 1.0\nfile '" + file + "'\n"; }

// A 1×1 PNG picture.
const std::string kPng(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9c"
    "c\0\x01\0\0\x05\0\x01\r\n-\xb4\0\0\0\0IEND\xae\x42`\x82",
    67);

// Each command that opens media, with the text it answers for a file it cannot decode (the cover reader
// answers none); `music` is a file that plays.
struct Command {
  const char* name;
  std::function<Json(const std::string&)> args;
  const char* refusal;
  bool needs_current_track = false;
};
std::vector<Command> media_commands(const std::string& music) {
  const Json settings = {{"gain", 1.0},        {"monitorVolume", 0.5}, {"voiceActive", true},
                         {"musicPercent", 25}, {"attackMs", 300},      {"releaseMs", 700}};
  return {
      {"audio_play",
       [](auto& p) {
         return Json{{"path", p}};
       },
       "Не удалось декодировать аудиофайл: "},
      {"audio_play_loop",
       [](auto& p) {
         return Json{{"path", p}};
       },
       "Не удалось декодировать аудиофайл: "},
      {"audio_crossfade",
       [](auto& p) {
         return Json{{"nextPath", p}, {"overlapMs", 0}, {"fadeOutMs", 0}, {"fadeInMs", 0}};
       },
       "Не удалось декодировать аудиофайл: "},
      {"audio_crossfade",
       [](auto& p) {
         return Json{{"nextPath", p}, {"overlapMs", 2000}, {"fadeOutMs", 1000}, {"fadeInMs", 1000}};
       },
       "Не удалось декодировать следующий аудиофайл: ", true},
      {"audio_play_overlay",
       [](auto& p) {
         return Json{{"path", p}, {"duckingDb", -6.0}};
       },
       "Не удалось декодировать служебную вставку: "},
      {"audio_toggle_cart",
       [](auto& p) {
         return Json{{"cartId", "c1"}, {"path", p},         {"duckingDb", -12.0}, {"fadeInMs", 0},
                     {"fadeOutMs", 0}, {"duckAttackMs", 0}, {"duckReleaseMs", 0}, {"stopOthers", false}};
       },
       "Не удалось декодировать служебную вставку: "},
      {"pfl_play",
       [](auto& p) {
         return Json{{"path", p}, {"deviceName", "Наушники"}, {"volume", 0.5}, {"durationMs", 0}, {"positionMs", 0}};
       },
       "Не удалось прочитать звук: "},
      {"transition_preview_play",
       [](auto& p) {
         return Json{{"clips", Json::array({Json::array({p, 0, 0, 1000, 0, 0, 1.0})})},
                     {"startMs", 0},
                     {"endMs", 1000},
                     {"deviceName", "Наушники"},
                     {"volume", 0.5}};
       },
       "Не удалось прочитать аудиофайл перехода: "},
      {"audio_preview_transition",
       [=](auto& p) {
         return Json{{"outgoingPath", p}, {"incomingPath", music}, {"overlapMs", 1000},
                     {"fadeOutMs", 500},  {"fadeInMs", 500},       {"deviceName", "Наушники"}};
       },
       "Не удалось декодировать уходящий трек: "},
      {"audio_preview_transition",
       [=](auto& p) {
         return Json{{"outgoingPath", music}, {"incomingPath", p}, {"overlapMs", 1000},
                     {"fadeOutMs", 500},      {"fadeInMs", 500},   {"deviceName", "Наушники"}};
       },
       "Не удалось декодировать входящий трек: "},
      {"microphone_test_start",
       [=](auto& p) {
         return Json{{"outputDevice", "Наушники"}, {"musicPath", p}, {"settings", settings}};
       },
       ""},
      {"analyze_audio",
       [](auto& p) {
         return Json{{"path", p}};
       },
       "Формат файла не поддерживается: "},
      {"audio_waveform",
       [](auto& p) {
         return Json{{"path", p}};
       },
       "Не удалось декодировать файл: "},
      {"audio_read_cover",
       [](auto& p) {
         return Json{{"path", p}};
       },
       nullptr},
  };
}

TEST_F(UntrustedMediaFiles, EveryCommandThatOpensMediaReadsTheFileAndNothingElse) {
  LoopbackListener listener;
  WatchedFifo secret(dir_ / "private.wav");
  WatchedFifo next_frame(dir_ / "frame001.png");
  const std::string url = listener.url("/track.ts?who=studio");
  const std::string music = dir_ / "music.wav";
  vz::test::write_wav(music, vz::test::tone(440, 6.0), 2, 44100);

  struct Crafted {
    const char* name;
    std::string bytes;
  };
  const Crafted crafted[] = {
      {"hls-local.mp3", hls_naming(secret.path())},
      {"hls-loopback.mp3", hls_naming(url)},
      {"hls-file-address.mp3", hls_naming("file:" + secret.path())},
      {"concat-local.mp3", concat_naming(secret.path())},
      {"concat-loopback.mp3", concat_naming(url)},
      {"concat-file-address.mp3", concat_naming("file:" + secret.path())},
      {"frame%03d.png", kPng},
      {"notes.mp3", "Это не музыка, а заметки к эфиру.\n"},
  };

  const std::vector<Command> commands = media_commands(music);

  for (const Crafted& c : crafted) {
    const std::string path = dir_ / c.name;
    write_file(path, c.bytes);
    const bool text = std::string(c.name) == "notes.mp3";
    for (const Command& cmd : commands) {
      SCOPED_TRACE(std::string(c.name) + " → " + cmd.name);
      if (cmd.needs_current_track) {
        ASSERT_TRUE(call("audio_play", {{"path", music}}).ok);
      }
      const auto started = std::chrono::steady_clock::now();
      const Reply r = call(cmd.name, cmd.args(path));
      EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << "a refusal must come at once";
      if (!cmd.refusal) {
        EXPECT_TRUE(r.ok) << r.text;
        EXPECT_EQ(r.text, "null");
      } else {
        ASSERT_FALSE(r.ok) << r.text;
        EXPECT_EQ(r.text.rfind(cmd.refusal, 0), 0u) << r.text;
        if (!text) {
          EXPECT_NE(r.text.find("not an audio file ("), std::string::npos) << r.text;
        }
      }
      EXPECT_EQ(listener.connections(), 0);
      EXPECT_EQ(secret.opens(), 0);
      EXPECT_EQ(next_frame.opens(), 0);
    }
    ASSERT_TRUE(call("audio_stop", Json::object()).ok);
  }

  // The real file still plays everywhere: the refusals are about content, not about the commands.
  EXPECT_TRUE(call("audio_play", {{"path", music}}).ok);
  EXPECT_TRUE(call("analyze_audio", {{"path", music}}).ok);
  EXPECT_TRUE(call("audio_stop", Json::object()).ok);
  EXPECT_EQ(listener.connections(), 0);
  EXPECT_EQ(secret.opens(), 0);
  EXPECT_EQ(next_frame.opens(), 0);
}

// Pipes, devices and names holding U+0000 are refused before anything waits on them or reads another file.
TEST_F(UntrustedMediaFiles, WhatIsNotARegularFileIsRefusedAtOnce) {
  WatchedFifo pipe(dir_ / "pipe.mp3");
  const std::string music = dir_ / "music.wav";
  vz::test::write_wav(music, vz::test::tone(440, 1.0), 2, 44100);
  const std::string with_nul = music + std::string(1, '\0') + ".txt";  // would name music.wav when cut
  struct Case {
    const char* command;
    std::string path;
    const char* answer;  // the error text; null: ok and null
  };
  const Case cases[] = {
      {"analyze_audio", pipe.path(), "Не удалось открыть файл: not a regular file"},
      {"analyze_audio", "/dev/zero", "Не удалось открыть файл: not a regular file"},
      {"analyze_audio", with_nul, "Не удалось прочитать файл: Invalid argument (os error 22)"},
      {"audio_waveform", pipe.path(), "Не удалось открыть файл: not a regular file"},
      {"audio_waveform", "/dev/zero", "Не удалось открыть файл: not a regular file"},
      {"audio_waveform", with_nul, "Не удалось открыть файл: Invalid argument (os error 22)"},
      {"audio_read_cover", pipe.path(), nullptr},
      {"audio_read_cover", "/dev/zero", nullptr},
      {"audio_read_cover", with_nul, "Файл обложки недоступен: Invalid argument (os error 22)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.path);
    const auto started = std::chrono::steady_clock::now();
    const Reply r = call(c.command, {{"path", c.path}});
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    if (c.answer) {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.text, c.answer);
    } else {
      EXPECT_TRUE(r.ok);
      EXPECT_EQ(r.text, "null");
    }
  }
  EXPECT_EQ(pipe.opens(), 0);
}

// A process whose environment block holds `bytes` (which end in a zero byte): its /proc environ file is a
// regular file of no size that reads as those bytes.
class EnvironHolder {
 public:
  explicit EnvironHolder(const std::string& bytes) {
    std::vector<std::string> strings;
    for (size_t at = 0; at < bytes.size();) {
      const size_t end = bytes.find('\0', at);
      strings.push_back(bytes.substr(at, end - at));
      at = end + 1;
    }
    std::vector<char*> envp;
    for (auto& text : strings) envp.push_back(text.data());
    envp.push_back(nullptr);
    char sleep[] = "/bin/sleep", seconds[] = "60";
    char* argv[] = {sleep, seconds, nullptr};
    if (::posix_spawn(&pid_, "/bin/sleep", nullptr, nullptr, argv, envp.data()) != 0) pid_ = -1;
  }
  ~EnvironHolder() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::string path() const { return "/proc/" + std::to_string(pid_) + "/environ"; }
  bool ok() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// A regular file without a size, such as /proc/kmsg (whose read waits for the kernel's next message),
// is read as nothing by every command that opens media: each answers at once as for an empty file of a
// name without extension. A /proc environ file holding a short WAV file stands in for it: read beyond its
// size, it would play and be analysed. A FIFO is never opened.
TEST_F(UntrustedMediaFiles, AFileWithoutASizeIsReadAsNothing) {
  WatchedFifo pipe(dir_ / "pipe.mp3");
  const std::string empty = dir_ / "environ";
  write_file(empty, "");
  const std::string music = dir_ / "music.wav";
  vz::test::write_wav(music, vz::test::tone(440, 6.0), 2, 44100);
  // 0.2 s at 8 kHz: an environment block of a few kilobytes.
  std::vector<float> samples(1600);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.5f * float(std::sin(2 * M_PI * 440 * double(i) / 8000));
  vz::test::write_wav(dir_ / "short.wav", samples, 1, 8000);
  std::string wav = media::test::read_bytes(dir_ / "short.wav");
  if (wav.back() != '\0') wav += '\0';  // after the data chunk, which the reader passes over
  const EnvironHolder holder(wav);
  ASSERT_TRUE(holder.ok());
  const std::string sizeless = holder.path();
  // The spawn returns while the new program's environment is still being laid out.
  for (const auto until = std::chrono::steady_clock::now() + 10s;
       media::test::read_bytes(sizeless) != wav && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(1ms);
  ASSERT_EQ(media::test::read_bytes(sizeless), wav) << "the stand-in holds the sound";
  struct stat st {};
  ASSERT_EQ(::stat(sizeless.c_str(), &st), 0);
  ASSERT_TRUE(S_ISREG(st.st_mode) && st.st_size == 0);
  for (const Command& cmd : media_commands(music)) {
    SCOPED_TRACE(cmd.name);
    std::optional<Reply> as_empty;
    for (const std::string& path : {empty, sizeless}) {
      SCOPED_TRACE(path);
      if (cmd.needs_current_track) {
        ASSERT_TRUE(call("audio_play", {{"path", music}}).ok);
      }
      const auto started = std::chrono::steady_clock::now();
      const Reply r = call(cmd.name, cmd.args(path));
      EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
      if (!cmd.refusal) {
        EXPECT_TRUE(r.ok) << r.text;
        EXPECT_EQ(r.text, "null");
      } else {
        EXPECT_FALSE(r.ok) << r.text;
        EXPECT_EQ(r.text.rfind(cmd.refusal, 0), 0u) << r.text;
      }
      if (as_empty) {
        EXPECT_EQ(r.text, as_empty->text) << "the sound behind the size was read";
      }
      as_empty = r;
      ASSERT_TRUE(call("audio_stop", Json::object()).ok);
    }
  }
  const Reply r = call("audio_read_cover", {{"path", pipe.path()}});
  EXPECT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "null");
  EXPECT_EQ(pipe.opens(), 0);
}

// File names are bytes: each has one text form in the records, and that text leads back to the same bytes.
TEST(PathText, EveryNameHasOneReversibleTextForm) {
  const std::string names[] = {
      "/music/plain.mp3",
      "/music/Песня — ночной эфир.mp3",
      "/\xC0\xF0\xF5\xE8\xE2/\xCF\xE5\xF1\xED\xFF.mp3",  // "/Архив/Песня.mp3" in Windows-1251
      "\xFF",
      "tail \xC3",
      "\xED\xA0\x80 surrogate",
      "\xC0\x80 overlong",
      "\xEE\xBE\x80 a name's own U+EF80",
  };
  for (const std::string& bytes : names) {
    SCOPED_TRACE(bytes);
    const std::string text = path_to_text(bytes);
    EXPECT_EQ(text_to_path(text), bytes);
    // Valid text, which JSON carries unchanged.
    EXPECT_EQ(Json::parse(Json(text).dump()).get<std::string>(), text);
  }
  EXPECT_EQ(path_to_text("/music/Песня.mp3"), "/music/Песня.mp3");
  EXPECT_EQ(path_to_text("a\xCF"), "a\uEFCF");
  EXPECT_EQ(path_display_text(path_to_text("\xCF\xE5.mp3")), "\uFFFD\uFFFD.mp3");
  EXPECT_EQ(path_display_text("Песня.mp3"), "Песня.mp3");
}

// A collection copied from Windows, named in Windows-1251: the folder and the file are listed, scanned,
// dropped, played, analysed, stored in the index and named by a project under their record texts.
TEST_F(UntrustedMediaFiles, ANameInWindows1251ReachesItsFileEverywhere) {
  const std::string folder = dir_ / "\xC0\xF0\xF5\xE8\xE2";  // "Архив"
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string file = folder + "/\xCF\xE5\xF1\xED\xFF.wav";  // "Песня.wav"
  vz::test::write_wav(file, vz::test::tone(440, 2.0), 2, 44100);
  ::setenv("APPDATA", (dir_ / "roaming").c_str(), 1);

  const Reply listed = call("list_audio_directory", {{"path", path_to_text(folder)}});
  ASSERT_TRUE(listed.ok) << listed.text;
  const Json listing = Json::parse(listed.text);
  ASSERT_EQ(listing["entries"].size(), 1u);
  const std::string song = listing["entries"][0]["path"];
  EXPECT_EQ(listing["entries"][0]["name"], "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD.wav");
  EXPECT_EQ(text_to_path(song), file);
  const std::string folder_text = listing["path"];

  EXPECT_EQ(call("scan_audio_directory", {{"path", folder_text}}).text, Json::array({song}).dump());
  EXPECT_EQ(call("expand_audio_paths", {{"paths", {folder_text}}}).text, Json::array({song}).dump());
  EXPECT_EQ(call("expand_audio_paths", {{"paths", {song}}}).text, Json::array({song}).dump());

  // Played: the tone reaches the studio output.
  const Reply played = call("audio_play", {{"path", song}});
  ASSERT_TRUE(played.ok) << played.text;
  EXPECT_EQ(Json::parse(played.text)["currentPath"], song);
  double level_db = -200;
  for (int i = 0; i < 200 && level_db < -20; ++i) {
    const std::vector<float> out = studio_->render(4410);
    const double a = vz::test::tone_amplitude(out, 44100, 0, out.size() / 2, 440);
    level_db = 20 * std::log10(std::max(a, 1e-10));
    if (level_db < -20) std::this_thread::sleep_for(10ms);
  }
  EXPECT_GT(level_db, -20) << "the file did not play";
  ASSERT_TRUE(call("audio_stop", Json::object()).ok);

  // Analysed, with a title shown with replacement characters, and found again in the index.
  const Reply analysed = call("analyze_audio", {{"path", song}});
  ASSERT_TRUE(analysed.ok) << analysed.text;
  const Json analysis = Json::parse(analysed.text);
  EXPECT_EQ(analysis["path"], song);
  EXPECT_EQ(analysis["durationMs"], 2000);
  EXPECT_EQ(analysis["title"], "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD");
  EXPECT_TRUE(call("audio_waveform", {{"path", song}}).ok);
  ASSERT_TRUE(call("media_index_store", {{"analyses", {analysis}}}).ok);
  EXPECT_EQ(Json::parse(call("media_index_lookup", {{"paths", {song}}}).text), Json::array({analysis}));

  // A project saved beside it, naming it.
  EXPECT_EQ(call("missing_audio_paths", {{"paths", {song}}}).text, "[]");
  const std::string project = folder_text + "/\uEFDD\uEFF4\uEFE8\uEFF0.vlvcstudio";  // "Эфир" in Windows-1251
  const std::string contents = Json({{"tracks", {song}}}).dump();
  ASSERT_TRUE(call("write_project_file", {{"path", project}, {"contents", contents}}).ok);
  struct stat st {};
  EXPECT_EQ(::stat((folder + "/\xDD\xF4\xE8\xF0.vlvcstudio").c_str(), &st), 0);
  EXPECT_EQ(call("read_project_file", {{"path", project}}).text, Json(contents).dump());

  // The air recorded into the same folder.
  const std::string recording = folder_text + "/air.wav";
  const Reply recording_started = call("audio_start_recording", {{"path", recording}});
  ASSERT_TRUE(recording_started.ok) << recording_started.text;
  EXPECT_EQ(Json::parse(recording_started.text)["recordingPath"], recording);
  ASSERT_TRUE(call("audio_stop_recording", Json::object()).ok);
  EXPECT_EQ(::stat((folder + "/air.wav").c_str(), &st), 0);
  ::unsetenv("APPDATA");
}

}  // namespace
}  // namespace vz
