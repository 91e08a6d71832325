// Commands of the music library's file access: folder listing and scan, dropped paths, M3U lists and the
// RadioBOSS playlist import. All are asynchronous; their work runs on the blocking pool.
#include "ipc/async_failures.h"
#include "ipc/command_table.h"
#include "ipc/commands/media_library.h"
#include "media_library/folder_listing.h"
#include "media_library/m3u_reader.h"
#include "media_library/radio_playlist.h"

namespace vz {
namespace {

// Every command here has the same path: read one argument, move it into a closure, and let
// run_background_result turn the media_library result into the reply. The bodies share no state
// and take no lock, so calls depend on one another only through the files they read. The template
// argument names the value a success carries: a PathList for the scan, the dropped paths and the
// M3U list, and a type of its own for the folder listing and the playlist import.
Reply scan_audio_directory_cmd(CallCtx& ctx) {
  auto path = ctx.arg(cmd::scan_audio_directory::path);
  return run_background_result<PathList>(async_failure::scan_audio_directory,
                                         [path = std::move(path)] { return media_library::scan_audio_folder(path); });
}

Reply list_audio_directory_cmd(CallCtx& ctx) {
  auto path = ctx.arg(cmd::list_audio_directory::path);
  // The call named as blocking stays inside the closure; made in the body itself, it would hold up
  // the task instead of a pool thread.
  return run_background_result<DirectoryListing>(async_failure::list_audio_directory, [path = std::move(path)] {
    return media_library::list_audio_folder_blocking(path);
  });
}

Reply expand_audio_paths_cmd(CallCtx& ctx) {
  auto paths = ctx.arg(cmd::expand_audio_paths::paths);
  // The whole list travels in one closure, so a drop of many paths gets a single reply, not one
  // for each path.
  return run_background_result<PathList>(async_failure::expand_audio_paths, [paths = std::move(paths)] {
    return media_library::expand_dropped_paths(paths);
  });
}

Reply read_m3u_file_cmd(CallCtx& ctx) {
  auto path = ctx.arg(cmd::read_m3u_file::path);
  return run_background_result<PathList>(async_failure::read_m3u_file,
                                         [path = std::move(path)] { return media_library::read_m3u(path); });
}

Reply import_radio_playlist_cmd(CallCtx& ctx) {
  auto path = ctx.arg(cmd::import_radio_playlist::path);
  return run_background_result<RadioPlaylistImport>(async_failure::import_radio_playlist, [path = std::move(path)] {
    return media_library::read_playlist_text(path);
  });
}

}  // namespace

void register_media_library_commands(CommandTable& t) {
  t.add<cmd::scan_audio_directory>(&scan_audio_directory_cmd);
  t.add<cmd::list_audio_directory>(&list_audio_directory_cmd);
  t.add<cmd::expand_audio_paths>(&expand_audio_paths_cmd);
  t.add<cmd::read_m3u_file>(&read_m3u_file_cmd);
  t.add<cmd::import_radio_playlist>(&import_radio_playlist_cmd);
}

}  // namespace vz
