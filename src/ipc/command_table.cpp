#include "ipc/command_table.h"

namespace vz {

// Each area registers its commands from src/ipc/<area>_commands.cpp: declare its function here and
// call it below, one line each. Every command is listed in src/ipc/commands/<area>.toml (the suite
// checks that this table and the list hold the same names and kinds).
void register_project_file_commands(CommandTable& t);
void register_probe_commands(CommandTable& t);
void register_broadcast_commands(CommandTable& t);
void register_playout_commands(CommandTable& t);
void register_output_commands(CommandTable& t);
void register_recording_commands(CommandTable& t);
void register_window_commands(CommandTable& t);
void register_preview_commands(CommandTable& t);
void register_media_library_commands(CommandTable& t);
void register_microphone_commands(CommandTable& t);
void register_media_commands(CommandTable& t);
void register_cover_lookup_commands(CommandTable& t);
void register_update_commands(CommandTable& t);
void register_mixer_commands(CommandTable& t);
void register_secondary_window_commands(CommandTable& t);
void register_capture_commands(CommandTable& t);

const CommandTable& command_table() {
  static const CommandTable table = [] {
    CommandTable t;
    register_project_file_commands(t);
    register_probe_commands(t);
    register_broadcast_commands(t);
    register_playout_commands(t);
    register_output_commands(t);
    register_recording_commands(t);
    register_window_commands(t);
    register_preview_commands(t);
    register_media_library_commands(t);
    register_microphone_commands(t);
    register_media_commands(t);
    register_cover_lookup_commands(t);
    register_update_commands(t);
    register_mixer_commands(t);
    register_secondary_window_commands(t);
    register_capture_commands(t);
    return t;
  }();
  return table;
}

}  // namespace vz
