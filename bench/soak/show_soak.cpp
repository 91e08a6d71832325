// An unattended show on the air, measured. The real program runs under Xvfb with a private sound server,
// a paced microphone and a paced caller, a real Icecast 2 with a listener on loopback, and is then only
// clicked and keyed as a presenter would: the show's project opened (its library, a jingle by the schedule
// every ten minutes), the hour's list made by the studio's playlist generator with its automatic crossfades
// (the short form writes its own list) after the project's opening row and its hard time marker, played, LIVE
// to the Icecast for the whole run, the air recorded, the microphone on the air a minute at a time through the talk key,
// a caller on the air for five minutes, the library's folder rescanned while it plays, a confirmation left
// open for a minute, the database window searched; at a random moment the studio is killed and started
// again, and the presenter goes on from the list. The length is a setting (--minutes, default 60); the
// events are scaled to it, and runs under ten minutes keep only the crossfades, the jingle, LIVE, the
// recording, the kill and the start.
//
// Measured all along: silent gaps and breaks of a tone's phase on the studio's output (Studio_Out's
// monitor) and in the air recording; each crossfade's start against its plan; each scheduled jingle
// against its minute; the time marker's start; the listener's stream and the titles it is told; the
// process tree's memory. A table of the figures beside their goals is printed; the exit code is non-zero
// ("SOAK MISSED") when one misses, zero ("SOAK OK") otherwise. A step the program does not let a presenter
// reach is a missed figure, never skipped quietly.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "broadcast_support/https_stub.h"
#include "broadcast_support/icecast_server.h"
#include "desktop_session.h"
#include "secrets/keyring_session.h"
#include "soak_audio.h"
#include "support/pipe_source.h"
#include "support/pulse_server.h"
#include "support/wav.h"

namespace vz::soak {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::DesktopInput;
using test::wait_until;
using Clock = std::chrono::system_clock;

constexpr unsigned kRate = 44100;
constexpr double kMicHz = 1000, kCallerHz = 1300, kJingleHz = 1500;
constexpr const char* kMainTitle = test::kMainWindowTitle;
constexpr const char* kDatabaseTitle = "Velvicast Zodudu 1.0.0 · Музыкальная база";
constexpr const char* kEditorTitle = "Velvicast Zodudu 1.0.0 · Плейлисты";
constexpr const char* kMount = "/abc_1_live";

double arg(int argc, char** argv, const std::string& name, double fallback) {
  const std::string key = "--" + name + "=";
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]).rfind(key, 0) == 0) return std::stod(argv[i] + key.size());
  return fallback;
}

double now_s() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

void sleep_s(double s) {
  if (s > 0) std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

void say(const char* fmt, auto... args) {
  const std::time_t t = std::time(nullptr);
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", std::localtime(&t));
  std::printf("[%s] ", stamp);
  std::printf(fmt, args...);
  std::printf("\n");
  std::fflush(stdout);
}

// The table the run prints at its end.
struct Figure {
  std::string name, value, goal;
  bool ok;
};
std::vector<Figure> figures;
void figure(const std::string& name, const std::string& value, const std::string& goal, bool ok) {
  figures.push_back({name, value, goal, ok});
  say("figure: %s = %s (goal %s) %s", name.c_str(), value.c_str(), goal.c_str(), ok ? "ok" : "MISSED");
}
void missing(const std::string& step, const std::string& why) {
  figure(step, "missing: " + why, "reached by a presenter", false);
}
std::string fmt(const char* f, double v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

// Seconds to wall-clock text of this machine's zone.
std::string clock_text(double t, const char* pattern) {
  const std::time_t s = static_cast<std::time_t>(t);
  char b[32];
  std::strftime(b, sizeof b, pattern, std::localtime(&s));
  return b;
}

// Every thread of a process moved to round-robin real-time scheduling: the parts of the rig that stand for
// hardware (the sound server, its capture, the microphone's and caller's feeders) keep time as a device
// does while other work loads the machine, so that what is measured is the studio's. Answers how many
// threads took it.
size_t realtime_threads(pid_t pid, int priority = 5) {
  size_t granted = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    sched_param p{};
    p.sched_priority = priority;
    if (sched_setscheduler(std::stoi(task.path().filename().string()), SCHED_RR, &p) == 0) ++granted;
  }
  return granted;
}

// A capture of a sink's monitor into a raw mono 16-bit file by parec, with the wall-clock time of its
// first frame: the earliest that the file's growth allows (data reach the file late, never early).
class FileCapture {
 public:
  FileCapture(const test::PulseServer& pulse, const std::string& sink, const std::filesystem::path& file)
      : file_(file) {
    child_ = test::spawn({"parec", "-d", sink + ".monitor", "--raw", "--format=s16le", "--rate=44100", "--channels=1",
                          "--latency-msec=50"},
                         pulse.client_env(), file);
    watcher_ = std::thread([this] {
      while (!quit_) {
        std::error_code ec;
        if (!realtime_) realtime_ = realtime_threads(child_.pid) > 0;
        const auto bytes = std::filesystem::file_size(file_, ec);
        if (!ec && bytes > 0) {
          const double implied = now_s() - double(bytes / 2) / kRate;
          std::lock_guard g(m_);
          start_ = std::min(start_, implied);
        }
        std::this_thread::sleep_for(20ms);
      }
    });
  }
  ~FileCapture() { stop(); }
  void stop() {
    quit_ = true;
    if (watcher_.joinable()) watcher_.join();
    child_.stop();
  }
  double start() const {
    std::lock_guard g(m_);
    return start_;
  }
  size_t frames() const {
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(file_, ec);
    return ec ? 0 : bytes / 2;
  }
  // The frame heard at wall-clock time `t`.
  size_t frame_at(double t) const { return static_cast<size_t>(std::max(0.0, (t - start()) * kRate)); }
  const std::filesystem::path& file() const { return file_; }
  bool realtime() const { return realtime_; }

 private:
  std::filesystem::path file_;
  test::Child child_;
  std::atomic<bool> realtime_{false};
  std::atomic<bool> quit_{false};
  mutable std::mutex m_;
  double start_ = 1e18;
  std::thread watcher_;
};

// A listener on the Icecast mount, connected again whenever the stream ends: every connection and end
// with its time, and the longest wait for bytes while connected.
class Listener {
 public:
  explicit Listener(uint16_t port) : port_(port) {
    thread_ = std::thread([this] { run(); });
  }
  ~Listener() {
    quit_ = true;
    thread_.join();
  }
  struct Span {
    double from, to;  // connected from, ended at (0 while connected)
    size_t bytes;
    double longest_stall;
    double stall_at = 0;  // when the longest stall ended
  };
  std::vector<Span> spans() const {
    std::lock_guard g(m_);
    return spans_;
  }

 private:
  void run() {
    while (!quit_) {
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(port_);
      if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        std::this_thread::sleep_for(300ms);
        continue;
      }
      const std::string req = std::string("GET ") + kMount + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
      (void)!write(fd, req.data(), req.size());
      char buf[16384];
      std::string head;
      bool streaming = false;
      double last = now_s();
      size_t index = 0;
      for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, 200);
        if (quit_) break;
        if (r == 0) continue;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        const double t = now_s();
        if (!streaming) {
          head.append(buf, static_cast<size_t>(n));
          if (head.find("\r\n\r\n") == std::string::npos) continue;
          if (head.rfind("HTTP/1.0 200", 0) != 0 && head.rfind("HTTP/1.1 200", 0) != 0) break;  // no source yet
          streaming = true;
          std::lock_guard g(m_);
          spans_.push_back({t, 0, 0, 0});
          index = spans_.size() - 1;
          last = t;
          continue;
        }
        std::lock_guard g(m_);
        spans_[index].bytes += static_cast<size_t>(n);
        if (t - last > spans_[index].longest_stall) {
          spans_[index].longest_stall = t - last;
          spans_[index].stall_at = t;
        }
        last = t;
      }
      ::close(fd);
      if (streaming) {
        std::lock_guard g(m_);
        spans_[index].to = now_s();
      }
      std::this_thread::sleep_for(300ms);
    }
  }
  uint16_t port_;
  std::atomic<bool> quit_{false};
  mutable std::mutex m_;
  std::vector<Span> spans_;
  std::thread thread_;
};

// The titles Icecast tells its listeners, read from its statistics every second, each with the time it
// first appeared.
class TitleWatch {
 public:
  explicit TitleWatch(const testing::IcecastServer& ice) : ice_(ice) {
    thread_ = std::thread([this] {
      while (!quit_) {
        const std::string stats = ice_.admin_stats();
        const auto src = stats.find(std::string("<source mount=\"") + kMount + "\"");
        if (src != std::string::npos) {
          const auto a = stats.find("<title>", src), b = stats.find("</title>", src);
          const auto end = stats.find("</source>", src);
          if (a != std::string::npos && b != std::string::npos && b < end) {
            const std::string title = stats.substr(a + 7, b - a - 7);
            std::lock_guard g(m_);
            if (seen_.empty() || seen_.back().second != title) seen_.push_back({now_s(), title});
          }
        }
        for (int i = 0; i < 10 && !quit_; ++i) std::this_thread::sleep_for(100ms);
      }
    });
  }
  ~TitleWatch() {
    quit_ = true;
    thread_.join();
  }
  std::vector<std::pair<double, std::string>> seen() const {
    std::lock_guard g(m_);
    return seen_;
  }

 private:
  const testing::IcecastServer& ice_;
  std::atomic<bool> quit_{false};
  mutable std::mutex m_;
  std::vector<std::pair<double, std::string>> seen_;
  std::thread thread_;
};

// The resident memory of a process and every process under it, in kB, in all and by process name (the
// studio, the web page's process, the network process).
using MemoryByName = std::map<std::string, long>;
long tree_rss_kb(pid_t root, MemoryByName* by_name = nullptr) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, long> rss;
  std::map<pid_t, std::string> name_of;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    const pid_t pid = std::stoi(name);
    std::ifstream st(e.path() / "status");
    for (std::string line; std::getline(st, line);) {
      if (line.rfind("Name:", 0) == 0) name_of[pid] = line.substr(line.find_first_not_of(" \t", 5));
      if (line.rfind("PPid:", 0) == 0) parent[pid] = std::stoi(line.substr(5));
      if (line.rfind("VmRSS:", 0) == 0) rss[pid] = std::stol(line.substr(6));
    }
  }
  long total = 0;
  for (const auto& [pid, kb] : rss) {
    for (pid_t p = pid; p > 1; p = parent.count(p) ? parent[p] : 0)
      if (p == root) {
        total += kb;
        if (by_name) (*by_name)[name_of[pid]] += kb;
        break;
      }
  }
  return total;
}

class MemoryWatch {
 public:
  MemoryWatch() {
    thread_ = std::thread([this] {
      while (!quit_) {
        const pid_t pid = pid_;
        if (pid > 0) {
          MemoryByName by_name;
          const long kb = tree_rss_kb(pid, &by_name);
          std::lock_guard g(m_);
          if (kb > 0) samples_.push_back({now_s(), kb, pid, std::move(by_name)});
        }
        for (int i = 0; i < 20 && !quit_; ++i) std::this_thread::sleep_for(100ms);
      }
    });
  }
  ~MemoryWatch() {
    quit_ = true;
    thread_.join();
  }
  void watch(pid_t pid) { pid_ = pid; }
  struct Sample {
    double t;
    long kb;
    pid_t pid;
    MemoryByName by_name;
  };
  std::vector<Sample> samples() const {
    std::lock_guard g(m_);
    return samples_;
  }

 private:
  std::atomic<pid_t> pid_{-1};
  std::atomic<bool> quit_{false};
  mutable std::mutex m_;
  std::vector<Sample> samples_;
  std::thread thread_;
};

// The typical level of `hz` over [from_s, to_s) of a file: the median of quarter seconds, half a second
// apart, so that a stall of a loaded machine does not decide it.
double typical_db(const MappedAudio& a, double from_s, double to_s, double hz) {
  std::vector<double> levels;
  for (double t = from_s; t + 0.25 <= to_s; t += 0.5)
    levels.push_back(tone_db(a, static_cast<size_t>(t * a.rate()), a.rate() / 4, hz));
  if (levels.empty()) return -200;
  std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
  return levels[levels.size() / 2];
}

// One track of the show: a steady tone (its phase is what shows a lost or repeated block) whose last
// four seconds are quieter, as a song's fade-out.
struct Track {
  std::string path, title;
  double hz, seconds;
};

void write_track(const Track& t) {
  auto x = test::tone(t.hz, t.seconds, kRate, 2, 0.4f);
  for (size_t i = static_cast<size_t>((t.seconds - 4) * kRate) * 2; i < x.size(); ++i) x[i] *= 0.3f;
  const std::string wav = t.path + ".wav";
  test::write_wav(wav, x, 2, kRate);
  test::transcode(wav, t.path, {"-c:a", "flac", "-metadata", "title=" + t.title, "-metadata", "artist=Soak"});
  std::filesystem::remove(wav);
}

json media_of(const Track& t, const std::string& id, const std::string& kind) {
  return {{"id", id},         {"path", t.path},   {"nativePath", t.path},
          {"title", t.title}, {"artist", "Soak"}, {"durationMs", static_cast<int64_t>(t.seconds * 1000)},
          {"codec", "FLAC"},  {"kind", kind},     {"analysisState", "ready"}};
}

struct Studio {
  std::string program = test::program_path();
  test::Child child;
  test::ControlClient control;
  bool start(const test::XServer& x, const test::Profile& p, const std::string& name,
             const std::map<std::string, std::string>& extra) {
    const auto socket = p.root / (name + ".sock");
    auto env = p.env(x.display(), socket);
    for (const auto& [k, v] : extra) env[k] = v;
    child = test::spawn({program}, env, p.root / (name + ".log"));
    return child.pid > 0 && control.connect(socket, 60s);
  }
  json eval(const std::string& body, const std::string& window = "main") {
    try {
      return control.eval(window, body);
    } catch (...) {
      return nullptr;
    }
  }
  bool holds(const std::string& body, const std::string& window = "main") { return eval(body, window) == true; }
  bool ready() {
    return holds("return document.readyState === 'complete' && !!document.querySelector('.playlist-pane')");
  }
  json native(const std::string& command) {
    json a = eval("return await window.webkit.messageHandlers.vlvc.postMessage({cmd: " + json(command).dump() +
                  ", args: {}})");
    if (a.is_string()) a = json::parse(a.get<std::string>(), nullptr, false);
    return a.is_object() && a.contains("ok") ? a["ok"] : a;
  }
};

constexpr const char* kRowTitles =
    "return [...document.querySelectorAll('.playlist-table tbody tr .track-cell strong')].map(e => e.textContent)";

std::string row_cell(size_t index) {
  return "document.querySelectorAll('.playlist-table tbody tr')[" + std::to_string(index) +
         "]?.querySelector('.track-cell')";
}

// The button with this text inside the element `scope` (a selector).
std::string in_dialog(const std::string& scope, const std::string& label) {
  return "[...(document.querySelector(" + json(scope).dump() +
         ")?.querySelectorAll('button') ?? [])].find(b => b.textContent.trim() === " + json(label).dump() + ")";
}

std::string strip_button(const std::string& strip, const std::string& label) {
  return "[...(document.querySelector('[data-strip=\"" + strip +
         "\"]')?.querySelectorAll('button') ?? [])].find(b => b.textContent.trim() === " + json(label).dump() + ")";
}

// What the run does and when (seconds after the first play).
struct Plan {
  double length;
  bool full;  // the whole show; else only crossfades, jingle, LIVE, recording, kill and start
  double track_seconds;
  int tracks;    // the rows the short form writes itself
  int library;   // the tracks in the show's library
  double hours;  // the generated list's length (the generator's own steps of a quarter hour)
  double kill_at;
  std::vector<double> mic_at;
  double mic_for;
  double caller_at, caller_for;
  double rescan_at, confirm_at, confirm_for, search_at;
  int marker_after;    // the row after which the hard time marker stands (-1: none)
  double marker_stop;  // seconds of the marker's planned wait when play begins on time
  double lead;         // seconds from opening the project to the first play
};

class Soak {
 public:
  Soak(int argc, char** argv) : argc_(argc), argv_(argv) {}
  int run();

 private:
  double opt(const std::string& name, double fallback) { return arg(argc_, argv_, name, fallback); }
  bool setup();
  void fit_window();
  bool start_studio(const std::string& name);
  bool open_show();
  double next_row_start(double wall) const;
  bool generate_list();
  bool live_settings();
  bool go_live();
  bool start_recording(const std::filesystem::path& file);
  bool play_row(size_t index);
  bool dock_mixer();
  bool open_database();
  bool database_shown();
  void talk(double seconds);
  void caller_on(), caller_off();
  bool source_dialog_closed(const test::Page& main);
  void rescan(), confirm_left_open(double seconds), search();
  void kill_and_start();
  std::string marker_label() const { return "Точный старт " + clock_text(marker_at_, "%H:%M:%S"); }
  void answer(const std::vector<std::string>& paths) { std::ofstream(answers_) << json(paths).dump() << "\n"; }
  void measure();
  int verdict();

  int argc_;
  char** argv_;
  Plan plan_{};
  std::unique_ptr<test::Profile> profile_;
  std::unique_ptr<test::XServer> x_;
  std::unique_ptr<test::PulseServer> pulse_;
  std::unique_ptr<test::PipeSource> mic_, caller_;
  std::unique_ptr<test::KeyringSession> keyring_;
  std::unique_ptr<testing::HttpsStub> https_;
  std::unique_ptr<testing::IcecastServer> icecast_;
  std::unique_ptr<FileCapture> capture_;
  std::unique_ptr<Listener> listener_;
  std::unique_ptr<TitleWatch> titles_;
  MemoryWatch memory_;
  std::unique_ptr<Studio> studio_;
  std::unique_ptr<DesktopInput> input_;
  std::map<std::string, std::string> env_;
  std::filesystem::path answers_, music_, project_file_;
  std::vector<Track> library_;   // every track of the show's library
  std::vector<Track> tracks_;    // the list's rows in their order, as the screen shows them
  std::vector<double> overlap_;  // seconds each row overlaps the next
  std::vector<std::filesystem::path> recordings_;
  std::vector<double> recording_started_;  // wall clock at which each recording was seen running
  std::vector<double> jingle_due_;         // wall-clock times of the scheduled jingles
  double marker_at_ = 0;                   // wall-clock time of the hard marker
  std::vector<std::string> schedule_ids_;
  double t0_ = 0;                      // wall clock of the first play
  double planned_t0_ = 0;              // the first play as the project and the schedule were written for
  double kill_t_ = 0, resumed_t_ = 0;  // the kill, and the play after the start
  double resume_pressed_t_ = 0;        // just before the presenter played a row after the start
  size_t resumed_row_ = 0;
  double live_again_t_ = 0, live_t_ = 0;
  std::vector<std::pair<double, double>> talk_spans_;     // wall clock
  std::vector<std::pair<double, std::string>> happened_;  // what the presenter did, by wall clock
  std::pair<double, double> caller_span_{0, 0};
  std::mt19937 random_;
  int seed_ = 0;
  json page_timing_ = json::array();  // what the page's probe saw, one object per start of the studio
  void read_page_timing();
  // Puts the probe in the page (again after a project's opening, which loads the page anew).
  void watch_page();
  void show_page_timing(const std::vector<double>& crossfades);
};

// The page's own timing, watched from inside it: where its thread stood still (a 40-ms timer that came
// more than 120 ms late), each status poll that went out late or was answered slowly, every command
// the shell took long to answer, with the crossfade requests always, and every slow write of the page's storage.
// Times are wall-clock ms. Read back before the kill and at the end, and laid beside each crossfade.
constexpr const char* kPageProbe = R"JS(
if (window.__soakProbe) return true;
const p = (window.__soakProbe = { stalls: [], calls: [], polls: [], busy: [], nodes: [] });
const keep = (list, item) => { list.push(item); if (list.length > 4000) list.shift(); };
// What the page holds: its elements, every half minute.
setInterval(() => keep(p.nodes, [Date.now(), document.getElementsByTagName('*').length]), 30000);
let last = performance.now();
setInterval(() => {
  const t = performance.now();
  if (t - last > 160) keep(p.stalls, [Date.now() - (t - last - 40), Math.round(t - last - 40)]);
  last = t;
}, 40);
const setItem = Storage.prototype.setItem;
Storage.prototype.setItem = function (key, value) {
  const t0 = performance.now();
  setItem.call(this, key, value);
  const ms = Math.round(performance.now() - t0);
  if (ms > 30) keep(p.calls, ['localStorage ' + key + ' (' + String(value).length + ' characters)', Date.now() - ms, ms]);
};
const h = window.webkit.messageHandlers.vlvc;
const post = h.postMessage.bind(h);
let lastPoll = 0;
h.postMessage = (m) => {
  const sent = Date.now();
  const t0 = performance.now();
  if (m.cmd === 'audio_status') {
    if (lastPoll && sent - lastPoll > 400) keep(p.polls, [lastPoll, sent - lastPoll]);
    lastPoll = sent;
  }
  const r = post(m);
  r.then(() => {
    const t1 = performance.now();
    const ms = Math.round(t1 - t0);
    if (['audio_crossfade', 'audio_play', 'audio_toggle_cart'].includes(m.cmd) || ms > 150)
      keep(p.calls, [m.cmd, sent, ms]);
    // How long the page stays busy after a status answer (what it draws for it included).
    if (m.cmd === 'audio_status')
      setTimeout(() => {
        const busy = performance.now() - t1;
        if (busy > 100) keep(p.busy, [Date.now() - Math.round(busy), Math.round(busy)]);
      }, 0);
  }, () => undefined);
  return r;
};
return true;
)JS";

void Soak::watch_page() {
  if (studio_->eval(kPageProbe) != json(true)) say("the page's timing is not watched");
}

bool step_failed(const char* what) {
  say("step failed: %s", what);
  return false;
}
#define STEP(cond, what) \
  if (!(cond)) return step_failed(what)

bool Soak::start_studio(const std::string& name) {
  studio_ = std::make_unique<Studio>();
  // --program=PATH runs another build of the studio (a copy kept apart from the build tree in a long run).
  for (int i = 1; i < argc_; ++i)
    if (std::string(argv_[i]).rfind("--program=", 0) == 0) studio_->program = argv_[i] + 10;
  STEP(studio_->start(*x_, *profile_, name, env_), "the program starts and its control socket answers");
  memory_.watch(studio_->child.pid);
  STEP(wait_until([&] { return studio_->ready(); }, 180s), "the page is ready");
  STEP(wait_until([&] { return x_->window_viewable(kMainTitle); }, 60s), "the main window is shown");
  watch_page();
  return true;
}

bool Soak::setup() {
  const double minutes = opt("minutes", 60);
  seed_ = static_cast<int>(opt("seed", static_cast<double>(std::random_device{}() % 100000)));
  random_.seed(static_cast<unsigned>(seed_));
  plan_.length = minutes * 60;
  plan_.full = plan_.length >= 600;
  const double k = plan_.length / 3600;
  plan_.track_seconds = std::clamp(std::round(plan_.length / 20), 40.0, 180.0);
  std::uniform_real_distribution<double> kill_at(0.62, 0.72);
  plan_.kill_at = kill_at(random_) * plan_.length;
  plan_.mic_for = std::max(15.0, 60 * k);
  plan_.mic_at = {0.12 * plan_.length, 0.47 * plan_.length, 0.85 * plan_.length};
  // The short form's rows begin every 36 s, so a caller at a fifth of it would lie over the second row's
  // start and take both crossfades of the first recording out of the measurement; it comes a little later.
  plan_.caller_at = (plan_.full ? 0.20 : 0.22) * plan_.length;
  plan_.caller_for = std::max(20.0, 300 * k);
  plan_.rescan_at = 0.36 * plan_.length;
  plan_.confirm_at = 0.40 * plan_.length;
  plan_.confirm_for = std::max(15.0, 60 * k);
  plan_.search_at = 0.55 * plan_.length;
  // Enough rows for the run, the time lost at the kill and the marker's stop.
  plan_.tracks = static_cast<int>(std::ceil(plan_.length / (plan_.track_seconds - 4))) + 4;
  // The whole show takes its list from the studio's generator (a marker only where the presenter can insert
  // one); its library holds enough tracks for the generated length without a title played twice.
  // The whole show's project opens with one row and a hard time marker after it, ahead of the generated
  // list; the first play waits for the moment the project was written for, so that the marker, the schedule
  // and the show's length agree with the clock.
  plan_.marker_after = plan_.full ? 0 : -1;
  plan_.marker_stop = 20;
  plan_.lead = plan_.full ? 75 : 20;
  plan_.hours = std::max(0.25, std::ceil((plan_.length + 120) / 900) / 4);
  plan_.library =
      plan_.full ? static_cast<int>(std::ceil(plan_.hours * 3600 / (plan_.track_seconds - 1))) + 3 : plan_.tracks;
  say("show of %.0f s (seed %d): %d tracks of %.0f s, kill at %.0f s%s", plan_.length, seed_, plan_.library,
      plan_.track_seconds, plan_.kill_at, plan_.full ? ", the whole show" : ", the short form");

  profile_ = std::make_unique<test::Profile>();
  x_ = std::make_unique<test::XServer>();
  STEP(x_->ok(), "Xvfb starts");
  pulse_ = std::make_unique<test::PulseServer>(std::vector<test::NullSinkSpec>{{"Studio_Out", "Studio output"}});
  mic_ = std::make_unique<test::PipeSource>(*pulse_, "Studio_Mic", 48000, kMicHz, 0.5);
  pulse_->pactl({"set-default-source", "Studio_Mic"});
  // The caller: a paced pipe source offered under the name a telephone line would have.
  caller_ = std::make_unique<test::PipeSource>(*pulse_, "caller_pipe", 44100, kCallerHz, 0.4);
  pulse_->pactl({"load-module", "module-remap-source", "master=caller_pipe", "source_name=caller_line",
                 "source_properties=\"device.description='Caller Line'\""});
  // The sound server stands for the sound card: all its threads keep time, its main thread (which hands
  // the clients' data to the sink) as well as the sink's own.
  const size_t server_rt = realtime_threads(pulse_->pid());
  keyring_ = std::make_unique<test::KeyringSession>();
  https_ = std::make_unique<testing::HttpsStub>();
  https_->set_routes(json{{"/users/abc_1/status.json",
                           {{"status", 200},
                            {"headers", {{"Access-Control-Allow-Origin", "*"}}},
                            {"body", R"({"port":"8000","online":1,"kbps":128,"title":"Soak FM","listeners":1,)"
                                     R"("streams":[{"kbps":128,"format":"audio/mpeg mp3"}]})"}}}});
  icecast_ = std::make_unique<testing::IcecastServer>(std::vector<testing::IcecastServer::Mount>{{kMount, "hackme"}});
  icecast_->start();

  music_ = profile_->root / "music";
  std::filesystem::create_directories(music_);
  // Every row's tone lies at least 230 Hz from every other's and from the voice, the caller and the jingle,
  // so that 10 ms windows tell them apart; off round numbers, so that a lost block of whole milliseconds
  // shows in the phase.
  double hz = 263.7;
  for (int i = 0; i < plan_.library; ++i, hz += 231.3) {
    while (std::abs(hz - kMicHz) < 200 || std::abs(hz - kCallerHz) < 200 || std::abs(hz - kJingleHz) < 200) hz += 231.3;
    char title[32];
    std::snprintf(title, sizeof title, "Soak %02d", i + 1);
    library_.push_back({(music_ / (std::string(title) + ".flac")).string(), title, hz, plan_.track_seconds});
  }
  for (const auto& t : library_) write_track(t);
  say("%d tracks written", plan_.library);
  if (!plan_.full) {
    tracks_ = library_;
    overlap_.assign(tracks_.size(), 4);
  }

  answers_ = profile_->root / "file-dialog-answers.jsonl";
  env_ = pulse_->client_env();
  env_["DBUS_SESSION_BUS_ADDRESS"] = keyring_->bus_address();
  env_["VZ_FILE_DIALOG_ANSWERS"] = answers_.string();
  env_["VZ_MESSAGE_BOX_ANSWER"] = "ok";
  env_["VZ_SERVICE_WEB_HOST"] = https_->host();
  env_["VZ_CA_FILE"] = https_->ca_file();
  env_["VZ_SERVICE_CERTIFICATE_FILE"] =
      (std::filesystem::path(https_->ca_file()).parent_path() / "server.pem").string();
  env_["VZ_LIVE1_HOST"] = "127.0.0.1";
  env_["VZ_LIVE_PORT"] = std::to_string(icecast_->port());
  input_ = std::make_unique<DesktopInput>(x_->display(), test::Pace{.click_delay = 80, .key_delay = 60});

  capture_ = std::make_unique<FileCapture>(*pulse_, "Studio_Out", profile_->root / "studio-out.s16");
  STEP(wait_until([&] { return capture_->frames() > kRate / 2; }, 20s), "the monitor capture runs");
  say("real-time scheduling of the rig: %zu threads of the sound server; the capture %s; the feeders of the "
      "microphone %s and the caller %s",
      server_rt, capture_->realtime() ? "yes" : "no", mic_->realtime() ? "yes" : "no",
      caller_->realtime() ? "yes" : "no");
  listener_ = std::make_unique<Listener>(icecast_->port());
  titles_ = std::make_unique<TitleWatch>(*icecast_);

  if (!start_studio("studio-1")) return false;
  studio_->eval(
      "localStorage.setItem('vlvc-ui-language', 'ru'); localStorage.setItem('vlvc-onboarding-v1', 'complete'); "
      "window.__soakBeforeReload = true; setTimeout(() => location.reload(), 50); return 1");
  STEP(wait_until([&] { return studio_->ready() && !studio_->holds("return !!window.__soakBeforeReload"); }, 120s),
       "the page is ready in Russian");
  if (wait_until([&] { return studio_->holds("return !!document.querySelector('[role=dialog]')"); }, 2s))
    input_->click({studio_->control}, test::button("Пока просто посмотреть студию"));
  fit_window();
  return true;
}

// The main window over the whole screen, as wide as the window manager's frame leaves room for (the main
// menu is then laid out in full), its frame at the screen's corner: a window whose lower edge lies off the
// screen takes clicks meant there somewhere else.
constexpr int kPageWidth = 1598, kPageHeight = 975;  // the frame: 1 px each side, a 20 px title, a 4 px edge
void Soak::fit_window() {
  input_->move(kMainTitle, 0, 0);
  x_->resize_window(kMainTitle, kPageWidth, kPageHeight);
  wait_until([&] { return studio_->eval("return [innerWidth, innerHeight]") == json{kPageWidth, kPageHeight}; }, 10s);
  const auto at = input_->position(kMainTitle);
  say("the main window: %s at %d,%d", studio_->eval("return [innerWidth, innerHeight]").dump().c_str(), at.first,
      at.second);
}

bool Soak::live_settings() {
  auto& c = studio_->control;
  const std::string settings = "document.querySelector('.live-settings-button')";
  STEP(input_->click({c}, settings), "the LIVE settings button");
  STEP(wait_until([&] { return studio_->holds("return !!document.querySelector('.live-settings-dialog')"); }, 20s),
       "the LIVE settings dialog opens");
  for (const auto& [field, text] : {std::pair{"station-login", "abc_1"}, std::pair{"station-password", "hackme"}}) {
    STEP(input_->click({c}, std::string("document.querySelector('input[name=") + field + "]')"), field);
    STEP(wait_until(
             [&] { return studio_->eval("return document.activeElement && document.activeElement.name") == field; },
             20s),
         field);
    STEP(input_->type(text), "typing");
    STEP(wait_until(
             [&] {
               return studio_->eval(std::string("return document.querySelector('input[name=") + field + "]').value") ==
                      text;
             },
             20s),
         "the typed text reaches the field");
  }
  STEP(input_->click({c}, test::button("Проверить станцию")), "the station check button");
  STEP(wait_until(
           [&] {
             return studio_->holds(
                 "return document.querySelector('.station-verification')?.textContent.includes('станция найдена')");
           },
           40s),
       "the station is found");
  STEP(input_->click({c}, in_dialog(".live-settings-dialog", "Сохранить")), "the save button");
  if (!wait_until([&] { return studio_->holds("return !document.querySelector('.live-settings-dialog')"); }, 30s)) {
    say("the LIVE settings say: %s",
        studio_->eval("return document.querySelector('.live-settings-dialog')?.textContent").dump().c_str());
    return step_failed("the LIVE settings dialog closes");
  }
  return true;
}

bool Soak::go_live() {
  auto& c = studio_->control;
  STEP(input_->click({c}, "document.querySelector('.live-button')"), "the LIVE button");
  STEP(wait_until([&] { return studio_->holds("return !!document.querySelector('.live-confirm-dialog')"); }, 30s),
       "the LIVE confirmation opens");
  STEP(input_->click({c}, in_dialog(".live-confirm-dialog", "Начать эфир")), "the start button");
  STEP(wait_until(
           [&] { return studio_->eval("return document.querySelector('.live-button').dataset.liveState") == "live"; },
           60s),
       "LIVE");
  return true;
}

bool Soak::start_recording(const std::filesystem::path& file) {
  auto& c = studio_->control;
  answer({file.string()});
  STEP(input_->click({c}, "document.querySelector('.rec-button')"), "the recording button");
  STEP(wait_until([&] { return studio_->holds("return !!document.querySelector('.recording-dialog')"); }, 20s),
       "the recording dialog opens");
  STEP(input_->click({c}, test::button("Выбрать файл и начать")), "the recording's start button");
  STEP(wait_until(
           [&] { return studio_->holds("return document.querySelector('.rec-button').classList.contains('active')"); },
           30s),
       "the recording runs");
  recordings_.push_back(file);
  recording_started_.push_back(now_s());
  return true;
}

// The show's project: the library, the schedule's jingles at whole minutes of the clock and the jingle on
// pad F1. The short form also writes its list (rows with automatic 4 s crossfades); the whole show opens
// with an empty list and takes the generator's.
bool Soak::open_show() {
  const auto jingle_path = (music_ / "Jingle.flac").string();
  const Track jingle{jingle_path, "Station jingle", kJingleHz, 3.0};
  {
    auto x = test::tone(kJingleHz, 3.0, kRate, 2, 0.5f);
    test::write_wav(jingle_path + ".wav", x, 2, kRate);
    test::transcode(jingle_path + ".wav", jingle_path, {"-c:a", "flac", "-metadata", "title=Station jingle"});
    std::filesystem::remove(jingle_path + ".wav");
  }
  const json jingle_media = media_of(jingle, "media-jingle", "jingle");
  // Played `lead` seconds from now (the whole show makes its list first); the first jingle at the first whole
  // minute at least a tenth of the run (and 40 s) after that, then every ten minutes scaled, each inside the
  // run and clear of the kill.
  planned_t0_ = std::ceil(now_s() + plan_.lead);
  const double every = std::max(60.0, std::round(600 * plan_.length / 3600 / 60) * 60);
  const auto first_due = [&] { return std::ceil((planned_t0_ + std::max(40.0, 0.1 * plan_.length)) / 60) * 60; };
  // The short form has one jingle and few crossfades: its first play waits until the jingle's minute falls in
  // the middle of a row, where it covers no row's start (a crossfade under a jingle is not measured).
  if (!plan_.full)
    for (const double rows_apart = plan_.track_seconds - 4; std::fmod(first_due() - planned_t0_, rows_apart) < 12 ||
                                                            std::fmod(first_due() - planned_t0_, rows_apart) > 24;)
      planned_t0_ += 1;
  double due = first_due();
  json schedule = json::array();
  for (int n = 0; due < planned_t0_ + plan_.length - 20; due += every, ++n) {
    const double rel = due - planned_t0_;
    // The kill keeps clear of a jingle: moved past it when it can be, else that jingle is left out.
    if (std::abs(rel - plan_.kill_at) < 30) {
      if (rel + 30 < plan_.length - 40)
        plan_.kill_at = rel + 30;
      else
        continue;
    }
    if (!plan_.full && !jingle_due_.empty()) break;
    jingle_due_.push_back(due);
    const std::string id = "task-jingle-" + std::to_string(n + 1);
    schedule_ids_.push_back(id);
    schedule.push_back({{"id", id},
                        {"title", "Позывной " + std::to_string(n + 1)},
                        {"enabled", true},
                        {"time", clock_text(due, "%H:%M")},
                        {"days", "date"},
                        {"date", clock_text(due, "%Y-%m-%d")},
                        {"action", "jingle"},
                        {"targetId", "cart-f1"}});
  }
  json playlist = json::array(), library = json::array({jingle_media});
  if (plan_.full)
    for (int i = 0; i < plan_.library; ++i)
      library.push_back(media_of(library_[static_cast<size_t>(i)], "media-" + std::to_string(i + 1), "music"));
  // The whole show's project holds its opening row and, after it, a hard time marker; the generated list
  // goes after them. The short form writes its whole list.
  const std::vector<Track> rows_written =
      plan_.full ? std::vector<Track>{library_.front()} : std::vector<Track>(tracks_.begin(), tracks_.end());
  double t = planned_t0_;
  for (size_t i = 0; i < rows_written.size(); ++i) {
    const auto& tr = rows_written[i];
    const json media = media_of(tr, "media-" + std::to_string(i + 1), "music");
    if (!plan_.full) library.push_back(media);
    const bool before_marker = static_cast<int>(i) == plan_.marker_after;
    playlist.push_back({{"id", "entry-" + std::to_string(i + 1)},
                        {"kind", "track"},
                        {"media", media},
                        {"cueInMs", 0},
                        {"cueOutMs", static_cast<int64_t>(tr.seconds * 1000)},
                        {"fadeInMs", 0},
                        {"fadeOutMs", before_marker ? 0 : 4000},
                        {"overlapNextMs", before_marker ? 0 : 4000}});
    t += tr.seconds - (before_marker ? 0 : 4);
    if (before_marker) {
      // Its wait lasts `marker_stop` seconds when the show starts on time; a later start shortens it.
      marker_at_ = std::ceil(t + plan_.marker_stop);
      playlist.push_back({{"id", "entry-marker"},
                          {"kind", "time-marker"},
                          {"at", clock_text(marker_at_, "%H:%M:%S")},
                          {"mode", "hard"},
                          {"label", marker_label()}});
    }
  }
  const json pad = {{"id", "cart-f1"},     {"key", "F1"},          {"name", "Позывной"},  {"duckingDb", -10},
                    {"fadeInMs", 0},       {"fadeOutMs", 0},       {"duckAttackMs", 400}, {"duckReleaseMs", 700},
                    {"stopOthers", false}, {"media", jingle_media}};
  const json project = {{"version", 2},
                        {"savedAt", clock_text(now_s(), "%Y-%m-%dT%H:%M:%S.000Z")},
                        {"stationName", "Soak FM"},
                        {"playlist", playlist},
                        {"schedule", schedule},
                        {"cartPads", json::array({pad})},
                        {"mediaLibrary", library}};
  project_file_ = profile_->root / "documents" / "Soak show.vlvcstudio";
  std::ofstream(project_file_) << project.dump(2);
  answer({project_file_.string()});
  // The menu's popover, opened again when the first click only brought the window forward.
  bool shown = false;
  for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
    input_->open_menu({studio_->control}, "Файл");
    shown = wait_until(
        [&] {
          return studio_->holds("const b = " + test::button("Открыть проект…") +
                                "; return !!b && b.getBoundingClientRect().width > 0");
        },
        5s);
  }
  STEP(shown, "the File menu");
  STEP(input_->click({studio_->control}, test::button("Открыть проект…")), "Open project");
  const size_t rows = playlist.size();
  if (!wait_until([&] { return studio_->eval(kRowTitles).size() == rows; }, 60s)) {
    say("rows listed: %s", studio_->eval(kRowTitles).dump().c_str());
    return step_failed("the show's rows are listed");
  }
  // The whole show's list then comes from the generator, after the project's rows.
  return !plan_.full || generate_list();
}

// The field of the generator's dialog labelled `label`.
std::string generator_field(const std::string& label) {
  return "[...document.querySelectorAll('.generator-dialog label')].find(l => l.querySelector('span')?.textContent "
         "=== " +
         json(label).dump() + ")?.querySelector('input')";
}

// The on-air rows as the screen shows them: the title, and the transition to the next row.
constexpr const char* kRowsShown =
    "return [...document.querySelectorAll('.playlist-table tbody tr')].map(r => "
    "[r.querySelector('.track-cell strong')?.textContent ?? '', r.querySelector('.transition-cell')?.textContent ?? "
    "''])";

// The seconds of a crossfade as a row's transition shows it ("XFade 0,9 c"); 0 for none.
double crossfade_shown(const std::string& text) {
  const auto at = text.find("XFade ");
  if (at == std::string::npos) return 0;
  std::string number = text.substr(at + 6);
  number = number.substr(0, number.find(' '));
  std::replace(number.begin(), number.end(), ',', '.');
  try {
    return std::stod(number);
  } catch (...) {
    return 0;
  }
}

// The hour's list from the studio's generator, reached from the Плейлист menu: its length set, the artist
// and album rules off (the show's tracks share both) and no title twice within the list; generated, taken
// into the preparation and from there to the end of the on-air list. The plan follows the rows the screen
// then shows: each row's tone by its title, each crossfade by its transition.
bool Soak::generate_list() {
  const test::Page main{studio_->control};
  const test::Page editor{studio_->control, "playlist", kEditorTitle};
  const std::string entry = test::button("Генератор плейлиста…");
  bool shown = false;
  for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
    input_->open_menu(main, "Плейлист");
    shown = wait_until(
        [&] { return studio_->holds("const b = " + entry + "; return !!b && b.getBoundingClientRect().width > 0"); },
        5s);
  }
  STEP(shown, "the Playlist menu shows the generator");
  STEP(input_->click(main, entry), "the generator's menu entry");
  STEP(wait_until([&] { return studio_->holds("return !!document.querySelector('.generator-dialog')"); }, 20s),
       "the generator's dialog opens");
  // The hours field is a decimal field: in Russian it reads and shows a comma.
  std::string hours = fmt("%g", plan_.hours);
  std::replace(hours.begin(), hours.end(), '.', ',');
  const std::string minutes = fmt("%.0f", plan_.hours * 60);
  for (const auto& [label, text] :
       {std::pair{std::string("Часов"), hours}, std::pair{std::string("Исполнитель"), std::string("0")},
        std::pair{std::string("Альбом"), std::string("0")}, std::pair{std::string("Песня / дубликат"), minutes}}) {
    const std::string field = generator_field(label);
    if (!input_->retype(main, field, text) ||
        !wait_until([&] { return studio_->eval("return " + field + "?.value") == text; }, 15s)) {
      say("the generator's field %s shows %s", label.c_str(),
          studio_->eval("return " + field + "?.value").dump().c_str());
      return step_failed("a generator setting typed");
    }
  }
  STEP(input_->click(main, in_dialog(".generator-dialog", "Сгенерировать")), "the generate button");
  const std::string result = "return document.querySelector('[data-testid=generator-result] p')?.textContent ?? ''";
  if (!wait_until([&] { return !studio_->eval(result).get<std::string>().empty(); }, 120s)) {
    say("the generator shows: %s",
        studio_->eval("return document.querySelector('.generator-dialog')?.innerText ?? 'closed'").dump().c_str());
    return step_failed("the generator's result");
  }
  const std::string summary = studio_->eval(result);
  say("the generator: %s", summary.c_str());
  STEP(summary.find("интервал покрыт") != std::string::npos, "the generated list covers the show");
  const size_t generated = static_cast<size_t>(std::stoul(summary));
  STEP(input_->click(main, test::button("В подготовку, не в эфир")), "the button taking the list into the preparation");
  // The preparation's window draws the rows in sight; all of them are counted in the on-air list.
  const std::string drafted = "return document.querySelectorAll('[data-entry-id]').length > 0";
  STEP(wait_until([&] { return x_->window_viewable(kEditorTitle); }, 30s), "the preparation's window is shown");
  if (!wait_until([&] { return studio_->holds(drafted, "playlist"); }, 60s)) {
    say("the preparation shows: %s",
        studio_->eval("return document.body.innerText.slice(0, 400)", "playlist").dump().c_str());
    return step_failed("the generated list in the preparation");
  }
  const size_t before = studio_->eval(kRowTitles).size();
  STEP(input_->click(editor, test::button("В конец эфира")), "the preparation's button to the end of the air");
  if (!wait_until([&] { return studio_->eval(kRowTitles).size() == before + generated; }, 60s)) {
    say("rows listed: %s", studio_->eval(kRowTitles).dump().c_str());
    return step_failed("the generated rows in the on-air list");
  }
  // The preparation's window, which stays above the main window, closed; the generator's dialog too if it
  // is still open.
  STEP(input_->click(editor, test::button("Закрыть")), "the preparation's close button");
  STEP(wait_until([&] { return !x_->window_viewable(kEditorTitle); }, 30s), "the preparation's window closes");
  if (studio_->holds("return !!document.querySelector('.generator-dialog')")) {
    STEP(input_->click(main, "document.querySelector('.generator-dialog [aria-label=\"Закрыть\"]')"),
         "the generator's close button");
    STEP(wait_until([&] { return studio_->holds("return !document.querySelector('.generator-dialog')"); }, 15s),
         "the generator's dialog closes");
  }
  const json rows = studio_->eval(kRowsShown);
  std::string plan;
  bool marker = false;
  for (const auto& row : rows) {
    const std::string title = row[0], transition = row[1];
    // The project's time marker, where it was written: after the opening row.
    if (title == marker_label() && static_cast<int>(tracks_.size()) == plan_.marker_after + 1 && !marker) {
      marker = true;
      plan += "[" + title + "] ";
      continue;
    }
    const auto track =
        std::find_if(library_.begin(), library_.end(), [&](const Track& t) { return title == "Soak — " + t.title; });
    if (track == library_.end()) {
      say("row %zu shows %s, no track of the show", tracks_.size() + 1, title.c_str());
      return step_failed("each generated row is a track of the show");
    }
    tracks_.push_back(*track);
    overlap_.push_back(crossfade_shown(transition));
    plan += track->title + " (" + transition + ") ";
  }
  say("the generated list: %s", plan.c_str());
  if (!marker) missing("time marker", "the project's hard time marker is not listed after its opening row");
  // The generated rows: those after the marker.
  const size_t first = static_cast<size_t>(plan_.marker_after + 1);
  size_t crossfades = 0;
  for (size_t i = first; i + 1 < overlap_.size(); ++i) crossfades += overlap_[i] > 0;
  const size_t generated_rows = tracks_.size() - std::min(first, tracks_.size());
  figure("generated list: rows, automatic crossfades",
         std::to_string(generated_rows) + ", " + std::to_string(crossfades), "a crossfade between every two rows",
         generated_rows > 0 && crossfades + 1 == generated_rows);
  return marker;
}

bool Soak::play_row(size_t index) {
  STEP(input_->click({studio_->control}, row_cell(index)), "a row of the list");
  STEP(input_->click({studio_->control}, test::button("Воспроизвести выбранный трек")), "the play button");
  return true;
}

bool Soak::dock_mixer() {
  for (int attempt = 0; attempt < 3; ++attempt) {
    input_->open_menu({studio_->control}, "Вид");
    input_->click({studio_->control}, test::button("Микшер"));
    if (wait_until([&] { return studio_->holds("return !!document.querySelector('.mixer-dock .mixer-console')"); },
                   10s))
      return true;
  }
  return step_failed("the mixer console in the dock");
}

// The wall-clock time the list plans the first row start after `wall` (from the first play, or from the
// row played after the start); 0 when no row follows.
double Soak::next_row_start(double wall) const {
  const bool resumed = resumed_t_ > 0 && wall >= resumed_t_;
  double start = resumed ? resumed_t_ : t0_;
  for (size_t i = resumed ? resumed_row_ : 0; i < tracks_.size(); ++i) {
    if (start > wall) return start;
    start += tracks_[i].seconds - (static_cast<int>(i) == plan_.marker_after ? 0 : overlap_[i]);
    if (static_cast<int>(i) == plan_.marker_after) start = marker_at_;
  }
  return 0;
}

// The talk key held on the main window for `seconds`: the microphone opens on the air, then closes.
void Soak::talk(double seconds) {
  // Under the voice the music is ducked too far for a row's tone to show where it began: the key is held
  // between two crossfades, pressed once the next crossfade has passed when it would fall under the voice
  // (or one began in the last seconds).
  for (int turn = 0; turn < 3; ++turn) {
    const double next = next_row_start(now_s() - 4);
    if (next <= 0 || now_s() + seconds + 3 < next - 1) break;
    say("talk key held back until the crossfade at %.0f s has passed", next - t0_);
    sleep_s(next + 3 - now_s());
  }
  const std::string wid = input_->window(kMainTitle);
  // The keys go to the main window: the database window may hold the focus after its own dialog, and
  // this window manager does not take activation requests.
  input_->xdotool({"windowfocus", "--sync", wid});
  const double from = now_s();
  input_->xdotool({"keydown", "ctrl+shift+m"});
  const bool opened = wait_until(
      [&] { return studio_->eval("return document.querySelector('.mic-button')?.dataset.micState") == "open"; }, 15s);
  sleep_s(from + seconds - now_s());
  input_->xdotool({"keyup", "ctrl+shift+m"});
  const bool closed = wait_until(
      [&] { return studio_->eval("return document.querySelector('.mic-button')?.dataset.micState") != "open"; }, 15s);
  say("talk key held %.0f s: microphone %s, %s", seconds, opened ? "opened" : "did not open",
      closed ? "closed after" : "stayed open");
  if (!opened) missing("talk key opens the microphone", "the microphone did not open while the key was held");
  if (opened) talk_spans_.push_back({from, now_s()});
}

// The caller's source dialog closed with its button, or gone by itself once the capture runs.
bool Soak::source_dialog_closed(const test::Page& main) {
  const std::string open = "return !!document.querySelector('.mixer-dialog')";
  if (!studio_->holds(open)) return true;
  // Its close button shows a cross and is named by its label.
  input_->click(main,
                "[...(document.querySelector('.mixer-dialog')?.querySelectorAll('button') ?? [])].find(b => "
                "b.getAttribute('aria-label') === 'Закрыть' || b.textContent.trim() === 'Закрыть')");
  return wait_until([&] { return !studio_->holds(open); }, 20s);
}

void Soak::caller_on() {
  const test::Page main{studio_->control};
  const std::string option =
      "[...document.querySelectorAll('.mixer-source-list button')].find(b => b.textContent.trim() === 'Caller Line')";
  const bool ok =
      input_->click(main, test::button("Добавить")) &&
      input_->click(main, test::button("Обновить приложения и устройства")) &&
      wait_until([&] { return studio_->holds("return !!" + option); }, 20s) && input_->click(main, option) &&
      input_->click(main, test::button("Захватить звук")) &&
      wait_until([&] { return studio_->native("mixer_status")["channels"][0]["capture"]["state"] == "running"; },
                 30s) &&
      source_dialog_closed(main) && input_->click(main, strip_button("caller:0", "В эфир")) &&
      wait_until([&] { return studio_->native("mixer_status")["channels"][0]["config"]["onAir"] == true; }, 20s);
  say("caller %s", ok ? "on the air" : "not on the air");
  if (!ok) missing("caller on the air", "the console did not put the caller on the air");
  if (ok) caller_span_ = {now_s(), 0};
}

void Soak::caller_off() {
  if (caller_span_.first == 0) return;
  const bool ok =
      // On the air, the caller's switch reads "В эфире".
      input_->click({studio_->control}, strip_button("caller:0", "В эфире")) &&
      wait_until([&] { return studio_->native("mixer_status")["channels"][0]["config"]["onAir"] == false; }, 20s);
  caller_span_.second = now_s();
  say("caller %s", ok ? "off the air" : "still on the air");
}

bool Soak::open_database() {
  const test::Page db{studio_->control, "database", kDatabaseTitle};
  STEP(input_->click({studio_->control},
                     "[...document.querySelectorAll('.media-tabs button')].find(b => b.textContent === 'База')"),
       "the library's База tab");
  STEP(input_->click({studio_->control}, test::button("Управление музыкальной базой")), "the database button");
  STEP(wait_until([&] { return x_->window_viewable(kDatabaseTitle); }, 30s), "the database window opens");
  STEP(wait_until([&] { return studio_->holds("return !!document.querySelector('.catalog-folders')", "database"); },
                  30s),
       "the database's folders");
  if (!studio_->holds("return document.querySelector('.catalog-folders').open", "database"))
    STEP(input_->click(db, "document.querySelector('.catalog-folders summary')"), "the folders' summary");
  // The wheel turned over the middle of the window until the panel's buttons are in sight.
  const std::string in_sight =
      "const r = document.querySelector('.catalog-folders-actions')?.getBoundingClientRect(); "
      "return !!r && r.height > 0 && r.top >= 0 && r.bottom <= innerHeight";
  const json size = studio_->eval("return [innerWidth, innerHeight]", "database");
  if (size.is_array() && size.size() == 2) {
    const std::string wid = input_->window(kDatabaseTitle);
    input_->xdotool(
        {"mousemove", "--window", wid, std::to_string(size[0].get<int>() / 2), std::to_string(size[1].get<int>() / 2)});
    for (int turn = 0; turn < 30 && !studio_->holds(in_sight, "database"); ++turn) input_->xdotool({"click", "5"});
  }
  answer({music_.string()});
  STEP(input_->click(db, test::button("Добавить папку")), "Add folder");
  STEP(wait_until(
           [&] {
             return studio_->holds("return document.querySelectorAll('.catalog-folder-list li').length === 1",
                                   "database");
           },
           60s),
       "the folder is listed");
  return true;
}

// The database window brought back from the main window's button when it is not seen (the presenter
// looks for it again).
bool Soak::database_shown() {
  if (x_->window_viewable(kDatabaseTitle)) return true;
  say("the database window is not seen; opened again from the library");
  input_->click({studio_->control},
                "[...document.querySelectorAll('.media-tabs button')].find(b => b.textContent === 'База')");
  input_->click({studio_->control}, test::button("Управление музыкальной базой"));
  return wait_until([&] { return x_->window_viewable(kDatabaseTitle); }, 30s);
}

constexpr const char* kDbRows =
    "return [...document.querySelectorAll('.music-database-table tbody tr:not(.spacer)')].map(r => "
    "r.querySelector('.name-cell').textContent)";

void Soak::rescan() {
  if (!database_shown()) return missing("the database window", "not seen and not opened again");
  const test::Page db{studio_->control, "database", kDatabaseTitle};
  Track added{(music_ / "Soak added.flac").string(), "Soak added", 777.7, 20};
  write_track(added);
  const double from = now_s();
  const bool clicked = input_->click(db, test::button("Проверить папки и добавить новые файлы"));
  // The table draws only the rows in sight, and in an hour's library the new file sorts below them: it is
  // looked for as a presenter looks for it, by its name in the search field.
  const bool typed = clicked && input_->click(db, "document.querySelector('.music-database input[type=search]')") &&
                     input_->type(added.title);
  const bool found = typed && wait_until(
                                  [&] {
                                    const json rows = studio_->eval(kDbRows, "database");
                                    if (!rows.is_array()) return false;
                                    for (const auto& r : rows)
                                      if (r.get<std::string>().find(added.title) != std::string::npos) return true;
                                    return false;
                                  },
                                  120s);
  if (typed) {
    input_->key("ctrl+a");
    input_->key("BackSpace");
  }
  if (found)
    figure("rescan while playing: the new file listed", fmt("%.1f s", now_s() - from), "listed", true);
  else
    missing("rescan while playing", !clicked ? "the rescan button was not reached"
                                    : !typed ? "the search field was not reached"
                                             : "the new file was not listed");
}

void Soak::confirm_left_open(double seconds) {
  if (!database_shown()) return missing("the database window", "not seen and not opened again");
  const test::Page db{studio_->control, "database", kDatabaseTitle};
  const bool shown =
      input_->click(db, test::button("Исключить папку и её треки из базы; файлы на диске сохраняются")) &&
      wait_until(
          [&] { return studio_->holds("return !!document.querySelector('.catalog-folder-confirm')", "database"); },
          20s);
  if (!shown) return missing("a confirmation left open", "the folder's exclusion did not ask");
  sleep_s(seconds);
  const bool cancelled =
      input_->click(db,
                    "[...document.querySelectorAll('.catalog-folder-confirm button')].find(b => b.textContent.trim() "
                    "=== 'Отмена')") &&
      wait_until(
          [&] { return studio_->holds("return !document.querySelector('.catalog-folder-confirm')", "database"); }, 20s);
  const bool kept =
      studio_->holds("return document.querySelectorAll('.catalog-folder-list li').length === 1", "database");
  figure("confirmation left open " + fmt("%.0f s", seconds) + ", then cancelled",
         cancelled && kept ? "folder kept" : "not cancelled", "folder kept", cancelled && kept);
}

void Soak::search() {
  if (!database_shown()) return missing("the database window", "not seen and not opened again");
  const test::Page db{studio_->control, "database", kDatabaseTitle};
  const std::string wanted = library_[3].title;
  const bool typed =
      input_->click(db, "document.querySelector('.music-database input[type=search]')") && input_->type(wanted);
  const bool narrowed = typed && wait_until(
                                     [&] {
                                       const json rows = studio_->eval(kDbRows, "database");
                                       return rows.is_array() && rows.size() == 1 &&
                                              rows[0].get<std::string>().find(wanted) != std::string::npos;
                                     },
                                     30s);
  input_->key("ctrl+a");
  input_->key("BackSpace");
  figure("database window searched for \"" + wanted + "\"", narrowed ? "1 row" : "not narrowed", "1 row", narrowed);
}

// The studio killed at once, started again; what comes back, and the presenter going on from the list.
void Soak::kill_and_start() {
  const json rows_before = studio_->eval(kRowTitles);
  // The row playing: the latest row whose planned start has passed.
  const double elapsed = now_s() - t0_;
  size_t playing = 0;
  double start = 0;
  for (size_t i = 0; i < tracks_.size(); ++i) {
    if (start > elapsed) break;
    playing = i;
    start += tracks_[i].seconds - (static_cast<int>(i) == plan_.marker_after ? 0 : overlap_[i]);
    if (static_cast<int>(i) == plan_.marker_after) start = marker_at_ - t0_;
  }
  read_page_timing();
  kill_t_ = now_s();
  ::kill(studio_->child.pid, SIGKILL);
  const bool ended = studio_->child.wait_exit(20s).has_value();
  say("studio killed (row %zu was playing); %s", playing + 1, ended ? "ended" : "did not end");
  const double started_from = now_s();
  if (!start_studio("studio-2")) return missing("a start after the kill", "the program did not come back");
  const double ready_s = now_s() - started_from;
  fit_window();
  const bool notice = wait_until(
      [&] { return studio_->holds("return !!document.querySelector('[data-testid=recovered-notice]')"); }, 60s);
  const json rows_after = studio_->eval(kRowTitles);
  const json records = studio_->eval(vz::test::kProjectRecordsScript);
  std::set<std::string> schedule_after;
  bool schedule_readable = false;
  for (const char* key : {"autosave", "project"}) {
    if (!records.is_object() || !records[key].is_string()) continue;
    const json p = json::parse(records[key].get<std::string>(), nullptr, false);
    if (!p.is_object()) continue;
    for (const auto& task : p.value("schedule", json::array())) schedule_after.insert(task.value("id", ""));
    schedule_readable = true;
    break;
  }
  const bool marked = studio_->eval("return document.title").get<std::string>().rfind("● ", 0) != 0 || notice;
  figure("start after the kill: page ready", fmt("%.1f s", ready_s), "comes back", true);
  figure("project after the kill: rows",
         std::to_string(rows_after.size()) + " of " + std::to_string(rows_before.size()), "the same rows",
         rows_after == rows_before);
  figure("schedule after the kill",
         std::to_string(schedule_after.size()) + " of " + std::to_string(schedule_ids_.size()) + " tasks",
         "the same tasks",
         schedule_readable && schedule_after == std::set<std::string>(schedule_ids_.begin(), schedule_ids_.end()));
  figure("recovery shown after the kill", notice ? "recovered-copy notice" : "no notice",
         "the recovered copy announced or the saved project kept",
         notice || records.value("autosave", json()).is_null());
  (void)marked;
  // The presenter goes on: the next row, LIVE again, the recording again.
  resumed_row_ = std::min(playing + 1, tracks_.size() - 1);
  if (plan_.full) dock_mixer();
  resume_pressed_t_ = now_s();
  const bool played = play_row(
      resumed_row_ + (plan_.marker_after >= 0 && resumed_row_ > static_cast<size_t>(plan_.marker_after) ? 1 : 0));
  resumed_t_ = now_s();
  watch_page();
  const bool live = played && go_live();
  live_again_t_ = now_s();
  const bool rec = start_recording(profile_->root / "air-2.wav");
  figure("the presenter goes on from the list", played && live && rec ? "played, LIVE, recording" : "stopped",
         "played, LIVE, recording", played && live && rec);
}

int Soak::run() {
  if (!setup()) return 2;
  if (!live_settings()) missing("LIVE settings", "the station could not be set up");
  if (plan_.full && !dock_mixer()) missing("the mixer console", "not shown from the View menu");
  if (!open_show()) {
    missing("the show's project",
            plan_.full ? "not opened with the generator's list" : "not opened from the File menu");
    return verdict();
  }
  // Play from the first row at the moment the project was written for, LIVE, the recording.
  say("the list is ready %.0f s before the planned first play", planned_t0_ - now_s());
  while (now_s() < planned_t0_) sleep_s(std::min(1.0, planned_t0_ - now_s()));
  if (plan_.marker_after >= 0 && now_s() + tracks_.front().seconds + 2 > marker_at_) {
    missing("time marker", fmt("the list was ready %.0f s after the planned first play, past the marker's time",
                               now_s() - planned_t0_));
    return verdict();
  }
  if (!play_row(0)) {
    missing("play from the list", "the first row did not play");
    return verdict();
  }
  t0_ = now_s();
  watch_page();
  say("playing");
  if (!go_live()) missing("LIVE", "the station did not go on the air");
  live_t_ = now_s();
  if (!start_recording(profile_->root / "air-1.wav")) missing("the air recorded", "the recording did not start");
  if (plan_.full && !open_database()) missing("the database window", "not opened with its folder");

  struct Event {
    double at;
    std::function<void()> run;
    std::string name;
  };
  std::vector<Event> events;
  events.push_back({plan_.kill_at, [&] { kill_and_start(); }, "kill and start"});
  if (plan_.full) {
    for (double at : plan_.mic_at) events.push_back({at, [&] { talk(plan_.mic_for); }, "talk key"});
    events.push_back({plan_.caller_at, [&] { caller_on(); }, "caller on"});
    events.push_back({plan_.caller_at + plan_.caller_for, [&] { caller_off(); }, "caller off"});
    events.push_back({plan_.rescan_at, [&] { rescan(); }, "rescan"});
    events.push_back({plan_.confirm_at, [&] { confirm_left_open(plan_.confirm_for); }, "confirmation"});
    events.push_back({plan_.search_at, [&] { search(); }, "search"});
  }
  std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
  for (auto& e : events) {
    while (now_s() < t0_ + e.at) {
      sleep_s(std::min(1.0, t0_ + e.at - now_s()));
    }
    say("%s at %.0f s", e.name.c_str(), now_s() - t0_);
    happened_.push_back({now_s(), e.name + " began"});
    e.run();
    happened_.push_back({now_s(), e.name + " ended"});
  }
  // After a start the show goes on at least until the next row has begun, so that the second recording
  // holds a row's start to be aligned by.
  double until = t0_ + plan_.length;
  if (resumed_t_ > 0) until = std::max(until, resumed_t_ + plan_.track_seconds + 8);
  // Every scheduled jingle inside the show, however late the first play came.
  if (!jingle_due_.empty()) until = std::max(until, jingle_due_.back() + 15);
  while (now_s() < until) sleep_s(std::min(1.0, until - now_s()));
  say("the show's length reached; stopping the recording");
  input_->click({studio_->control}, "document.querySelector('.rec-button')");
  wait_until(
      [&] { return studio_->holds("return !document.querySelector('.rec-button').classList.contains('active')"); },
      30s);
  const double end = now_s();
  capture_->stop();
  read_page_timing();
  measure();
  // --keep=DIR keeps what was captured and the studio's logs for a look afterwards.
  for (int i = 1; i < argc_; ++i)
    if (std::string(argv_[i]).rfind("--keep=", 0) == 0) {
      const std::filesystem::path keep = argv_[i] + 7;
      std::filesystem::create_directories(keep);
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator(profile_->root, ec))
        if (e.is_regular_file() && (e.path().extension() == ".s16" || e.path().extension() == ".wav" ||
                                    e.path().string().find(".log") != std::string::npos))
          std::filesystem::copy_file(e.path(), keep / e.path().filename(),
                                     std::filesystem::copy_options::overwrite_existing, ec);
      say("captures and logs kept in %s", keep.c_str());
    }
  (void)end;
  studio_->child.stop();
  return verdict();
}

void Soak::read_page_timing() {
  const json seen = studio_->eval("return window.__soakProbe ?? null");
  if (seen.is_object()) page_timing_.push_back(seen);
}

// What the page did around each crossfade's planned start (wall clock): the request as it went out and
// how long its answer took, where the page's thread stood still, status polls that went out late, and
// commands answered slowly; then the same over the whole run.
void Soak::show_page_timing(const std::vector<double>& crossfades) {
  std::vector<json> stalls, calls, polls, busy;
  for (const auto& run : page_timing_) {
    for (const auto& x : run.value("busy", json::array())) busy.push_back(x);
    for (const auto& x : run.value("stalls", json::array())) stalls.push_back(x);
    for (const auto& x : run.value("calls", json::array())) calls.push_back(x);
    for (const auto& x : run.value("polls", json::array())) polls.push_back(x);
  }
  const auto rel = [&](double ms) { return ms / 1000 - t0_; };
  for (double at : crossfades) {
    std::string text;
    for (const auto& c : calls)
      if (c[0] == "audio_crossfade" && std::abs(c[1].get<double>() / 1000 - at) < 5)
        text +=
            fmt(" request %+.0f ms", c[1].get<double>() - at * 1000) + fmt(" answered in %.0f ms;", c[2].get<double>());
    for (const auto& x : stalls)
      if (x[0].get<double>() / 1000 > at - 4 && x[0].get<double>() / 1000 < at + 1)
        text += fmt(" page still %.0f ms", x[1].get<double>()) + fmt(" at %+.0f ms;", x[0].get<double>() - at * 1000);
    for (const auto& x : polls)
      if (x[0].get<double>() / 1000 > at - 4 && x[0].get<double>() / 1000 < at + 1)
        text += fmt(" poll gap %.0f ms", x[1].get<double>()) + fmt(" from %+.0f ms;", x[0].get<double>() - at * 1000);
    for (const auto& c : calls)
      if (c[0] != "audio_crossfade" && c[1].get<double>() / 1000 > at - 4 && c[1].get<double>() / 1000 < at + 1)
        text += " " + c[0].get<std::string>() + fmt(" sent %+.0f ms", c[1].get<double>() - at * 1000) +
                fmt(" answered in %.0f ms;", c[2].get<double>());
    say("crossfade planned at %.2f s:%s", at - t0_, text.empty() ? " nothing seen" : text.c_str());
  }
  double longest = 0, at_longest = 0;
  size_t over250 = 0;
  for (const auto& x : stalls) {
    if (x[1].get<double>() >= 250) ++over250;
    if (x[1].get<double>() > longest) longest = x[1].get<double>(), at_longest = rel(x[0].get<double>());
  }
  say("the page's thread: %zu stills over 120 ms, %zu of 250 ms or more, the longest %.0f ms at %.0f s", stalls.size(),
      over250, longest, at_longest);
  std::map<std::string, std::pair<size_t, double>> slow;
  for (const auto& c : calls) {
    if (c[2].get<double>() <= 150) continue;
    auto& [n, worst] = slow[c[0].get<std::string>()];
    ++n;
    worst = std::max(worst, c[2].get<double>());
  }
  std::string slow_text;
  for (const auto& [name, v] : slow)
    slow_text += name + fmt(" %.0f×", double(v.first)) + fmt(" (up to %.0f ms); ", v.second);
  say("commands answered after 150 ms: %s", slow_text.empty() ? "none" : slow_text.c_str());
  say("status polls that went out over 400 ms apart: %zu", polls.size());
  double busiest = 0;
  for (const auto& x : busy) busiest = std::max(busiest, x[1].get<double>());
  say("status answers after which the page stayed busy over 100 ms: %zu, the longest %.0f ms", busy.size(), busiest);
}

// Every figure of the run from what was captured and seen.
void Soak::measure() {
  const double max_gap = opt("max-gap-ms", 50), max_xfade = opt("max-crossfade-ms", 100);
  const double max_jingle = opt("max-jingle-ms", 1000), max_marker = opt("max-marker-ms", 100);
  const double max_growth = opt("max-memory-growth", 0.05);
  const double max_jumps = opt("max-jumps", 0), max_gaps10 = opt("max-gaps-over-10ms", -1);
  const auto out = MappedAudio::raw(capture_->file(), 1, kRate);
  const double cap0 = capture_->start();
  auto frame = [&](double wall) { return static_cast<size_t>(std::max(0.0, (wall - cap0) * kRate)); };
  say("measuring %zu frames of Studio_Out (%.0f s)", out.frames(), double(out.frames()) / kRate);

  // Where each row began on Studio_Out: found in order from the first play on.
  const size_t kill_frame = frame(kill_t_);
  std::vector<RowTone> rows;
  for (const auto& t : tracks_) rows.push_back({t.hz, t.seconds});
  Restart restart;
  if (kill_t_ > 0) restart.kill_frame = kill_frame;
  if (resumed_t_ > 0) restart = {kill_frame, resumed_row_, frame(resume_pressed_t_)};
  // The row after the hard marker begins at the marker's time, never sooner.
  std::vector<size_t> earliest(rows.size(), static_cast<size_t>(-1));
  if (plan_.marker_after >= 0 && static_cast<size_t>(plan_.marker_after) + 1 < rows.size())
    earliest[static_cast<size_t>(plan_.marker_after) + 1] = frame(marker_at_ - 1);
  const std::vector<size_t> began =
      row_starts(out, rows, frame(t0_) > kRate ? frame(t0_) - kRate : 0, restart, earliest);
  // Wall-clock spans where another tone lies over the music.
  std::vector<std::pair<double, double>> covered;
  for (const auto& [x0, y0] : talk_spans_) covered.push_back({x0 - 1, y0 + 2});
  if (caller_span_.first > 0)
    covered.push_back({caller_span_.first - 1, (caller_span_.second > 0 ? caller_span_.second : now_s()) + 2});
  for (size_t f = frame(t0_); f < out.frames();) {
    const size_t at = onset(out, f, out.frames(), kJingleHz, -30, 0.5);
    if (at == static_cast<size_t>(-1)) break;
    covered.push_back({cap0 + double(at) / kRate - 1, cap0 + double(at) / kRate + 5});
    f = at + 4 * kRate;
  }
  // A row that begins where the voice, the caller or a jingle ducks the music under it rises late to the
  // level its start is found by: its crossfade, and the next, are not measured there.
  const auto under_cover = [&](double wall) {
    return std::any_of(covered.begin(), covered.end(),
                       [&](const auto& c) { return wall > c.first && wall < c.second; });
  };
  // Each row's start as the studio's playout log notes it beside where it was heard, to tell a start the
  // studio made early from sound that went missing on the way.
  std::vector<double> noted_at(tracks_.size(), 0);
  {
    const json log = studio_->eval(
        "return JSON.parse(localStorage.getItem('velvicast-studio-playout-log-v1') || '[]').map(e => [e.title, "
        "Date.parse(e.startedAt) / 1000])");
    std::string noted;
    for (size_t i = 0; i < tracks_.size() && log.is_array(); ++i) {
      if (began[i] == static_cast<size_t>(-1)) continue;
      const double heard = cap0 + double(began[i]) / kRate;
      double best = 0;
      for (const auto& e : log)
        if (e.is_array() && e.size() == 2 && e[0] == tracks_[i].title && e[1].is_number() &&
            (best == 0 || std::abs(e[1].get<double>() - heard) < std::abs(best - heard)))
          best = e[1].get<double>();
      noted_at[i] = best;
      if (best > 0) noted += tracks_[i].title + fmt(" %+.0f ms; ", (heard - best) * 1000);
    }
    say("rows heard after the studio noted their start: %s", noted.c_str());
  }
  // The row the presenter started after the kill: how much later it was heard than the studio started it
  // (the head that went missing on the way, with the output's own latency). Its crossfade into the next
  // row is measured with the others.
  if (kill_t_ > 0 && resumed_t_ > 0 && resumed_row_ < tracks_.size()) {
    const double max_head = opt("max-head-loss-ms", 100);
    const size_t r = resumed_row_;
    if (began[r] != static_cast<size_t>(-1) && noted_at[r] > 0) {
      const double late = (cap0 + double(began[r]) / kRate - noted_at[r]) * 1000;
      const double first = began[0] != static_cast<size_t>(-1) && noted_at[0] > 0
                               ? (cap0 + double(began[0]) / kRate - noted_at[0]) * 1000
                               : NAN;
      figure("the row played after the start: heard after its start",
             fmt("%.0f ms", late) + fmt(" (the first row of the show: %.0f ms)", first),
             max_head < 0 ? "reported" : fmt("within %.0f ms", max_head), max_head < 0 || std::abs(late) <= max_head);
    } else {
      missing("the row played after the start", "not heard, or its start not in the playout log");
    }
  }
  size_t covered_starts = 0;
  // Crossfades: each start against the plan (the previous row's start plus its length less the overlap).
  std::vector<double> errors, planned_at;
  for (size_t i = 1; i < tracks_.size(); ++i) {
    if (began[i] == static_cast<size_t>(-1) || began[i - 1] == static_cast<size_t>(-1)) continue;
    if (static_cast<int>(i - 1) == plan_.marker_after) continue;
    if (began[i - 1] < kill_frame && began[i] > kill_frame) continue;
    const double planned = tracks_[i - 1].seconds - overlap_[i - 1];
    const double error = (double(began[i] - began[i - 1]) / kRate - planned) * 1000;
    if (under_cover(cap0 + double(began[i]) / kRate) || under_cover(cap0 + double(began[i - 1]) / kRate)) {
      ++covered_starts;
      continue;
    }
    errors.push_back(error);
    planned_at.push_back(cap0 + double(began[i - 1]) / kRate + planned);
  }
  double worst = 0;
  std::string list;
  for (double e : errors) {
    worst = std::max(worst, std::abs(e));
    list += fmt("%+.0f ", e);
  }
  say("crossfade starts against the plan (ms): %s", list.c_str());
  show_page_timing(planned_at);
  figure("crossfades measured",
         std::to_string(errors.size()) + fmt(" (%.0f more under another source)", double(covered_starts)), "at least 1",
         !errors.empty());
  figure("crossfade start, worst error", fmt("%.0f ms", worst), fmt("within %.0f ms", max_xfade),
         !errors.empty() && worst <= max_xfade);
  // The hard time marker: the next row at the marker's time.
  if (plan_.marker_after >= 0) {
    const size_t next = static_cast<size_t>(plan_.marker_after) + 1;
    if (next < began.size() && began[next] != static_cast<size_t>(-1) && (kill_t_ == 0 || began[next] < kill_frame)) {
      const double err = (cap0 + double(began[next]) / kRate - marker_at_) * 1000;
      figure("time marker: next row against its time", fmt("%+.0f ms", err), fmt("within %.0f ms", max_marker),
             std::abs(err) <= max_marker);
    } else {
      missing("time marker", "the row after the marker was not heard before the kill");
    }
  }
  // Jingles by the schedule: each at its minute, none again after the start.
  {
    std::vector<double> late;
    int heard = 0;
    for (double due : jingle_due_) {
      const size_t a = frame(due) > kRate ? frame(due) - kRate : 0;
      const size_t at = onset(out, a, a + 70 * kRate, kJingleHz, -30, 0.5);
      if (at == static_cast<size_t>(-1)) continue;
      ++heard;
      late.push_back((cap0 + double(at) / kRate - due) * 1000);
      // What the page did for it: its steps' commands as they went out after the minute.
      std::string steps;
      for (const auto& run : page_timing_)
        for (const auto& c : run.value("calls", json::array()))
          if (c[1].get<double>() / 1000 >= due - 1 && c[1].get<double>() / 1000 < due + 10 &&
              (c[0] == "missing_audio_paths" || c[0] == "audio_toggle_cart" || c[0] == "audio_status"))
            steps += " " + c[0].get<std::string>() + fmt(" sent %+.0f ms", c[1].get<double>() - due * 1000) +
                     fmt(" answered in %.0f ms;", c[2].get<double>());
      double still = 0;
      for (const auto& run : page_timing_)
        for (const auto& x : run.value("stalls", json::array()))
          if (x[0].get<double>() / 1000 > due - 1 && x[0].get<double>() / 1000 < cap0 + double(at) / kRate)
            still += x[1].get<double>();
      say("jingle due at %.0f s heard %+.0f ms after its minute; the page stood still %.0f ms in between;%s", due - t0_,
          late.back(), still, steps.empty() ? " no step slower than 150 ms seen" : steps.c_str());
    }
    double worst_late = 0;
    for (double l : late) worst_late = std::max(worst_late, std::abs(l));
    figure("scheduled jingles heard", std::to_string(heard) + " of " + std::to_string(jingle_due_.size()), "every one",
           heard == static_cast<int>(jingle_due_.size()) && heard > 0);
    figure("scheduled jingle start after its minute, worst", fmt("%.0f ms", worst_late),
           fmt("within %.0f ms", max_jingle), heard > 0 && worst_late <= max_jingle);
    // Jingle onsets in all: no scheduled jingle played twice (the start after the kill must not repeat one).
    size_t all = 0;
    for (size_t f = frame(t0_); f < out.frames();) {
      const size_t at = onset(out, f, out.frames(), kJingleHz, -30, 0.5);
      if (at == static_cast<size_t>(-1)) break;
      ++all;
      f = at + 4 * kRate;
    }
    figure("jingles heard in all", std::to_string(all), std::to_string(jingle_due_.size()), all == jingle_due_.size());
  }
  // Gaps and breaks on the studio's output and in the air recording, outside the planned stops (the kill
  // to the play after the start; the hard marker's wait).
  struct Stretch {
    size_t from, to;
  };
  std::vector<std::pair<double, double>> stops;  // wall clock
  if (kill_t_ > 0) stops.push_back({kill_t_ - 0.1, resumed_t_ + 3});
  if (plan_.marker_after >= 0) {
    const size_t m = static_cast<size_t>(plan_.marker_after);
    const double end_of_row =
        began[m] != static_cast<size_t>(-1) ? cap0 + double(began[m]) / kRate + tracks_[m].seconds : marker_at_ - 90;
    stops.push_back({end_of_row - 1, marker_at_ + 1});
  }
  // Where the rig's real-time feeders woke late: the whole machine stood still then, the sound server and
  // the studio's output with it.
  std::vector<std::pair<double, double>> machine_stalls;
  // What happened in the show by wall clock, for telling where a gap lies.
  std::vector<std::pair<double, std::string>> marks = happened_;
  for (size_t i = 0; i < tracks_.size(); ++i)
    if (began[i] != static_cast<size_t>(-1))
      marks.push_back({cap0 + double(began[i]) / kRate, "row " + std::to_string(i + 1) + " began"});
  for (const auto& [x0, y0] : talk_spans_) {
    marks.push_back({x0, "talk key pressed"});
    marks.push_back({y0, "talk key released"});
  }
  for (const auto& [x0, y0] : covered) marks.push_back({x0 + 1, "a covering tone began"});
  if (kill_t_ > 0) marks.push_back({kill_t_, "the kill"});
  // The soak's own feeders of the microphone and the caller stand for devices that deliver on time: where
  // one woke late, a dip of the voice there is the measuring's, not the studio's.
  for (const auto& [feeder, name] : {std::pair{mic_.get(), "microphone"}, std::pair{caller_.get(), "caller"}}) {
    size_t n = 0;
    long worst = 0;
    for (const auto& st : feeder->stalls()) {
      const double at = std::chrono::duration<double>(st.at.time_since_epoch()).count();
      if (at < t0_) continue;
      ++n;
      worst = std::max<long>(worst, st.late.count());
      machine_stalls.push_back({at - st.late.count() / 1000.0, at});
      marks.push_back({at - st.late.count() / 1000.0, std::string("the soak's ") + name + " feeder stalled " +
                                                          std::to_string(st.late.count()) + " ms"});
    }
    say("the soak's %s feeder: %zu stalls of 20 ms or more, the longest %ld ms", name, n, worst);
  }
  // What the studio itself counts as lost on the way.
  const auto counted = [&](const std::string& command, const std::string& key) {
    const json a = studio_->native(command);
    return a.is_object() && a.contains(key) ? a[key].dump() : std::string("unknown");
  };
  say("the studio counts: recording chunks dropped %s, LIVE chunks dropped %s, microphone frames dropped %s",
      counted("audio_status", "recordingDroppedChunks").c_str(),
      counted("broadcast_status", "droppedPcmChunks").c_str(), counted("microphone_status", "droppedFrames").c_str());
  if (marker_at_ > 0) marks.push_back({marker_at_, "the marker's time"});
  auto judge = [&](const std::string& where, const MappedAudio& a, double a0, double from_wall, double to_wall) {
    std::vector<Gap> gaps;
    std::vector<Jump> jumps;
    size_t under_music = 0, in_machine_stalls = 0, in_machine_stalls_over = 0;
    double longest_in_stalls = 0;
    std::vector<std::pair<double, double>> spans = {{from_wall, to_wall}};
    for (const auto& s : stops) {
      std::vector<std::pair<double, double>> next;
      for (const auto& [x, y] : spans) {
        if (s.second <= x || s.first >= y) {
          next.push_back({x, y});
          continue;
        }
        if (s.first > x) next.push_back({x, s.first});
        if (s.second < y) next.push_back({s.second, y});
      }
      spans = next;
    }
    auto at = [&](double wall) { return static_cast<size_t>(std::max(0.0, (wall - a0) * a.rate())); };
    double judged = 0;
    for (const auto& [x, y] : spans) {
      if (y <= x) continue;
      judged += y - x;
      // A stretch 26 dB below what came before is a gap only when the music stopped too: where the voice,
      // the caller or a jingle ends over music still ducked under it, the row's tone goes on.
      for (const auto& g : silent_gaps(a, at(x), at(y), 10)) {
        const double wall = a0 + g.at_s;
        double row_hz = 0;
        for (size_t r = 0; r < tracks_.size(); ++r)
          if (began[r] != static_cast<size_t>(-1) && cap0 + double(began[r]) / kRate <= wall) row_hz = tracks_[r].hz;
        const size_t span = std::max<size_t>(a.rate() / 100, static_cast<size_t>(g.ms * a.rate() / 1000));
        const double inside = row_hz > 0 ? tone_db(a, at(wall), span, row_hz) : -200;
        const double before = row_hz > 0 ? tone_db(a, at(wall - 0.1), a.rate() / 20, row_hz) : -200;
        if (inside > -60 && inside > before - 12) {
          say("%s: %.0f ms at %.2f s fall 26 dB below what came before while the row's tone goes on (%.0f dBFS, "
              "%.0f before): another source ended over the ducked music",
              where.c_str(), g.ms, wall - t0_, inside, before);
          ++under_music;
          continue;
        }
        // A gap inside a stall of the whole machine (the rig's real-time feeder stood still as long): no
        // program on it could have played there; told apart from the studio's own.
        const bool machine = std::any_of(machine_stalls.begin(), machine_stalls.end(), [&](const auto& m) {
          return m.first < wall + g.ms / 1000 + 0.1 && m.second > wall - 0.1 && (m.second - m.first) * 1000 >= g.ms;
        });
        if (machine) {
          ++in_machine_stalls;
          in_machine_stalls_over += g.ms > max_gap;
          longest_in_stalls = std::max(longest_in_stalls, g.ms);
          continue;
        }
        gaps.push_back(g);
      }
      // Each row's tone where it plays alone (clear of both crossfades).
      for (size_t i = 0; i < tracks_.size(); ++i) {
        if (began[i] == static_cast<size_t>(-1)) continue;
        const double s = cap0 + double(began[i]) / kRate + 0.5;
        double e = s + tracks_[i].seconds - 5.5;
        if (i + 1 < tracks_.size() && began[i + 1] != static_cast<size_t>(-1) && began[i + 1] > began[i])
          e = std::min(e, cap0 + double(began[i + 1]) / kRate - 0.5);
        const double lo = std::max(s, x), hi = std::min(e, y);
        // Where another tone lies over the row (the voice, the caller, a jingle) its phase is not judged:
        // the ducked row is then too weak beside it.
        std::vector<std::pair<double, double>> clear = {{lo, hi}};
        for (const auto& [x0, y0] : covered) {
          std::vector<std::pair<double, double>> next;
          for (const auto& [p, q] : clear) {
            if (y0 <= p || x0 >= q) {
              next.push_back({p, q});
              continue;
            }
            if (x0 > p) next.push_back({p, x0});
            if (y0 < q) next.push_back({y0, q});
          }
          clear = next;
        }
        for (const auto& [p, q] : clear)
          if (q > p)
            for (const auto& j : phase_jumps(a, at(p), at(q), tracks_[i].hz, 0.25)) jumps.push_back(j);
      }
    }
    double longest = 0;
    for (const auto& g : gaps) longest = std::max(longest, g.ms);
    // Each gap beside what happened nearest to it, to tell a stall of the machine from a step of the show.
    for (size_t i = 0; i < std::min<size_t>(gaps.size(), 12); ++i) {
      const double wall = a0 + gaps[i].at_s;
      std::string near;
      double best = 1e9;
      for (const auto& [t, what] : marks)
        if (std::abs(t - wall) < std::abs(best)) {
          best = t - wall;
          near = what;
        }
      // The levels before, inside and after it: the row's tone, the voice's, the caller's.
      double row_hz = 0;
      for (size_t r = 0; r < tracks_.size(); ++r)
        if (began[r] != static_cast<size_t>(-1) && cap0 + double(began[r]) / kRate <= wall) row_hz = tracks_[r].hz;
      std::string levels;
      for (const double dt : {-0.15, gaps[i].ms / 2000, gaps[i].ms / 1000 + 0.05, gaps[i].ms / 1000 + 0.3}) {
        const size_t f = at(wall + dt);
        levels += fmt(" %+.2f s:", dt);
        for (const double hz : {row_hz, kMicHz, kCallerHz})
          levels += fmt(" %.0f", hz > 0 ? tone_db(a, f, a.rate() / 100, hz) : -200);
      }
      say("%s: gap at %.2f s of %.0f ms, %s %.2f s %s; dBFS of row/voice/caller%s", where.c_str(), wall - t0_,
          gaps[i].ms, near.c_str(), std::abs(best), best >= 0 ? "after" : "before", levels.c_str());
    }
    std::string first;
    for (size_t i = 0; i < std::min<size_t>(gaps.size(), 5); ++i)
      first += fmt("%.1f s", a0 + gaps[i].at_s - t0_) + fmt(" (%.0f ms) ", gaps[i].ms);
    std::string jump_list;
    for (size_t i = 0; i < std::min<size_t>(jumps.size(), 5); ++i)
      jump_list += fmt("%.1f s", a0 + jumps[i].at_s - t0_) + fmt(" (%.2f rad) ", jumps[i].radians);
    say("%s: %.0f s judged; gaps of 10 ms and more: %zu %s; phase breaks: %zu %s", where.c_str(), judged, gaps.size(),
        first.c_str(), jumps.size(), jump_list.c_str());
    // A gap while the whole machine stood still was heard all the same: it counts against the goal, and is
    // told apart beside it.
    size_t over50 = in_machine_stalls_over;
    for (const auto& g : gaps) over50 += g.ms > max_gap;
    figure(where + ": longest gap", fmt("%.0f ms", std::max(longest, longest_in_stalls)) + fmt(" over %.0f s", judged),
           fmt("none over %.0f ms", max_gap), over50 == 0 && judged > 0);
    figure(where + ": gaps while the whole machine stood still",
           std::to_string(in_machine_stalls) + fmt(", the longest %.0f ms", longest_in_stalls), "reported", true);
    figure(where + ": gaps of 10 ms or more",
           std::to_string(gaps.size() + in_machine_stalls) +
               fmt(" (%.0f while the machine stood still", double(in_machine_stalls)) +
               fmt("; and %.0f drops over the music)", double(under_music)),
           max_gaps10 < 0 ? "reported" : fmt("at most %.0f", max_gaps10),
           max_gaps10 < 0 || gaps.size() + in_machine_stalls <= static_cast<size_t>(max_gaps10));
    figure(where + ": blocks lost or repeated (phase breaks)", std::to_string(jumps.size()),
           max_jumps < 0 ? "reported" : fmt("at most %.0f", max_jumps),
           max_jumps < 0 || jumps.size() <= static_cast<size_t>(max_jumps));
  };
  judge("Studio_Out", out, cap0, t0_ + 1, kill_t_ > 0 || resumed_t_ > 0 ? now_s() - 2 : now_s() - 2);
  // The air recordings: each file's first frame is found by the first row it holds.
  std::vector<double> recorded_errors;
  for (size_t r = 0; r < recordings_.size(); ++r) {
    auto rec = MappedAudio::wav(recordings_[r]);
    if (!rec.ok() || rec.frames() == 0) {
      missing("air recording " + std::to_string(r + 1), "no readable audio");
      continue;
    }
    // Align the file to the studio's output by the first row that began on Studio_Out after the recording
    // started, looked for where the clock puts it in the file: the file falls behind the clock by seconds
    // at most, and a row's tone looked for through the whole file may be found in another stretch of it
    // (a row of the same track, or a click in the voice).
    double a0 = 0;
    size_t aligned_by = npos;
    for (size_t i = 0; i < tracks_.size() && a0 == 0; ++i) {
      if (began[i] == static_cast<size_t>(-1)) continue;
      const double heard = cap0 + double(began[i]) / kRate;
      if (heard < recording_started_[r] + 0.5) continue;  // sounding as the file began: not timed in it
      const double x = heard - recording_started_[r];
      const size_t at = onset(rec, static_cast<size_t>(std::max(0.0, x - 20) * rec.rate()),
                              static_cast<size_t>((x + 20) * rec.rate()), tracks_[i].hz, -30, 0.5);
      if (at != static_cast<size_t>(-1) && at > kRate / 10) {
        a0 = heard - double(at) / rec.rate();
        aligned_by = i;
      }
    }
    if (a0 == 0) {
      missing("air recording " + std::to_string(r + 1), "no row's start found in it");
      continue;
    }
    say("air recording %zu: aligned by row %zu, its first frame at %.2f s of the show (the recording seen running "
        "at %.2f s)",
        r + 1, aligned_by + 1, a0 - t0_, recording_started_[r] - t0_);
    const double end = a0 + double(rec.frames()) / rec.rate();
    judge("air recording " + std::to_string(r + 1), rec, a0, a0 + 1, end - 1);
    // The crossfades in the programme itself: the recorder is handed what the studio made, ahead of the
    // road to the output device, whose stalls move what Studio_Out hears but not the programme. Each row
    // is looked for where the row before it and the plan put it.
    {
      std::vector<size_t> in_rec(tracks_.size(), npos);
      for (size_t i = 0; i < tracks_.size(); ++i) {
        if (began[i] == npos) continue;
        const bool follows = i > 0 && in_rec[i - 1] != npos && static_cast<int>(i - 1) != plan_.marker_after &&
                             !(began[i - 1] < kill_frame && began[i] > kill_frame);
        const double expected = follows ? double(in_rec[i - 1]) / rec.rate() + tracks_[i - 1].seconds - overlap_[i - 1]
                                        : cap0 + double(began[i]) / kRate - a0;
        const size_t from = static_cast<size_t>(std::max(0.0, expected - 3) * rec.rate());
        in_rec[i] = onset(rec, from, from + static_cast<size_t>(6 * rec.rate()), tracks_[i].hz, -30, 0.5);
        // Sounding from where the search (or the file) begins: it began before, where it cannot be timed.
        if (in_rec[i] != npos && in_rec[i] < from + rec.rate() / 10) in_rec[i] = npos;
        if (in_rec[i] == npos || !follows) continue;
        if (under_cover(cap0 + double(began[i]) / kRate) || under_cover(cap0 + double(began[i - 1]) / kRate)) continue;
        const double planned = tracks_[i - 1].seconds - overlap_[i - 1];
        recorded_errors.push_back((double(in_rec[i] - in_rec[i - 1]) / rec.rate() - planned) * 1000);
      }
    }
    // The voice and the caller in the programme. The file's own time runs behind the clock by every stall
    // of the studio's output since its first row (the recorder is handed only what was played), so each is
    // looked for from 30 s before where the clock puts it, its level read from where it is heard, and how
    // far the file had fallen behind is told.
    const auto heard = [&](double s, double e, double hz, double& behind) {
      const double x = s - a0;
      const size_t at = onset(rec, static_cast<size_t>(std::max(0.0, x - 30) * rec.rate()),
                              static_cast<size_t>(std::min(end - a0, e - a0 + 5) * rec.rate()), hz, -30, 1.0);
      if (at == static_cast<size_t>(-1)) return -200.0;
      const double from = double(at) / rec.rate();
      behind = x - from;
      return typical_db(rec, from + 2, from + (e - s) - 1, hz);
    };
    for (const auto& [s, e] : talk_spans_) {
      if (s < a0 || e > end) continue;
      double behind = 0;
      const double db = heard(s, e, kMicHz, behind);
      figure("microphone through the talk key, in the recording",
             db > -200 ? fmt("%.1f dBFS", db) + fmt(", the file %.1f s behind the clock", behind)
                       : "no voice from 30 s before the key to its release",
             "above -20 dBFS", db > -20);
    }
    if (caller_span_.first > 0 && caller_span_.first > a0 && caller_span_.first < end) {
      const double e = caller_span_.second > 0 ? std::min(caller_span_.second, end) : end;
      double behind = 0;
      const double db = heard(caller_span_.first, e, kCallerHz, behind);
      figure("caller on the air, in the recording",
             db > -200 ? fmt("%.1f dBFS", db) + fmt(" for %.0f s", e - caller_span_.first) +
                             fmt(", the file %.1f s behind the clock", behind)
                       : "no caller from 30 s before its switch to its end",
             "above -30 dBFS", db > -30);
    }
  }
  {
    double worst_recorded = 0;
    std::string listed;
    for (double e : recorded_errors) {
      worst_recorded = std::max(worst_recorded, std::abs(e));
      listed += fmt("%+.0f ", e);
    }
    say("crossfade starts against the plan in the air recordings (ms): %s", listed.c_str());
    figure("crossfade start in the air recording, worst error",
           fmt("%.0f ms", worst_recorded) + " of " + std::to_string(recorded_errors.size()),
           fmt("within %.0f ms", max_xfade), !recorded_errors.empty() && worst_recorded <= max_xfade);
  }
  // The listener: connected for the whole run, dropped only at the kill.
  {
    const auto spans = listener_->spans();
    int drops = 0;
    double stall = 0, stall_at = 0, covered = 0;
    for (const auto& s : spans) {
      const double to = s.to > 0 ? s.to : now_s();
      covered += to - s.from;
      if (s.longest_stall > stall) {
        stall = s.longest_stall;
        stall_at = s.stall_at;
      }
      const bool at_kill = kill_t_ > 0 && s.to > 0 && s.to >= kill_t_ - 1 && s.to <= live_again_t_ + 5;
      if (s.to > 0 && !at_kill && s.to < now_s() - 5) ++drops;
    }
    const double wanted = (kill_t_ > 0 ? (kill_t_ - live_t_) + (now_s() - live_again_t_) : now_s() - live_t_);
    say("listener: %zu connections, %.0f s connected of %.0f s on the air, longest stall %.1f s (ended at %.1f s)",
        spans.size(), covered, wanted, stall, stall_at - t0_);
    const double max_drops = opt("max-listener-drops", 0);
    figure("listener: drops outside the kill", std::to_string(drops), fmt("at most %.0f", max_drops),
           drops <= max_drops && !spans.empty());
    figure("listener: connected while LIVE", fmt("%.0f %%", 100 * covered / std::max(1.0, wanted)), "at least 95 %",
           covered >= 0.95 * wanted);
    figure("listener: longest stall", fmt("%.1f s", stall), "under 3 s", stall < 3);
  }
  // Titles: each row heard while LIVE is told to the listener, in the list's order.
  {
    const auto seen = titles_->seen();
    std::vector<std::string> told;
    for (const auto& [t, title] : seen) told.push_back(title);
    std::vector<std::string> expected;
    for (size_t i = 0; i < tracks_.size(); ++i) {
      if (began[i] == static_cast<size_t>(-1)) continue;
      const double at = cap0 + double(began[i]) / kRate;
      const bool live =
          (at > live_t_ && (kill_t_ == 0 || at < kill_t_)) || (live_again_t_ > 0 && at > live_again_t_ - 10);
      if (live) expected.push_back(tracks_[i].title);
    }
    // Every expected title among those told, in order.
    size_t j = 0, misses = 0;
    for (const auto& e : expected) {
      size_t k = j;
      while (k < told.size() && told[k].find(e) == std::string::npos) ++k;
      if (k == told.size())
        ++misses;
      else
        j = k + 1;
    }
    std::string told_text;
    for (const auto& t : told) told_text += t + " | ";
    say("titles told: %s", told_text.c_str());
    const double max_misses = opt("max-title-misses", 0);
    figure("listener's titles following the list",
           std::to_string(expected.size() - misses) + " of " + std::to_string(expected.size()),
           fmt("at most %.0f missing", max_misses), !expected.empty() && misses <= max_misses);
  }
  // Memory of the process tree before the kill: growth after the first sixth of the run (ten minutes of
  // an hour).
  {
    const auto samples = memory_.samples();
    if (!samples.empty()) {
      const pid_t first = samples.front().pid;
      std::vector<MemoryWatch::Sample> s;
      for (const auto& m : samples)
        if (m.pid == first && m.t >= t0_) s.push_back(m);
      const double settle = t0_ + plan_.length / 6;
      long base = 0, last = 0, most = 0;
      MemoryByName base_by_name, last_by_name;
      for (const auto& m : s) {
        if (base == 0 && m.t >= settle) {
          base = m.kb;
          base_by_name = m.by_name;
        }
        if (base) most = std::max(most, m.kb);
        last = m.kb;
        last_by_name = m.by_name;
      }
      const double growth = base ? double(last - base) / base : NAN;
      // The course of it, a line a tenth of the run apart: a heap that settles levels off, a leak keeps on.
      {
        std::vector<std::pair<double, long>> nodes;
        if (!page_timing_.empty())
          for (const auto& x : page_timing_.front().value("nodes", json::array()))
            if (x.is_array() && x.size() == 2) nodes.push_back({x[0].get<double>() / 1000, x[1].get<long>()});
        double next = t0_;
        for (const auto& m : s) {
          if (m.t < next) continue;
          next = m.t + plan_.length / 10;
          std::string line = fmt("memory at %4.0f s: ", m.t - t0_) + std::to_string(m.kb) + " kB";
          for (const auto& [name, kb] : m.by_name) line += ", " + name + " " + std::to_string(kb);
          long elements = -1;
          for (const auto& [t, n] : nodes)
            if (t <= m.t) elements = n;
          if (elements >= 0) line += "; the page's elements " + std::to_string(elements);
          say("%s", line.c_str());
        }
      }
      say("memory of the first process: %ld kB at %.0f s, %ld kB at the end, most %ld kB", base, plan_.length / 6, last,
          most);
      // Which process grew: each name's resident memory from the first sixth to the end.
      for (const auto& [name, kb] : last_by_name) {
        const long from = base_by_name.count(name) ? base_by_name[name] : 0;
        say("memory of %s: %ld kB, then %ld kB (%+ld kB)", name.c_str(), from, kb, kb - from);
      }
      figure("process tree memory growth after the first sixth",
             fmt("%+.1f %%", 100 * growth) + fmt(" of %.0f MB", base / 1024.0), fmt("under %.0f %%", 100 * max_growth),
             base > 0 && growth < max_growth);
    } else {
      missing("memory", "no samples");
    }
  }
}

int Soak::verdict() {
  size_t w = 0;
  for (const auto& f : figures) w = std::max(w, f.name.size());
  std::printf("\n%-*s  %-34s  %-28s  %s\n", static_cast<int>(std::min<size_t>(w, 70)), "figure", "measured", "goal",
              "");
  bool all = true;
  for (const auto& f : figures) {
    std::printf("%-*s  %-34s  %-28s  %s\n", static_cast<int>(std::min<size_t>(w, 70)), f.name.c_str(), f.value.c_str(),
                f.goal.c_str(), f.ok ? "ok" : "MISSED");
    all = all && f.ok;
  }
  std::printf("%s (%zu figures; seed %d; %.0f s show)\n", all ? "SOAK OK" : "SOAK MISSED", figures.size(), seed_,
              plan_.length);
  std::fflush(stdout);
  return all ? 0 : 1;
}

}  // namespace
}  // namespace vz::soak

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  vz::soak::Soak soak(argc, argv);
  // Thrown on the way (a request the page never answered), the run fails with what it said, and the
  // studio and the servers it started are stopped as the soak goes.
  try {
    return soak.run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the soak stopped: %s\n", e.what());
    return 2;
  }
}
