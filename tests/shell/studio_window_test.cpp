// The real program under Xvfb with openbox: start and first window, second instance, held-back close,
// pages of another origin, storage shared between windows and kept across restarts.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "desktop_session.h"

namespace vz::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kMainTitle = kMainWindowTitle;

std::filesystem::path output_dir() {
  std::filesystem::path dir = VZ_TEST_OUTPUT_DIR;
  std::filesystem::create_directories(dir);
  return dir;
}

// A page of another origin, served on loopback.
class ForeignServer {
 public:
  ForeignServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 8);
    thread_ = std::thread([this] {
      while (!stop_) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) break;
        char buf[4096];
        (void)::recv(c, buf, sizeof buf, 0);
        const std::string body = "<!doctype html><html><head><title>outside</title></head><body>outside</body></html>";
        const std::string resp =
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body;
        (void)::send(c, resp.data(), resp.size(), MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  ~ForeignServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// One running studio with its control connection.
struct Studio {
  Child child;
  ControlClient control;
  bool start(const XServer& x, const Profile& p, const std::string& name) {
    const auto socket = p.root / (name + ".sock");
    child = spawn({program_path()}, p.env(x.display(), socket), p.root / (name + ".log"));
    return child.pid > 0 && control.connect(socket, 30s);
  }
  json trace() { return control.call({{"op", "trace"}})["ok"]; }
  bool page_ready(const std::string& window = "main") {
    try {
      return control.eval(window,
                          "return document.readyState === 'complete' && !!window.__VLVC_SHELL__ && "
                          "document.getElementById('root') !== null && "
                          "document.getElementById('root').childElementCount > 0") == true;
    } catch (...) {
      return false;
    }
  }
};

size_t trace_index(const json& trace, const std::string& line) {
  for (size_t i = 0; i < trace.size(); ++i)
    if (trace[i] == line) return i;
  return SIZE_MAX;
}

std::vector<json> message_boxes(const Profile& p) {
  std::vector<json> out;
  std::ifstream in(p.root / "message-boxes.jsonl");
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(json::parse(line));
  return out;
}

class StudioWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    x_ = std::make_unique<XServer>();
    ASSERT_TRUE(x_->ok()) << "Xvfb did not start";
  }
  void TearDown() override { x_.reset(); }
  std::unique_ptr<XServer> x_;
};

TEST_F(StudioWindowTest, MainWindowMapsOnlyAfterSetupAndShowsThePageThenASecondStartIsRefused) {
  Profile profile;
  Studio first;
  ASSERT_TRUE(first.start(*x_, profile, "first"));
  ASSERT_TRUE(wait_until([&] { return first.page_ready(); }, 60s)) << first.trace().dump();

  // Created hidden, shown by the setup step, mapped only after it began.
  const json trace = first.trace();
  const size_t created = trace_index(trace, "window-created main visible=0");
  const size_t setup = trace_index(trace, "setup-start");
  const size_t shown = trace_index(trace, "show main");
  const size_t mapped = trace_index(trace, "mapped main");
  ASSERT_NE(created, SIZE_MAX) << trace.dump();
  EXPECT_LT(created, setup) << trace.dump();
  EXPECT_LT(setup, shown) << trace.dump();
  EXPECT_LT(shown, mapped) << trace.dump();
  EXPECT_TRUE(wait_until([&] { return x_->window_viewable(kMainTitle); }, 30s));

  const json windows = first.control.call({{"op", "windows"}})["ok"];
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0]["title"], kMainTitle);
  EXPECT_EQ(windows[0]["uri"], "vlvc://localhost/index.html");
  EXPECT_EQ(windows[0]["maximized"], true);
  EXPECT_EQ(first.control.eval("main", "return window.__VLVC_SHELL__.label"), "main");
  EXPECT_EQ(first.control.eval("main", "return window.isSecureContext"), true);

  wait_painted(first.control);
  EXPECT_TRUE(x_->screenshot(output_dir() / "main-window.png"));

  // The second start shows the warning, exits with 0 and leaves the first running.
  Child second =
      spawn({program_path()}, profile.env(x_->display(), profile.root / "second.sock"), profile.root / "second.log");
  auto code = second.wait_exit(30s);
  ASSERT_TRUE(code.has_value()) << "the second start did not end";
  EXPECT_EQ(*code, 0);
  const auto boxes = message_boxes(profile);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0]["caption"], "Velvicast Zodudu");
  EXPECT_EQ(boxes[0]["kind"], "warning");
  EXPECT_EQ(boxes[0]["text"].get<std::string>().rfind("Velvicast Zodudu уже запущена в этом профиле Windows.\n\n", 0),
            0u);
  EXPECT_TRUE(first.child.running());
  EXPECT_TRUE(first.page_ready());
  first.child.stop();
}

TEST_F(StudioWindowTest, CloseRequestsOnMainAreHeldBackAndReachThePageEachTime) {
  Profile profile;
  Studio studio;
  ASSERT_TRUE(studio.start(*x_, profile, "close"));
  ASSERT_TRUE(wait_until([&] { return studio.page_ready(); }, 60s));
  ASSERT_TRUE(wait_until([&] { return x_->window_viewable(kMainTitle); }, 30s));
  ASSERT_TRUE(wait_until(
      [&] { return studio.control.eval("main", "return !!document.querySelector('.playlist-pane')") == true; }, 30s));
  studio.control.eval("main", R"(
    window.__closeEvents = [];
    const previous = window.__vlvcShellEvent;
    window.__vlvcShellEvent = (event, payload, source) => {
      if (event === 'studio-close-requested') window.__closeEvents.push(payload);
      return previous && previous(event, payload, source);
    };
    return true;)");
  // Each close request the shell holds back reaches the page; each one after the studio's close question was
  // answered asks it again. A request the window manager drops (the window still settling) or one that
  // comes before the screen's close guard listens asks nothing, so it is sent again, as a presenter clicks
  // once more.
  auto held = [&] {
    size_t n = 0;
    for (const auto& line : studio.trace())
      if (line == "close-requested main held") ++n;
    return n;
  };
  auto page_events = [&] { return studio.control.eval("main", "return window.__closeEvents.length"); };
  for (size_t question = 1; question <= 2; ++question) {
    for (int attempt = 0; attempt < 5 && message_boxes(profile).size() < question; ++attempt) {
      const size_t before = held();
      ASSERT_TRUE(x_->request_close(kMainTitle));
      if (!wait_until([&] { return held() > before; }, 10s)) continue;
      ASSERT_TRUE(wait_until([&] { return page_events() == held(); }, 30s))
          << "held back " << held() << " times, the page heard " << page_events();
      wait_until([&] { return message_boxes(profile).size() >= question; }, 15s);
    }
    ASSERT_EQ(message_boxes(profile).size(), question) << "close question " << question << " not asked; held back "
                                                       << held() << " times, the page heard " << page_events();
  }
  EXPECT_EQ(page_events(), held());
  const json events = studio.control.eval("main", "return window.__closeEvents");
  for (const auto& e : events) EXPECT_EQ(e, nullptr) << events.dump();
  EXPECT_TRUE(studio.child.running());
  EXPECT_TRUE(x_->window_viewable(kMainTitle));
  EXPECT_EQ(studio.control.call({{"op", "windows"}})["ok"].size(), 1u);

  // window.alert lets the page go on at once; window.confirm waits for the answer (dismissed: no).
  // Each close question was declined here, so the studio stayed.
  EXPECT_EQ(studio.control.eval("main", "window.alert('Проверка'); return 'went on'"), "went on");
  EXPECT_EQ(studio.control.eval("main", "return window.confirm('Закрыть?')"), false);
  const auto boxes = message_boxes(profile);
  ASSERT_EQ(boxes.size(), 4u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_NE(boxes[i]["caption"].get<std::string>().find("Velvicast Zodudu"), std::string::npos) << boxes[i];
    EXPECT_EQ(boxes[i]["kind"], "warning");
  }
  EXPECT_EQ(boxes[2]["text"], "Проверка");
  EXPECT_EQ(boxes[3]["text"], "Закрыть?");

  // Destroying the window from its page ends the program with 0 and frees the profile lock.
  studio.control.call({{"op", "eval"},
                       {"window", "main"},
                       {"script",
                        "setTimeout(() => window.webkit.messageHandlers.vlvc.postMessage({cmd: "
                        "'plugin:window|destroy', args: {}}), 200); return 1"}});
  auto code = studio.child.wait_exit(60s);
  ASSERT_TRUE(code.has_value()) << "no exit after the destroy";
  EXPECT_EQ(*code, 0);
  Studio again;
  ASSERT_TRUE(again.start(*x_, profile, "again"));
  EXPECT_TRUE(wait_until([&] { return again.page_ready(); }, 60s));
  EXPECT_EQ(message_boxes(profile).size(), 4u) << "no warning on the new start";
  again.child.stop();
}

TEST_F(StudioWindowTest, PagesOfAnotherOriginGetNoAnswerAndTheViewStaysOnItsOrigin) {
  ForeignServer outside;
  Profile profile;
  Studio studio;
  ASSERT_TRUE(studio.start(*x_, profile, "origin"));
  ASSERT_TRUE(wait_until([&] { return studio.page_ready(); }, 60s));

  // A page's own navigation away is refused.
  studio.control.eval("main", "location.href = " + json(outside.url()).dump() + "; return 1");
  const std::string refused = "navigation-refused main " + outside.url();
  EXPECT_TRUE(wait_until([&] { return trace_index(studio.trace(), refused) != SIZE_MAX; }, 30s))
      << studio.trace().dump();
  EXPECT_EQ(studio.control.eval("main", "return location.origin"), "vlvc://localhost");

  // The same command from the local page is answered.
  const std::string ask = R"(
    const answer = window.webkit.messageHandlers.vlvc.postMessage({cmd: CMD, args: {}})
      .then(r => ({answered: typeof r === 'string' ? JSON.parse(r) : r}), e => ({rejected: String(e)}));
    const late = new Promise(r => setTimeout(() => r('no answer'), LATE));
    return await Promise.race([answer, late]);)";
  // A command that is answered is given a generous bound; one that must get no answer a short one (its
  // refusal is read from the shell's trace as well).
  auto with_cmd = [&](const std::string& cmd, int late_ms = 20000) {
    std::string s = ask;
    s.replace(s.find("CMD"), 3, json(cmd).dump());
    s.replace(s.find("LATE"), 4, std::to_string(late_ms));
    return s;
  };
  const json local = studio.control.eval("main", with_cmd("desktop_runtime_info"));
  ASSERT_TRUE(local.contains("answered")) << local.dump();
  EXPECT_EQ(local["answered"]["ok"]["productName"], "Velvicast Zodudu");
  // Many answers in a row, each in the page's own script context.
  EXPECT_EQ(studio.control.eval("main", R"(
    let answered = 0;
    for (let i = 0; i < 300; i++) {
      const r = JSON.parse(await window.webkit.messageHandlers.vlvc.postMessage({cmd: 'desktop_runtime_info', args: {}}));
      if (r.ok && r.ok.version === '1.0.0') answered++;
    }
    return answered;)"),
            300);

  ASSERT_EQ(studio.control.call({{"op", "load-foreign"}, {"window", "main"}, {"url", outside.url()}})["ok"], nullptr);
  ASSERT_TRUE(wait_until(
      [&] {
        try {
          return studio.control.eval("main", "return document.title") == "outside";
        } catch (...) {
          return false;
        }
      },
      20s));
  EXPECT_EQ(studio.control.eval("main", "return typeof window.__VLVC_SHELL__"), "undefined");
  const json foreign = studio.control.eval("main", with_cmd("desktop_runtime_info", 2000));
  EXPECT_FALSE(foreign.is_object() && foreign.contains("answered")) << foreign.dump();
  EXPECT_TRUE(wait_until(
      [&] { return trace_index(studio.trace(), "foreign-invoke-dropped main desktop_runtime_info") != SIZE_MAX; },
      30s));
  // Nor does a plain POST of the foreign page to the byte channel reach a command: nothing is written.
  const std::filesystem::path planted = profile.root / "planted.vlvcstudio";
  std::string post = R"(
    const sent = await fetch('vlvc://localhost/.vlvc-invoke/write_project_file?text=contents',
                             {method: 'POST', mode: 'no-cors', body: JSON.stringify({path: PATH}) + '\nfrom outside'})
      .then(() => 'sent', (e) => 'refused: ' + e);
    return sent;)";
  post.replace(post.find("PATH"), 4, json(planted.string()).dump());
  (void)studio.control.eval("main", post);
  EXPECT_TRUE(wait_until(
      [&] { return trace_index(studio.trace(), "foreign-invoke-dropped main write_project_file") != SIZE_MAX; }, 30s));
  EXPECT_FALSE(std::filesystem::exists(planted));
  const json shell_op = studio.control.eval("main", with_cmd("plugin:window|title"));
  ASSERT_TRUE(shell_op.contains("answered")) << shell_op.dump();
  EXPECT_EQ(shell_op["answered"]["err"], "Command plugin:window|title not allowed by ACL");
  studio.child.stop();
}

TEST_F(StudioWindowTest, WindowsShareStorageAndChannelsAndStorageSurvivesARestart) {
  Profile profile;
  {
    Studio studio;
    ASSERT_TRUE(studio.start(*x_, profile, "store"));
    ASSERT_TRUE(wait_until([&] { return studio.page_ready(); }, 60s));
    ASSERT_EQ(studio.control.call({{"op", "open"}, {"label", "mixer"}})["ok"], nullptr);
    ASSERT_TRUE(wait_until([&] { return studio.page_ready("mixer"); }, 60s));
    EXPECT_EQ(studio.control.eval("mixer", "return window.__VLVC_SHELL__.label"), "mixer");

    studio.control.eval("main", R"(
      localStorage.setItem('vz-shell-test', 'kept');
      await new Promise((resolve, reject) => {
        const open = indexedDB.open('vz-shell-test', 1);
        open.onupgradeneeded = () => open.result.createObjectStore('s');
        open.onsuccess = () => {
          const tx = open.result.transaction('s', 'readwrite');
          tx.objectStore('s').put('stored', 'k');
          tx.oncomplete = () => { open.result.close(); resolve(); };
          tx.onerror = () => reject(tx.error);
        };
        open.onerror = () => reject(open.error);
      });
      return true;)");
    EXPECT_EQ(studio.control.eval("mixer", "return localStorage.getItem('vz-shell-test')"), "kept");
    studio.control.eval("mixer", R"(
      window.__heard = [];
      const ch = new BroadcastChannel('vz-shell-test');
      ch.onmessage = (e) => window.__heard.push(e.data);
      window.__channel = ch;
      return true;)");
    studio.control.eval("main", "new BroadcastChannel('vz-shell-test').postMessage('hello'); return true");
    EXPECT_TRUE(wait_until(
        [&] { return studio.control.eval("mixer", "return window.__heard") == json::array({"hello"}); }, 30s))
        << studio.control.eval("mixer", "return window.__heard").dump();

    // An event from the mixer page to the main window.
    studio.control.eval("main", R"(
      window.__events = [];
      const previous = window.__vlvcShellEvent;
      window.__vlvcShellEvent = (event, payload, source) => {
        window.__events.push([event, payload, source]);
        return previous && previous(event, payload, source);
      };
      return true;)");
    const json sent = studio.control.eval(
        "mixer",
        "return JSON.parse(await window.webkit.messageHandlers.vlvc.postMessage({cmd: 'plugin:event|emit_to', "
        "args: {target: 'main', event: 'studio-mixer-ready', payload: {n: 1}}}))");
    EXPECT_EQ(sent, json({{"ok", nullptr}}));
    EXPECT_TRUE(wait_until(
        [&] {
          return studio.control.eval("main", "return window.__events") ==
                 json::array({json::array({"studio-mixer-ready", {{"n", 1}}, "mixer"})});
        },
        30s))
        << studio.control.eval("main", "return window.__events").dump();
    // The page's shell module sends the payload as JSON text; the receiving page gets the value. Text that
    // is not JSON (a script fragment, a truncated object, trailing text) is refused to its sender with an
    // error and reaches no listener; the event after them still arrives.
    const json as_text = studio.control.eval(
        "mixer",
        "const post = async (payloadJson) => JSON.parse(await window.webkit.messageHandlers.vlvc.postMessage("
        "  {cmd: 'plugin:event|emit_to', args: {target: 'main', event: 'studio-mixer-reply', payloadJson}}));"
        "return [await post('{\"n\":[2,\"\u2028\"]}'), await post('1); window.__ran = (1'),"
        "        await post('{\"n\":'), await post('{} {}'), await post('{\"n\":3}')];");
    const json refused = {{"err", "event payload is not JSON"}};
    const json broadcast_refused = {{"err", "Command plugin:event|emit not allowed by ACL"}};
    EXPECT_EQ(as_text, json::array({{{"ok", nullptr}}, refused, refused, refused, {{"ok", nullptr}}}));
    EXPECT_TRUE(wait_until([&] { return studio.control.eval("main", "return window.__events.length") == 3; }, 30s))
        << studio.control.eval("main", "return window.__events").dump();
    EXPECT_EQ(
        studio.control.eval("main", "return [window.__events.slice(1), window.__ran ?? null]"),
        json::array({json::array({json::array({"studio-mixer-reply", {{"n", json::array({2, "\u2028"})}}, "mixer"}),
                                  json::array({"studio-mixer-reply", {{"n", 3}}, "mixer"})}),
                     nullptr}));
    // A large payload (a whole music library) reaches the page in its order among the events around it,
    // whole, and only once: its address answers nothing after it has been read.
    const json large = studio.control.eval(
        "mixer",
        "const post = async (payloadJson) => JSON.parse(await window.webkit.messageHandlers.vlvc.postMessage("
        "  {cmd: 'plugin:event|emit_to', args: {target: 'main', event: 'studio-mixer-reply', payloadJson}}));"
        "const big = JSON.stringify({ n: 4, rows: Array.from({ length: 40000 }, (_, i) => 'Трек ' + i) });"
        "return [await post(big), await post('{\"n\":5}'), big.length];");
    EXPECT_EQ(large[0], json({{"ok", nullptr}}));
    EXPECT_EQ(large[1], json({{"ok", nullptr}}));
    EXPECT_GT(large[2].get<int>(), 256 * 1024);
    EXPECT_TRUE(wait_until([&] { return studio.control.eval("main", "return window.__events.length") == 5; }, 30s))
        << studio.control.eval("main", "return window.__events.length").dump();
    EXPECT_EQ(studio.control.eval("main", R"(
      const [a, b] = window.__events.slice(3);
      return [a[1].n, a[1].rows.length, a[1].rows[39999], b[1].n, a[2]];)"),
              json::array({4, 40000, "Трек 39999", 5, "mixer"}));
    EXPECT_EQ(studio.control.eval("main", R"(
      const read = (path) => fetch(path).then((r) => r.status, () => 'refused');
      return [await read('/.vlvc-event/1'), await read('/.vlvc-event/x')];)"),
              json::array({"refused", "refused"}));
    // A large payload as the page's shell module sends it, over the byte channel: it arrives whole, and the
    // channel checks the operation and the payload as the script message does.
    const json over_bytes = studio.control.eval("mixer", R"(
      const post = (cmd, head, text) => fetch('/.vlvc-invoke/' + cmd + '?text=payloadJson',
        { method: 'POST', body: JSON.stringify(head) + '\n' + text }).then((r) => r.text()).then(JSON.parse);
      const big = JSON.stringify({ n: 6, rows: Array.from({ length: 40000 }, (_, i) => 'Трек ' + i) });
      const to = { target: 'main', event: 'studio-mixer-reply' };
      return [await post('plugin:event|emit_to', to, big), await post('plugin:event|emit', to, '1'),
              await post('plugin:event|emit_to', to, '{"n":')];)");
    EXPECT_EQ(over_bytes, json::array({{{"ok", nullptr}}, broadcast_refused, refused}));
    EXPECT_TRUE(wait_until([&] { return studio.control.eval("main", "return window.__events.length") == 6; }, 30s))
        << studio.control.eval("main", "return window.__events.length").dump();
    EXPECT_EQ(studio.control.eval("main", R"(
      const [a] = window.__events.slice(5);
      return [a[1].n, a[1].rows.length, a[1].rows[39999], a[2]];)"),
              json::array({6, 40000, "Трек 39999", "mixer"}));
    const json broadcast = studio.control.eval(
        "mixer",
        "return JSON.parse(await window.webkit.messageHandlers.vlvc.postMessage({cmd: 'plugin:event|emit', "
        "args: {event: 'studio-mixer-ready', payload: null}}))");
    EXPECT_EQ(broadcast, broadcast_refused);

    // Ending normally: the secondary window closes in the ordinary way, then main is destroyed.
    // A close request the window manager drops while the window still settles is sent again, as a
    // presenter clicks once more.
    auto windows = [&] { return studio.control.call({{"op", "windows"}})["ok"]; };
    for (int attempt = 0; attempt < 3 && windows().size() != 1; ++attempt) {
      ASSERT_TRUE(x_->request_close("mixer"));
      wait_until([&] { return windows().size() == 1; }, 20s);
    }
    EXPECT_EQ(windows().size(), 1u) << windows().dump();
    studio.control.call({{"op", "eval"},
                         {"window", "main"},
                         {"script",
                          "setTimeout(() => window.webkit.messageHandlers.vlvc.postMessage({cmd: "
                          "'plugin:window|destroy', args: {}}), 200); return 1"}});
    auto code = studio.child.wait_exit(60s);
    ASSERT_TRUE(code.has_value()) << "no exit after the destroy; trace " << studio.trace().dump();
    EXPECT_EQ(*code, 0);
  }
  Studio restarted;
  ASSERT_TRUE(restarted.start(*x_, profile, "restart"));
  ASSERT_TRUE(wait_until([&] { return restarted.page_ready(); }, 60s));
  EXPECT_EQ(restarted.control.eval("main", "return localStorage.getItem('vz-shell-test')"), "kept");
  EXPECT_EQ(restarted.control.eval("main", R"(
    return await new Promise((resolve, reject) => {
      const open = indexedDB.open('vz-shell-test', 1);
      open.onsuccess = () => {
        const get = open.result.transaction('s').objectStore('s').get('k');
        get.onsuccess = () => resolve(get.result);
        get.onerror = () => reject(get.error);
      };
      open.onerror = () => reject(open.error);
    });)"),
            "stored");
  restarted.child.stop();
}

// The main window in each of the three themes, written to main-window-<theme>.png for a look (and for
// comparing pictures before and after a change of the style sheets); the page must come back each time.
TEST_F(StudioWindowTest, MainWindowInEachTheme) {
  Profile profile;
  Studio studio;
  ASSERT_TRUE(studio.start(*x_, profile, "themes"));
  ASSERT_TRUE(wait_until([&] { return studio.page_ready(); }, 60s));
  ASSERT_TRUE(wait_until([&] { return x_->window_viewable(kMainTitle); }, 30s));
  ASSERT_TRUE(wait_until(
      [&] {
        return studio.control.eval("main", "return !!document.querySelector('.studio-shell:not(.studio-frame)')") ==
               true;
      },
      60s));
  wait_painted(studio.control);
  for (const char* theme : {"light", "warm", "dark"}) {
    studio.control.eval("main", std::string("localStorage.setItem('vlvc-onboarding-v1', 'complete');"
                                            "localStorage.setItem('velvicast-studio-theme', '") +
                                    theme +
                                    "'); window.__oldPage = true; setTimeout(() => location.reload(), 0); return true");
    ASSERT_TRUE(wait_until(
        [&] {
          try {
            // The studio itself, not only the frame drawn before it: the studio stores the theme it
            // started with once it is drawn, so a theme stored before that would be written over.
            return studio.page_ready() && studio.control.eval("main", "return !window.__oldPage") == true &&
                   studio.control.eval(
                       "main", "return document.querySelector('.studio-shell:not(.studio-frame)')?.dataset.palette") ==
                       theme;
          } catch (...) {
            return false;
          }
        },
        60s))
        << theme << ": the page shows "
        << studio.control
               .eval("main",
                     "return [document.readyState, !!window.__oldPage, localStorage.getItem('velvicast-studio-theme'), "
                     "document.querySelector('.studio-shell')?.dataset.palette ?? null, "
                     "document.getElementById('root')?.childElementCount ?? null]")
               .dump();
    wait_painted(studio.control);
    EXPECT_TRUE(x_->screenshot(output_dir() / (std::string("main-window-") + theme + ".png"))) << theme;
  }
  studio.child.stop();
}

}  // namespace
}  // namespace vz::test

namespace vz::test {
namespace {

TEST_F(StudioWindowTest, AssetsAnswersAndArgumentsReachThePageAsSent) {
  Profile profile;
  Studio studio;
  ASSERT_TRUE(studio.start(*x_, profile, "answers"));
  ASSERT_TRUE(wait_until([&] { return studio.page_ready(); }, 60s));

  // The control socket is the user's alone.
  struct stat st {};
  ASSERT_EQ(::lstat((profile.root / "answers.sock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Each asset carries the media type of its path and no header beyond the page's policy.
  const json assets = studio.control.eval("main", R"(
    const script = document.querySelector('script[src]').getAttribute('src');
    const out = [];
    for (const path of ['/', script]) {
      const r = await fetch(path);
      out.push({type: r.headers.get('content-type'), cache: r.headers.get('cache-control'),
                blob: (await r.blob()).type});
    }
    return out;)");
  ASSERT_EQ(assets.size(), 2u) << assets.dump();
  EXPECT_EQ(assets[0]["type"].get<std::string>().rfind("text/html", 0), 0u) << assets.dump();
  EXPECT_EQ(assets[0]["blob"].get<std::string>().rfind("text/html", 0), 0u) << assets.dump();
  EXPECT_EQ(assets[1]["type"].get<std::string>().rfind("text/javascript", 0), 0u) << assets.dump();
  EXPECT_EQ(assets[0]["cache"], nullptr);
  EXPECT_EQ(assets[1]["cache"], nullptr);

  // An answer keeps the key order of the native JSON.
  EXPECT_EQ(studio.control.eval("main", R"(
    const r = JSON.parse(await window.webkit.messageHandlers.vlvc.postMessage({cmd: 'desktop_runtime_info', args: {}}));
    return Object.keys(r.ok);)"),
            json({"productName", "version", "platform", "audioEngineConnected"}));

  // A project of some 40 MB (a library of 50,000 items) is saved and read back whole, every character
  // as it was (quotes, backslashes, every control character, the line and paragraph separators, characters
  // of two, three and four bytes, the ends of the basic plane and of Unicode); a U+0000 in a path still
  // reaches the command, which refuses it.
  const std::filesystem::path big = profile.root / "Большой проект.vlvcstudio";
  std::string round_trip = R"(
    const call = async (cmd, args) => JSON.parse(await window.webkit.messageHandlers.vlvc.postMessage({cmd, args}));
    const item = '  {\n    "title": "Трек \\"эфир\\" 🎙 \\\\ \u2028\u2029",\n    "path": "/music/\u0000x"\n  },\n' + CONTROLS;
    const text = '\ufeff' + item.repeat(Math.ceil(40e6 / item.length));
    const written = await call('write_project_file', {path: PATH, contents: text});
    const read = await call('read_project_file', {path: PATH});
    const refused = await call('write_project_file', {path: PATH + '\u0000.x', contents: 'x'});
    return [written, read.ok === text, new TextEncoder().encode(text).length, refused];)";
  // Every control character, DEL, the last of the basic plane, one of its private use and the last of
  // Unicode, each as the page's script writes it.
  const std::string controls =
      "Array.from({length: 32}, (_, c) => String.fromCharCode(c)).join('') + '\\u007f\\uffff\\ue000\\u{10ffff}\\n'";
  round_trip.replace(round_trip.find("CONTROLS"), 8, controls);
  round_trip.replace(round_trip.find("PATH"), 4, json(big.string()).dump());
  round_trip.replace(round_trip.find("PATH"), 4, json(big.string()).dump());
  round_trip.replace(round_trip.find("PATH"), 4, json(big.string()).dump());
  const json round = studio.control.eval("main", round_trip);
  ASSERT_EQ(round.size(), 4u) << round.dump().substr(0, 500);
  EXPECT_EQ(round[0], json({{"ok", nullptr}}));
  EXPECT_EQ(round[1], true);
  EXPECT_GT(round[2].get<uint64_t>(), 40000000u);
  EXPECT_EQ(std::filesystem::file_size(big), round[2].get<uint64_t>());
  EXPECT_EQ(round[3], json({{"err", "Не удалось сохранить проект: Invalid argument (os error 22)"}}));

  // The byte channel the page's shell module takes for a saved file carries the text as UTF-8: a 40 MB
  // project is read back whole, the command's refusals are as before (a U+0000 in the path, a text
  // argument that is no text), and reads sent as script messages right behind saves, none of them
  // awaited, never return what an earlier save wrote (a save sent later may land first).
  std::string bytes_round = R"(
    const call = async (cmd, args, member) => {
      if (!member) return JSON.parse(await window.webkit.messageHandlers.vlvc.postMessage({cmd, args}));
      const rest = {...args};
      const text = rest[member];
      delete rest[member];
      const r = await fetch('/.vlvc-invoke/' + cmd + (typeof text === 'string' ? '?text=' + member : ''),
                            {method: 'POST', body: JSON.stringify(typeof text === 'string' ? rest : args) + '\n' +
                                                  (typeof text === 'string' ? text : '')});
      return JSON.parse(await r.text());
    };
    const item = '  {\n    "title": "Трек \\"эфир\\" 🎙 \\\\ \u2028\u2029",\n    "path": "/music/\u0000x"\n  },\n' + CONTROLS;
    const text = '\ufeff' + item.repeat(Math.ceil(40e6 / item.length));
    const written = await call('write_project_file', {path: PATH, contents: text}, 'contents');
    const read = await call('read_project_file', {path: PATH});
    const refused = await call('write_project_file', {path: PATH + '\u0000.x', contents: 'x'}, 'contents');
    const notText = await call('write_project_file', {path: PATH, contents: 5}, 'contents');
    const pending = [];
    for (let i = 0; i < 20; i++) {
      pending.push(call('write_project_file', {path: PATH, contents: 'сохранение ' + i}, 'contents'));
      pending.push(call('read_project_file', {path: PATH}));
    }
    const order = (await Promise.all(pending))
      .filter((_, i) => i % 2 === 1)
      .map((r) => (r.ok.startsWith('сохранение ') ? Number(r.ok.slice(11)) : -1));
    return [written, read.ok === text, read.ok.length, refused, notText, order];)";
  bytes_round.replace(bytes_round.find("CONTROLS"), 8, controls);
  for (size_t at; (at = bytes_round.find("PATH")) != std::string::npos;)
    bytes_round.replace(at, 4, json(big.string()).dump());
  const json bytes = studio.control.eval("main", bytes_round);
  ASSERT_EQ(bytes.size(), 6u) << bytes.dump().substr(0, 500);
  EXPECT_EQ(bytes[0], json({{"ok", nullptr}}));
  EXPECT_EQ(bytes[1], true);
  EXPECT_GT(bytes[2].get<uint64_t>(), 30000000u);
  EXPECT_EQ(bytes[3], json({{"err", "Не удалось сохранить проект: Invalid argument (os error 22)"}}));
  ASSERT_TRUE(bytes[4].contains("err")) << bytes[4].dump();
  EXPECT_EQ(bytes[4]["err"].get<std::string>().rfind("invalid args `contents` for command `write_project_file`", 0), 0u)
      << bytes[4].dump();
  ASSERT_EQ(bytes[5].size(), 20u) << bytes[5].dump();
  for (int i = 0; i < 20; ++i)
    EXPECT_GE(bytes[5][size_t(i)].get<int>(), i) << "the read sent after save " << i << ": " << bytes[5].dump();

  // Arguments nested too deeply are refused by the frame, for program commands and the shell's own
  // operations alike, and the studio goes on answering.
  const std::string deep = R"(
    let v = [];
    for (let i = 1; i < LEVELS; i++) v = [v];
    const ask = async (cmd, args) =>
      JSON.parse(await window.webkit.messageHandlers.vlvc.postMessage({cmd, args})).err;
    return [await ask('read_project_file', {path: v}),
            await ask('plugin:event|emit_to', {target: 'main', event: 'x', payload: v})];)";
  for (int levels : {256, 2000}) {
    std::string script = deep;
    script.replace(script.find("LEVELS"), 6, std::to_string(levels));
    EXPECT_EQ(studio.control.eval("main", script),
              json({"invalid args `path` for command `read_project_file`: recursion limit exceeded",
                    "invalid args `payload` for command `plugin:event|emit_to`: recursion limit exceeded"}))
        << levels;
  }
  EXPECT_TRUE(studio.page_ready());
  studio.child.stop();
}

TEST_F(StudioWindowTest, TheControlSocketSettingNeverReplacesAnotherFile) {
  Profile profile;
  const auto file = profile.root / "notes.txt";
  std::ofstream(file) << "keep me";
  Child child = spawn({program_path()}, profile.env(x_->display(), file), profile.root / "notes.log");
  ASSERT_GT(child.pid, 0);
  EXPECT_TRUE(wait_until(
      [&] {
        std::ifstream log(profile.root / "notes.log.err");
        std::string all((std::istreambuf_iterator<char>(log)), {});
        return all.find("exists and is not a socket") != std::string::npos;
      },
      30s));
  child.stop();
  std::ifstream in(file);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "keep me");
}

}  // namespace
}  // namespace vz::test
