/*
 * Connects to the X server, picks the default screen, collects window ids from its root and asks
 * for each window's process, title and visibility. The ids come from the window manager's list or,
 * without one, from the root's children, and that choice also affects how visibility is judged.
 * Requests are answered one at a time, and a failed one yields a null reply that the helpers turn
 * into a default value. A connection lost on the way therefore shows up only in the check at the
 * end.
 */
#include "platform/desktop_windows/desktop_windows.h"

#include <xcb/xcb.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vz::desktop_windows {

namespace {

// xcb allocates replies with malloc and leaves them to the caller, hence free as the deleter; a
// null reply is not passed to it.
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  // The 1 asks only for an atom that already exists. A name nobody has interned gives
  // XCB_ATOM_NONE, and no window can carry a property under it.
  Reply<xcb_intern_atom_reply_t> r(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(name)), name), nullptr),
      &std::free);
  return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The limit counts 32-bit words, so 4096 allows 16384 bytes; a longer value arrives cut off. The
// result is null when the request fails, for example because the window has closed.
Reply<xcb_get_property_reply_t> property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t name, xcb_atom_t type,
                                         uint32_t max_words) {
  return {xcb_get_property_reply(c, xcb_get_property(c, 0, w, name, type, 0, max_words), nullptr), &std::free};
}

std::string text_of(const xcb_get_property_reply_t* r) {
  // A missing property comes back as a reply of format 0, so this test covers it as well as values
  // that are not made of bytes.
  if (!r || r->format != 8) return {};
  const int n = xcb_get_property_value_length(r);
  if (n <= 0) return {};
  return std::string(static_cast<const char*>(xcb_get_property_value(r)), static_cast<size_t>(n));
}

// Latin-1 (the STRING type of WM_NAME) to UTF-8.
std::string latin1_to_utf8(const std::string& s) {
  std::string out;
  for (unsigned char ch : s) {
    if (ch < 0x80) {
      out += static_cast<char>(ch);
    } else {
      // Two bytes are enough for 0x80 to 0xFF: é, 0xE9, becomes 0xC3 0xA9.
      out += static_cast<char>(0xC0 | (ch >> 6));
      out += static_cast<char>(0x80 | (ch & 0x3F));
    }
  }
  return out;
}

struct Atoms {
  xcb_atom_t client_list, wm_pid, net_wm_name, utf8, wm_state;
};

// A window may close between the listing and these requests; it then stays in the result with pid
// 0, an empty title and visible false.
TopLevelWindow describe(xcb_connection_t* c, const Atoms& a, xcb_window_t w, bool managed) {
  TopLevelWindow out;
  if (auto pid = property(c, w, a.wm_pid, XCB_ATOM_CARDINAL, 1);
      pid && pid->format == 32 && xcb_get_property_value_length(pid.get()) >= 4)
    out.pid = *static_cast<const uint32_t*>(xcb_get_property_value(pid.get()));
  out.title = text_of(property(c, w, a.net_wm_name, a.utf8, 4096).get());
  if (out.title.empty()) {
    auto name = property(c, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 4096);
    // STRING is Latin-1; COMPOUND_TEXT and others are taken as UTF-8, which they mostly are.
    if (name && name->type == XCB_ATOM_STRING)
      out.title = latin1_to_utf8(text_of(name.get()));
    else
      out.title = text_of(name.get());
  }
  // WM_STATE: 0 withdrawn, 1 normal, 3 iconic (minimised, still a shown window).
  auto state = property(c, w, a.wm_state, a.wm_state, 2);
  // The length is in bytes, so 4 guarantees the first word, which holds the state.
  if (state && state->format == 32 && xcb_get_property_value_length(state.get()) >= 4) {
    const uint32_t s = *static_cast<const uint32_t*>(xcb_get_property_value(state.get()));
    out.visible = s == 1 || s == 3;
  } else {
    Reply<xcb_get_window_attributes_reply_t> attrs(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr), &std::free);
    // Without WM_STATE the map state decides, except that a window from the manager's list counts
    // as visible even while unmapped.
    out.visible = attrs && (attrs->map_state != XCB_MAP_STATE_UNMAPPED || managed);
  }
  return out;
}

}  // namespace

Listing list_top_level_windows() {
  Listing listing;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return listing;
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(display, &screen_number);
  // A failed xcb_connect still returns a connection object carrying the error, and that object has
  // to be released too.
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    return listing;
  }
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> guard(c, &xcb_disconnect);
  // From here on failures are reported through `error`; before this point the caller just sees
  // that no display was reached.
  listing.display = true;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  // The number comes from the display name: ":0.1" steps once, to the second screen.
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    listing.error = ENODEV;
    return listing;
  }
  const xcb_window_t root = it.data->root;
  const Atoms a{atom(c, "_NET_CLIENT_LIST"), atom(c, "_NET_WM_PID"), atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"),
                atom(c, "WM_STATE")};
  std::vector<xcb_window_t> windows;
  bool managed = false;
  // Without the property the reply has format 0 and the tree is used. A list that is present but
  // empty is accepted as it is, giving no windows.
  if (auto list = property(c, root, a.client_list, XCB_ATOM_WINDOW, 1 << 16); list && list->format == 32) {
    const auto* w = static_cast<const xcb_window_t*>(xcb_get_property_value(list.get()));
    windows.assign(w, w + xcb_get_property_value_length(list.get()) / 4);
    managed = true;
  } else {
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr), &std::free);
    if (!tree) {
      listing.error = EIO;
      return listing;
    }
    const xcb_window_t* w = xcb_query_tree_children(tree.get());
    // Children come bottom to top; the topmost first, as a window list reads.
    for (int i = xcb_query_tree_children_length(tree.get()); i > 0; --i) windows.push_back(w[i - 1]);
  }
  for (xcb_window_t w : windows) listing.windows.push_back(describe(c, a, w, managed));
  // After a lost connection the remaining descriptions hold only defaults, so the whole list is
  // dropped rather than returned half true.
  if (xcb_connection_has_error(c)) {
    listing.windows.clear();
    listing.error = EPIPE;
  }
  return listing;
}

}  // namespace vz::desktop_windows
