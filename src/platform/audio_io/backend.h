// Internal: the two backends behind audio_io.h.
#pragma once
#include "platform/audio_io/audio_io.h"

namespace vz::audio_io::detail {

// default_device depends on the is_default flags in this list and takes the first one set.
std::vector<DeviceInfo> pulse_list(Direction d);
std::unique_ptr<OutputStream> pulse_open_output(const std::optional<std::string>& name,
                                                const std::optional<StreamConfig>& config, RenderCallback render,
                                                ErrorCallback on_error);
// The callbacks are taken by value, so the caller can move them in and need not keep them.
std::unique_ptr<InputStream> pulse_open_input(const std::optional<std::string>& name,
                                              const std::optional<StreamConfig>& config, InputCallback on_data,
                                              ErrorCallback on_error);

// The null functions mirror the signatures above, so a change to one set needs the same change in
// the other and in the dispatch. The backend should not be switched between listing and opening,
// since a name from one list need not exist in the other.
std::vector<DeviceInfo> null_list(Direction d);
std::unique_ptr<OutputStream> null_open_output(const std::optional<std::string>& name,
                                               const std::optional<StreamConfig>& config, RenderCallback render,
                                               ErrorCallback on_error);
std::unique_ptr<InputStream> null_open_input(const std::optional<std::string>& name,
                                             const std::optional<StreamConfig>& config, InputCallback on_data,
                                             ErrorCallback on_error);

}  // namespace vz::audio_io::detail
