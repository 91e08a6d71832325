// The capturable-application list on a real X display (Xvfb with openbox): titled windows of child
// programs are listed with their pid, creation time, image name and title, in the list's order; the
// studio's own window (this test's) is not.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "app_capture/capture_targets.h"
#include "desktop_session.h"
#include "platform/desktop_windows/desktop_windows.h"
#include "ipc/app_context.h"
#include "ipc/dispatcher.h"

namespace vz {
namespace {

using namespace std::chrono_literals;

// A window of this very process, titled like the studio.
class OwnWindow {
 public:
  // Sets the title and the process id before mapping, so the window already carries both when it
  // appears on the display.
  explicit OwnWindow(const std::string& display) {
    c_ = xcb_connect(display.c_str(), nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    w_ = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w_, screen->root, 0, 0, 200, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    const char* title = "Velvicast Zodudu";
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(std::strlen(title)), title);
    const uint32_t pid = static_cast<uint32_t>(::getpid());
    // Format 32 with a count of 1 stores the process id as a single 32-bit value; the title above
    // uses format 8, where the length counts bytes.
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w_, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_map_window(c_, w_);
    // xcb only queues requests; without the flush the map request could stay in the client's
    // buffer and the window would never show.
    xcb_flush(c_);
  }
  ~OwnWindow() { xcb_disconnect(c_); }

 private:
  xcb_atom_t atom(const char* name) {
    // The 0 for only_if_exists makes the server create the atom when no one has used the name yet.
    // The reply is allocated by xcb and belongs to the caller, hence the free, which also accepts
    // the null of a failed request.
    auto* r =
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : 0;
    std::free(r);
    return a;
  }
  xcb_connection_t* c_;
  xcb_window_t w_;
};

TEST(CaptureTargetsDesktop, TitledWindowsOfOtherProgramsAreListedInOrderAndTheStudioIsNot) {
  // Declared first and therefore destroyed last, so the display outlives the window and the child
  // programs that use it.
  test::XServer x;
  ASSERT_TRUE(x.ok());
  ::setenv("DISPLAY", x.display().c_str(), 1);
  OwnWindow own(x.display());
  const std::map<std::string, std::string> env = {{"DISPLAY", x.display()}, {"GDK_BACKEND", "x11"}};
  test::Child lower = test::spawn({VZ_TITLED_WINDOW, "a окно звонка"}, env);
  test::Child upper = test::spawn({VZ_TITLED_WINDOW, "B окно звонка"}, env);
  ASSERT_GT(lower.pid, 0);
  ASSERT_GT(upper.pid, 0);

  AppContext app;
  register_managed_states(app.states);
  Json list;
  std::string raw;
  // The children need time to open their windows, so the list is requested again every 100 ms
  // until both appear or 20 seconds pass.
  const auto until = std::chrono::steady_clock::now() + 20s;
  size_t found = 0;
  while (std::chrono::steady_clock::now() < until) {
    // The promise is shared with the callback, so a reply that comes after a failed wait still
    // finds it alive.
    auto answer = std::make_shared<std::promise<Reply>>();
    auto fut = answer->get_future();
    ASSERT_TRUE(dispatch_command({"caller_capture_targets", Json::object(), "main", &app,
                                  [answer](Reply r) { answer->set_value(std::move(r)); }}));
    ASSERT_EQ(fut.wait_for(30s), std::future_status::ready) << "the listing did not answer";
    Reply r = fut.get();
    ASSERT_TRUE(r.ok) << r.text;
    raw = r.text;
    list = Json::parse(raw);
    // Counted afresh for each listing; a sum over rounds could reach 2 with the same window seen
    // twice.
    found = 0;
    for (auto& t : list)
      if (t["pid"] == lower.pid || t["pid"] == upper.pid) ++found;
    if (found == 2) break;
    std::this_thread::sleep_for(100ms);
  }
  std::printf("[figures] caller_capture_targets: %s\n", raw.c_str());
  // The loop also ends at its deadline, so the count has to be checked again here.
  ASSERT_EQ(found, 2u) << list.dump();
  std::vector<std::string> titles;
  for (auto& t : list) {
    EXPECT_NE(t["pid"], ::getpid()) << "the studio's own window is not listed";
    ASSERT_TRUE(t["creationTime"].is_string());
    // Other programs on the display may be listed too; they are held only to the two checks above.
    if (t["pid"] != lower.pid && t["pid"] != upper.pid) continue;
    titles.push_back(t["windowTitle"]);
    EXPECT_EQ(t["executableName"], "titled_window");
    auto p = inspect_process(t["pid"].get<uint32_t>());
    ASSERT_FALSE(failed(p));
    // The list carries the creation time as a decimal string, so the number from a direct
    // inspection of the process is converted before comparing.
    EXPECT_EQ(t["creationTime"], std::to_string(std::get<InspectedProcess>(p).creationTime));
  }
  // The studio's window is on the display all the same.
  bool own_shown = false;
  // Proves that the window was there to be found, so its absence from the list comes from the
  // exclusion and not from a window that never opened.
  for (auto& w : desktop_windows::list_top_level_windows().windows)
    if (w.pid == static_cast<uint32_t>(::getpid()) && w.title == "Velvicast Zodudu") own_shown = w.visible;
  EXPECT_TRUE(own_shown);
  // The same image name: the title decides, as bytes ("B" before "a").
  EXPECT_EQ(titles, (std::vector<std::string>{"B окно звонка", "a окно звонка"}));
  // Keys in their declaration order.
  EXPECT_EQ(raw.rfind("[{\"pid\":", 0), 0u) << raw;
  // Positions in the raw reply are compared, because looking values up by key in the parsed list
  // would say nothing about their order.
  EXPECT_LT(raw.find("\"creationTime\""), raw.find("\"executableName\""));
  EXPECT_LT(raw.find("\"executableName\""), raw.find("\"windowTitle\""));
  lower.stop();
  upper.stop();
}

}  // namespace
}  // namespace vz
