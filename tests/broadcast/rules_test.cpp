// Text rules of the LIVE broadcast, the source and metadata request bytes, and the reply classification.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "broadcast/broadcast_text.h"
#include "broadcast/live_session.h"
#include "broadcast/stream_metadata.h"
#include "service/station_text.h"

using namespace vz;
using namespace vz::broadcast;
using namespace vz::service;

namespace {

// The error text of a failed result, none for success.
std::optional<std::string> error_of(const Result<void>& r) {
  if (r.ok()) return std::nullopt;
  return r.error_text();
}

struct LoginCase {
  std::string input;
  std::optional<std::string> expected;
};

TEST(StationLogin, TrimsAndRestrictsCharacters) {
  const std::vector<LoginCase> cases = {
      {" abc_1 ", "abc_1"},
      {"my-station_1", "my-station_1"},
      {"\xC2\xA0"
       "abc\xE2\x80\x83",
       "abc"},  // no-break space and em space are whitespace too
      {std::string(64, 'a'), std::string(64, 'a')},
      {"Az09-_", "Az09-_"},
      {"a.b", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {std::string(65, 'a'), std::nullopt},
      {"ab c", std::nullopt},
      {"станция", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_station_login(c.input), c.expected) << "[" << c.input << "]";
}

TEST(StationLogin, ProApiRuleDoesNotTrim) {
  EXPECT_TRUE(is_plain_station_login("my-station_1"));
  EXPECT_TRUE(is_plain_station_login(std::string(64, 'z')));
  EXPECT_FALSE(is_plain_station_login(std::string(65, 'z')));
  EXPECT_FALSE(is_plain_station_login(" abc"));
  EXPECT_FALSE(is_plain_station_login(""));
}

TEST(NowPlayingText, Normalises) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"one\ttwo\nthree", "onetwothree"},  // control characters are removed, not turned into spaces
      {"  Artist   -   Title  ", "Artist - Title"},
      {"a\xC2\xA0\xC2\xA0"
       "b",
       "a b"},  // no-break spaces fold like spaces
      {"a\xC2\x85"
       "b",
       "ab"},  // U+0085 is a control character
      {"\t \r\n  \x7F ", ""},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_metadata_text(in), out) << in;
}

TEST(NowPlayingText, KeepsFirst320Characters) {
  EXPECT_EQ(normalize_metadata_text(std::string(400, 'x')), std::string(320, 'x'));
  std::string cyrillic;
  for (int i = 0; i < 320; ++i) cyrillic += "Ж";
  EXPECT_EQ(normalize_metadata_text(cyrillic), cyrillic);  // 640 bytes, 320 characters
  EXPECT_EQ(normalize_metadata_text(cyrillic + "Ж"), cyrillic);
}

TEST(ControlCharacters, CoversBothRanges) {
  EXPECT_TRUE(has_control_char("a\tb"));
  EXPECT_TRUE(has_control_char("a\x7F"));
  EXPECT_TRUE(has_control_char("\xC2\x9F"));   // U+009F
  EXPECT_FALSE(has_control_char("\xC2\xA0"));  // U+00A0
  EXPECT_FALSE(has_control_char("pass word Ж"));
}

TEST(Encodings, Base64MatchesStandardVectors) {
  const std::vector<std::pair<std::string, std::string>> cases = {{"", ""},
                                                                  {"f", "Zg=="},
                                                                  {"fo", "Zm8="},
                                                                  {"foo", "Zm9v"},
                                                                  {"foob", "Zm9vYg=="},
                                                                  {"fooba", "Zm9vYmE="},
                                                                  {"foobar", "Zm9vYmFy"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(base64(in), out);
  EXPECT_EQ(source_credentials("hackme"), "c291cmNlOmhhY2ttZQ==");
}

TEST(Encodings, PercentAndFormEncoding) {
  const std::vector<std::pair<std::string, std::string>> percent = {
      {"a b", "a%20b"},
      {"-._~", "-._~"},
      {"&=+/%", "%26%3D%2B%2F%25"},
      {"Ж", "%D0%96"},
      {"Кино - Группа крови",
       "%D0%9A%D0%B8%D0%BD%D0%BE%20-%20%D0%93%D1%80%D1%83%D0%BF%D0%BF%D0%B0%20%D0%BA%D1%80%D0%BE%D0%B2%D0%B8"},
  };
  for (const auto& [in, out] : percent) EXPECT_EQ(percent_encode(in), out);
  EXPECT_EQ(form_encode("a b&c=d*~"), "a+b%26c%3Dd*%7E");
}

class WithHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VZ_LIVE1_HOST", "first.example.test", 1);
    setenv("VZ_LIVE2_HOST", "second.example.test", 1);
    unsetenv("VZ_LIVE_PORT");
  }
  void TearDown() override {
    unsetenv("VZ_LIVE1_HOST");
    unsetenv("VZ_LIVE2_HOST");
  }
};

TEST_F(WithHosts, TargetTextNamesHostPortAndMount) {
  EXPECT_EQ(live_target_text("abc_1", LiveServer::Live2), "second.example.test:9000/abc_1_live");
  EXPECT_EQ(live_target_text("abc_1", LiveServer::Live1), "first.example.test:9000/abc_1_live");
}

TEST_F(WithHosts, SourceRequestBytes) {
  BroadcastConfig c;
  c.stationLogin = "abc_1";
  c.password = "hackme";
  c.bitrateKbps = 128;
  EXPECT_EQ(source_request(c),
            "SOURCE /abc_1_live ICE/1.0\r\n"
            "Authorization: Basic c291cmNlOmhhY2ttZQ==\r\n"
            "Content-Type: audio/mpeg\r\n"
            "Ice-Name: Velvicast Zodudu\r\n"
            "Ice-Public: 0\r\n"
            "Ice-Bitrate: 128\r\n"
            "Ice-Audio-Info: bitrate=128;samplerate=44100;channels=2\r\n"
            "User-Agent: Velvicast-Zodudu/1.0.0\r\n"
            "\r\n");
}

TEST_F(WithHosts, MetadataRequestBytes) {
  BroadcastConfig c;
  c.server = LiveServer::Live2;
  c.stationLogin = "abc_1";
  c.password = "hackme";
  EXPECT_EQ(metadata_request(c, "A & B/Ж"),
            "GET /admin/metadata?mode=updinfo&mount=/abc_1_live&song=A%20%26%20B%2F%D0%96 HTTP/1.0\r\n"
            "Host: second.example.test\r\n"
            "Authorization: Basic c291cmNlOmhhY2ttZQ==\r\n"
            "User-Agent: Velvicast-Zodudu/1.0.0\r\n"
            "\r\n");
}

const char* kUnrecognised = "LIVE-сервер вернул нераспознанный ответ. Причина авторизации не подтверждена.";

TEST(ReplyClassification, AcceptsAndRefusesByShapeAndStatus) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"HTTP/1.0 200 OK", std::nullopt},
      {"ICE/1.0 200 OK\r", std::nullopt},
      {"ICE/ 200", std::nullopt},
      {"HTTP/1.1 +200", std::nullopt},
      {"HTTP/1.1 0200", std::nullopt},
      {"ok", std::nullopt},
      {"Ok2\r", std::nullopt},
      {"  OK  ", std::nullopt},
      {"ICEX 200", kUnrecognised},
      {"HTTP 200", kUnrecognised},
      {"ICY 200 OK", kUnrecognised},
      {"OK 200", kUnrecognised},
      {"OK3", kUnrecognised},
      {"", kUnrecognised},
      {"HTTP/1.0", kUnrecognised},
      {"HTTP/1.0 abc", kUnrecognised},
      {"HTTP/1.0 65536", kUnrecognised},
      {"HTTP/1.0 +", kUnrecognised},
      {"HTTP/1.0 401 Unauthorized",
       "Авторизация отклонена: сервер ответил 401. Проверьте логин станции и DJ-пароль. Автоповторы остановлены."},
      {"http/1.0 403 Forbidden",
       "Доступ запрещён: сервер ответил 403. Проверьте права вещания и выбранный LIVE-сервер. Это не обязательно "
       "неверный пароль."},
      {"ICE/1.0 404", "Точка вещания не найдена: сервер ответил 404. Проверьте логин станции и выбранный LIVE-сервер."},
      {"HTTP/1.0 409 Conflict",
       "Точка вещания занята: сервер ответил 409. Проверьте, не подключена ли другая программа."},
      {"HTTP/1.0 500 Internal Server Error", "LIVE-сервер вернул ошибку 500. Причина авторизации не подтверждена."},
      {"HTTP/1.0 65535", "LIVE-сервер вернул ошибку 65535. Причина авторизации не подтверждена."},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(error_of(classify_live_reply(line)), expected) << line;
}

TEST(FatalMessages, OnlyTheSevenPrefixesEndReconnection) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {*error_of(classify_live_reply("HTTP/1.0 401")), true},
      {*error_of(classify_live_reply("HTTP/1.0 403")), true},
      {*error_of(classify_live_reply("HTTP/1.0 404")), true},
      {*error_of(classify_live_reply("HTTP/1.0 409")), true},
      {"Станция с таким логином не найдена", true},
      {"Ошибка MP3-кодирования: x", true},
      {"Не удалось завершить MP3-поток: x", true},
      {*error_of(classify_live_reply("HTTP/1.0 500")), false},
      {kUnrecognised, false},
      {"LIVE-сервер разорвал передачу аудио", false},
      {"Подключение отменено оператором", false},
      {"Velvicast вернул HTTP 500.", false},
      {"Не удалось подтвердить станцию через HTTPS Velvicast", false},
  };
  for (const auto& [message, fatal] : cases) EXPECT_EQ(is_fatal_broadcast_error(message), fatal) << message;
}

}  // namespace
