/*
 * Carries one broadcast through its connections on the calling thread. run loops over attempts:
 * connect_once checks the station, connects, sends the request and reads the reply line, then
 * stream encodes and sends audio until the connection ends. Failures travel up as message texts,
 * whose opening words decide in run whether another attempt follows. The stop signal is tested
 * between steps and handed to the socket calls; status and pending metadata are shared through
 * locked cells.
 */
#include "broadcast/live_session.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

#include "broadcast/broadcast_net.h"
#include "broadcast/broadcast_settings.h"
#include "broadcast/broadcast_text.h"
#include "service/station_text.h"
#include "service/service_client.h"
#include "broadcast/stream_metadata.h"

namespace vz::broadcast {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr size_t kMaxAddresses = 8;
constexpr size_t kMaxReplyLine = 1024;
constexpr milliseconds kReplySlice{250};
constexpr milliseconds kChunkWait{250};

// What the socket may hold unsent: about one second of the stream (at least 8 KiB; the system doubles it
// for its own bookkeeping). The write time limit then starts within seconds of a server that stops
// reading, not after megabytes.
int send_buffer_bytes(uint32_t kbps) {
  // Kilobits times 1000 over 8 gives bytes per second: 128 gives 16000, while 32 gives 4000 and is
  // raised to 8192. The upper bound of 1 MiB keeps the cast to int in range.
  const uint64_t one_second = uint64_t{kbps} * 1000 / 8;
  return static_cast<int>(std::clamp<uint64_t>(one_second, 8192, 1 << 20));
}

// Opening words of the messages after which run gives up. Those built in classify_live_reply and
// stream must match letter for letter: rewording one there alone would turn a final refusal into
// repeated attempts.
const char* const kFatalPrefixes[] = {
    "Авторизация отклонена:",
    "Доступ запрещён:",
    "Точка вещания не найдена:",
    "Точка вещания занята:",
    "Станция с таким логином не найдена",
    "Ошибка MP3-кодирования:",
    "Не удалось завершить MP3-поток:",
};

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Parses a decimal number of at most 65535 with an optional leading "+".
std::optional<uint32_t> parse_u16(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
    // Testing after each digit keeps the next step at or below 65535 * 10 + 9, so long digit
    // strings cannot overflow; 65536 already gives none.
    if (v > 65535) return std::nullopt;
  }
  return v;
}

// How one connection ended.
enum class ConnectionEnd { Failed, Streamed, LeaveSession };
struct ConnectionResult {
  ConnectionEnd end = ConnectionEnd::Failed;
  std::optional<std::string> message;  // Failed: always; Streamed: when the phase ended with one
};

class Session {
 public:
  explicit Session(SessionInputs in) : in_(std::move(in)), limits_(limits()) {}

  void run();

 private:
  bool stopped() const { return in_.stop->is_set(); }
  template <class F>
  void status(F&& f) {
    try {
      // With the flag present, test and write happen under the cell's lock, so this session cannot
      // overwrite what the stop writes after setting it.
      if (in_.abandoned)
        in_.status->write_unless(*in_.abandoned, std::forward<F>(f));
      else
        in_.status->write(std::forward<F>(f));
    } catch (...) {
      // the status is unusable from now on; the session goes on
    }
  }
  ConnectionResult connect_once(std::unique_ptr<LiveEncoder>& encoder);
  ConnectionResult stream(Socket& socket, LiveEncoder& encoder);

  SessionInputs in_;
  Limits limits_;
  // Set by the first successful profile check, so reconnects skip it; a failed check is repeated
  // at the next attempt.
  bool station_verified_ = false;
};

void Session::run() {
  uint32_t attempt = 0;
  std::unique_ptr<LiveEncoder> encoder = std::move(in_.first_encoder);
  // Exit for a stop: clears the connection time but leaves state and lastError as they stand.
  auto leave = [&] {
    encoder.reset();
    status([](BroadcastStatus& s) { s.connectedAtMs.reset(); });
  };
  while (true) {
    if (stopped()) return leave();
    if (!encoder) {
      auto loaded = in_.load_encoder ? in_.load_encoder()
                                     : Result<std::unique_ptr<LiveEncoder>>::error("MP3-компонент недоступен");
      // A loader failure ends the session at once, even with reconnecting enabled.
      if (!loaded.ok()) {
        status([&](BroadcastStatus& s) {
          s.state = "failed";
          s.connectedAtMs.reset();
          s.lastError = loaded.error_text();
        });
        return;
      }
      encoder = std::move(loaded).value();
    }
    status([&](BroadcastStatus& s) {
      s.state = attempt == 0 ? "connecting" : "reconnecting";
      s.reconnectAttempts = attempt;
    });

    ConnectionResult r = connect_once(encoder);
    if (r.end == ConnectionEnd::LeaveSession) return leave();
    bool fatal = false;
    if (r.message) {
      status([&](BroadcastStatus& s) { s.lastError = *r.message; });
      fatal = is_fatal_broadcast_error(*r.message);
    }
    // Failures in a row count up and stay at the maximum, since wrapping to 0 would read as a
    // first connection. Reaching the streaming phase restarts the count: after three failures it
    // is 3, after a later drop from streaming it is 1.
    if (r.end == ConnectionEnd::Failed) {
      if (attempt != std::numeric_limits<uint32_t>::max()) ++attempt;
    } else {
      attempt = 1;
    }
    // Tested before the fatal check, so an attempt broken off by the stop is not marked "failed".
    if (stopped()) return leave();
    if (fatal || !in_.config.reconnectEnabled) {
      status([](BroadcastStatus& s) {
        s.state = "failed";
        s.connectedAtMs.reset();
      });
      encoder.reset();
      return;
    }
    status([&](BroadcastStatus& s) {
      s.state = "reconnecting";
      s.reconnectAttempts = attempt;
      s.connectedAtMs.reset();
    });
    if (in_.stop->wait(limits_.retry_delay)) return leave();
    if (auto pending = in_.pending_metadata->read()) in_.config.metadata = *pending;
    // An empty pointer makes the next pass load a fresh encoder, so nothing buffered for the old
    // connection enters the new stream.
    encoder.reset();
  }
}

// The password goes out only after the station check and the connection have succeeded, and the
// encoder is not used until the server has accepted the request.
ConnectionResult Session::connect_once(std::unique_ptr<LiveEncoder>& encoder) {
  auto fail = [](std::string m) { return ConnectionResult{ConnectionEnd::Failed, std::move(m)}; };
  if (!station_verified_) {
    auto profile = service::check_station_profile(in_.config.stationLogin);
    if (!profile.ok()) return fail(profile.error_text());
    station_verified_ = true;
  }
  if (stopped()) return fail(kCancelledText);
  auto addresses = resolve_host(live_host(in_.config.server), live_port());
  if (!addresses)
    return fail("Сеть: не удалось определить адрес LIVE-сервера (DNS). Проверьте подключение к Интернету.");
  ConnectOutcome c = connect_first(*addresses, kMaxAddresses, limits_.live_connect, in_.stop.get());
  if (c.stopped || stopped()) return fail(kCancelledText);  // the socket, if any, closes with `c`
  if (!c.socket.valid())
    return fail(
        "Сеть: LIVE-сервер недоступен. Возможны блокировка, сбой сети или недоступность сервера; пароль ещё не "
        "проверен.");
  Socket socket = std::move(c.socket);
  socket.set_no_delay();
  socket.limit_send_buffer(send_buffer_bytes(in_.config.bitrateKbps));
  if (stopped()) return fail(kCancelledText);
  if (!socket.write_all(source_request(in_.config), limits_.live_write, in_.stop.get()))
    return fail("Не удалось отправить заголовок LIVE-подключения");

  std::string line;
  // One deadline covers the whole line, so a server that trickles single bytes cannot extend it.
  const auto deadline = Clock::now() + limits_.live_reply;
  while (true) {
    if (stopped()) return fail(kCancelledText);
    const auto now = Clock::now();
    if (now >= deadline) return fail("Сервер не подтвердил подключение за 6 секунд. Пароль не проверен.");
    auto left = std::chrono::duration_cast<milliseconds>(deadline - now);
    char byte = 0;
    // With 6000 ms left the wait is 250, with 100 left it is 100. A remainder below one
    // millisecond is cut to 0 by the cast and raised to 1 here.
    auto got = socket.read_byte(byte, std::max(milliseconds(1), std::min(left, kReplySlice)), in_.stop.get());
    if (got == Socket::ReadResult::Byte) {
      // Only the first line is read. A carriage return before the newline stays in the text and is
      // left to the white space split in classify_live_reply.
      if (byte == '\n') break;
      line += byte;
      if (line.size() > kMaxReplyLine) return fail("Некорректный ответ LIVE-сервера");
      continue;
    }
    // A slice that timed out matches neither case below and goes round to the stop and deadline
    // tests.
    if (got == Socket::ReadResult::End)
      return fail("Сервер закрыл соединение без подтверждения. Причина неизвестна; это не доказывает ошибку пароля.");
    if (got == Socket::ReadResult::Error)
      return fail("Сеть: соединение прервалось до ответа LIVE-сервера. Пароль не проверен.");
  }
  Result<void> verdict = classify_live_reply(line);
  if (!verdict.ok()) return fail(verdict.error_text());
  if (stopped()) return fail(kCancelledText);
  if (stopped()) {
    socket.shutdown_and_close();
    return {ConnectionEnd::LeaveSession, std::nullopt};
  }
  ConnectionResult r = stream(socket, *encoder);
  socket.shutdown_and_close();
  return r;
}

// Each way out reports Streamed, even when an error text goes with it, because the server had
// accepted the connection.
ConnectionResult Session::stream(Socket& socket, LiveEncoder& encoder) {
  auto ended = [](std::optional<std::string> m) { return ConnectionResult{ConnectionEnd::Streamed, std::move(m)}; };
  PcmChunk chunk;
  while (in_.chunks.try_recv(chunk) == PcmRecv::Chunk) {
    // audio queued while connecting is never sent
  }
  status([](BroadcastStatus& s) {
    s.state = "live";
    s.connectedAtMs = unix_now_ms();
    s.lastError.reset();
  });
  std::string announced;
  std::vector<uint8_t> out;
  out.reserve(16384);
  while (true) {
    if (stopped()) {
      std::vector<uint8_t> tail;
      // A failed flush gives a text with a fatal prefix, but run tests the stop first, so the
      // session still ends as stopped.
      Result<void> flushed = encoder.flush_nogap(tail);
      if (!flushed.ok()) return ended("Не удалось завершить MP3-поток: " + flushed.error_text());
      // The tail goes only as far as the socket takes it now: a stop never waits on the server.
      if (!tail.empty())
        (void)socket.write_all(std::string_view(reinterpret_cast<const char*>(tail.data()), tail.size()),
                               limits_.live_write, in_.stop.get());
      return ended(std::nullopt);
    }
    PcmRecv got = in_.chunks.recv(chunk, kChunkWait);
    if (got == PcmRecv::Timeout) continue;
    if (got == PcmRecv::Closed) return ended(std::nullopt);
    if (chunk.size() < 2) continue;
    out.clear();
    // Clearing the lowest bit keeps the count even, as encode requires: 1153 samples become 1152
    // and left and right stay paired.
    Result<void> enc = encoder.encode(std::span<const int16_t>(chunk.data(), chunk.size() & ~size_t{1}), out);
    if (!enc.ok()) return ended("Ошибка MP3-кодирования: " + enc.error_text());
    if (!out.empty()) {
      if (!socket.write_all(std::string_view(reinterpret_cast<const char*>(out.data()), out.size()), limits_.live_write,
                            in_.stop.get())) {
        if (stopped()) continue;  // the stop ended the wait: the top of the loop ends the phase
        return ended(std::string(kAudioWriteFailedText));
      }
      const uint64_t n = out.size();
      status([n](BroadcastStatus& s) {
        // Comparing with the maximum minus n detects an overflow without causing it; the counter
        // then stays at the maximum.
        s.bytesSent = s.bytesSent > std::numeric_limits<uint64_t>::max() - n ? std::numeric_limits<uint64_t>::max()
                                                                             : s.bytesSent + n;
      });
    }
    std::optional<std::string> pending = in_.pending_metadata->read();
    // Each change is handled once per connection. Since announced starts empty, a title still
    // pending goes out again after a reconnect. An emptied title updates the status but sends no
    // request.
    if (pending && *pending != announced) {
      if (!pending->empty()) (void)start_metadata_update(in_.config, *pending);
      announced = *pending;
      status([&](BroadcastStatus& s) { s.metadata = announced; });
    }
  }
}

}  // namespace

uint64_t unix_now_ms() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  // A clock set before 1970 gives a negative count, which the cast alone would turn into a huge
  // number.
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

std::string source_request(const BroadcastConfig& config) {
  const std::string bitrate = std::to_string(config.bitrateKbps);
  std::string r;
  r += "SOURCE " + live_mount(config.stationLogin) + " ICE/1.0\r\n";
  r += "Authorization: Basic " + source_credentials(config.password) + "\r\n";
  r += "Content-Type: audio/mpeg\r\n";
  r += "Ice-Name: Velvicast Zodudu\r\n";
  r += "Ice-Public: 0\r\n";
  r += "Ice-Bitrate: " + bitrate + "\r\n";
  // The fixed rate and channel count must agree with what the encoder loader delivers, or the
  // header misdescribes the stream.
  r += "Ice-Audio-Info: bitrate=" + bitrate + ";samplerate=44100;channels=2\r\n";
  r += "User-Agent: Velvicast-Zodudu/1.0.0\r\n";
  r += "\r\n";
  return r;
}

// Accepts a lone OK or OK2, or a status line with code 200, ignoring ASCII case. "http/1.0 200 ok"
// gives three pieces and passes on the second, while "OK 200" is unrecognised because its first
// piece names no protocol.
Result<void> classify_live_reply(std::string_view line) {
  std::vector<std::string> pieces = service::split_unicode_whitespace(line);
  for (auto& p : pieces)
    for (auto& c : p)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (pieces.size() == 1 && (pieces[0] == "OK" || pieces[0] == "OK2")) return Result<void>::success();
  const Result<void> unrecognised =
      Result<void>::error("LIVE-сервер вернул нераспознанный ответ. Причина авторизации не подтверждена.");
  if (pieces.size() < 2) return unrecognised;
  const std::string& proto = pieces[0];
  const bool ice = proto.size() >= 4 && starts_with(proto, "ICE/");
  const bool http = proto.size() > 4 && starts_with(proto, "HTTP/");
  if (!ice && !http) return unrecognised;
  auto code = parse_u16(pieces[1]);
  if (!code) return unrecognised;
  switch (*code) {
    case 200:
      return Result<void>::success();
    case 401:
      return Result<void>::error(
          "Авторизация отклонена: сервер ответил 401. Проверьте логин станции и DJ-пароль. Автоповторы остановлены.");
    case 403:
      return Result<void>::error(
          "Доступ запрещён: сервер ответил 403. Проверьте права вещания и выбранный LIVE-сервер. Это не обязательно "
          "неверный пароль.");
    case 404:
      return Result<void>::error(
          "Точка вещания не найдена: сервер ответил 404. Проверьте логин станции и выбранный LIVE-сервер.");
    case 409:
      return Result<void>::error(
          "Точка вещания занята: сервер ответил 409. Проверьте, не подключена ли другая программа.");
    // Other codes, such as 503, get a text without a fatal prefix, so run may try again.
    default:
      return Result<void>::error("LIVE-сервер вернул ошибку " + std::to_string(*code) +
                                 ". Причина авторизации не подтверждена.");
  }
}

// Only the opening words count, as the rest can vary, for example with the encoder's own error
// text.
bool is_fatal_broadcast_error(std::string_view message) {
  for (const char* p : kFatalPrefixes)
    if (starts_with(message, p)) return true;
  return false;
}

}  // namespace vz::broadcast

namespace vz::broadcast {

void run_broadcast_session(SessionInputs inputs) {
  Session session(std::move(inputs));
  session.run();
}

}  // namespace vz::broadcast
