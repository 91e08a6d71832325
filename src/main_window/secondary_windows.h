// The three secondary windows (mixer, database, playlist) as one family: whether one is open, its
// always-on-top flag, closing it, and bringing the main window forward on its behalf. The windows differ
// only in the values of their SecondaryWindowKind; the shell's own error texts pass through unchanged.
#pragma once
#include <optional>
#include <string_view>

#include "platform/core/result.h"
#include "platform/shell/window_host.h"

namespace vz {

inline constexpr const char* kWindowNotAllowedText = "Недоступное окно.";

struct SecondaryWindowKind {
  const char* label;
  const char* closed_text;       // the always-on-top command while the window is not open
  const char* main_closed_text;  // focus main while "main" is not open; null: the window has no such command
  bool focus_again_on_failure;   // when focusing "main" fails: show and focus the window again (else show only)
};

inline constexpr SecondaryWindowKind kMixerWindowKind{"mixer", "Окно микшера закрыто.", nullptr, false};
inline constexpr SecondaryWindowKind kDatabaseWindowKind{"database", "Окно базы закрыто.",
                                                         "Главное окно студии закрыто.", true};
inline constexpr SecondaryWindowKind kPlaylistWindowKind{"playlist", "Окно плейлистов закрыто.",
                                                         "Главное окно закрыто.", true};

// Every operation first checks the calling window: its own window and "main" (focus main: "main" only);
// any other caller answers kWindowNotAllowedText and nothing changes. A null host has no windows.
Result<bool> secondary_window_exists(WindowHost* host, std::string_view caller, const SecondaryWindowKind& kind);
// Sets the flag when `enabled` is given, then answers the flag read back.
Result<bool> secondary_window_topmost(WindowHost* host, std::string_view caller, const SecondaryWindowKind& kind,
                                      std::optional<bool> enabled);
// Destroys the window without a close request (its page's close handler does not run again); a window that
// is not open is no error.
Result<void> secondary_window_close(WindowHost* host, std::string_view caller, const SecondaryWindowKind& kind);
// Un-minimises and shows "main", hides the secondary window, focuses "main"; when the focus fails the
// secondary window comes back as its kind says and the focus failure is answered.
Result<void> focus_main_from_secondary(WindowHost* host, std::string_view caller, const SecondaryWindowKind& kind);

}  // namespace vz
