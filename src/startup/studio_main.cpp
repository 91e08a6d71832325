/*
 * Carries out the start steps with the real GTK shell. studio_main creates one ProgramStart and
 * passes it to run_entry, which calls the steps in order; each leaves its result in a member for
 * later ones. create_builder must come before any step that uses the shell, and produce_context
 * before build_and_run. The hooks keep pointers to this object or its shell, so both must outlive
 * the event loop.
 */
#include "startup/studio_main.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <variant>

#include "ipc/app_context.h"
#include "ipc/dispatcher.h"
#include "main_window/placement.h"
#include "media/media_index.h"
#include "platform/paths/paths.h"
#include "platform/shell/shell.h"
#include "startup/app_config.h"
#include "startup/main_window_events.h"
#include "startup/profile_lock.h"
#include "startup/studio_run.h"
#include "updater/update_helper.h"

namespace vz {

namespace {

class ProgramStart final : public StartSteps {
 public:
  explicit ProgramStart(const EmbeddedAssetTable& assets) : assets_(assets) {}

  void run_update_helper() override { updater::run_update_helper(); }

  std::optional<ProfileLockFailure> take_profile_lock() override {
    auto r = acquire_profile_lock();
    if (auto* failure = std::get_if<ProfileLockFailure>(&r)) return std::move(*failure);
    // Moving the lock into the member keeps it held after this step returns; the emptied local
    // then closes nothing.
    lock_.emplace(std::move(std::get<ProfileLock>(r)));
    // What a store of the media-analysis index killed part-way left is ours alone now.
    if (auto index = media::media_index_path(); index.ok()) media::remove_left_index_temporary(index.value());
    return std::nullopt;
  }

  void report_profile_lock_failure(ProfileLockFailure failure) override {
    vz::report_profile_lock_failure(std::move(failure));
  }

  void create_builder() override {
    shell_ = std::make_unique<GtkShell>();
    // A borrowed pointer: shell_ stays the owner.
    app_.windows = shell_.get();
  }

  void set_page_load_hook() override {
    GtkShell* shell = shell_.get();
    shell_->on_page_load([shell](const std::string& label, const PageLoadEvent& e) { on_page_load(*shell, label, e); });
  }

  void add_window_event_listener() override {
    // placement() is looked up at each event, not when the listener is added. The managed states
    // are registered in a later step, and until then it gives null.
    shell_->on_window_event(
        [this](const std::string& label, WindowEvent& e) { on_main_window_event(*shell_, placement(), label, e); });
  }

  void register_managed_states() override { vz::register_managed_states(app_.states); }

  void register_dialogs() override { shell_->enable_dialogs(); }

  void set_setup_step() override {
    shell_->setup(
        [this](GtkShell& shell) { restore_main_window_placement(shell, placement(), paths::app_config_dir()); });
  }

  void set_command_handler() override {
    // Turns the shell's call into a CommandCall and answers through the shell's own `respond`. The
    // callback and the name are copied beforehand because the call is moved into the dispatcher,
    // and the not-found reply still needs both. The handler returns true in that case too, since a
    // reply has been sent.
    shell_->invoke_handler([this](ShellInvoke call) {
      CommandCall c;
      c.name = std::move(call.command);
      c.args = std::move(call.args);
      c.window = std::move(call.window);
      c.app = &app_;
      auto respond = call.respond;
      c.respond = [respond](Reply r) { respond(r.ok, std::move(r.text)); };
      const std::string name = c.name;
      if (!dispatch_command(std::move(c))) respond(false, command_not_found_text(name));
      return true;
    });
  }

  // Two failures are kept apart: `started` says whether the thread could be created, `built`
  // whether the work threw. The work writes to `built` and context_ by reference, which holds
  // because run_on_config_thread waits for it to end.
  Result<void> produce_context() override {
    Result<void> built;
    auto started = run_on_config_thread([&] {
      // The exception has to be caught on this thread: it cannot reach the caller's catch, and
      // leaving the thread's function would terminate the process.
      try {
        context_.emplace(build_app_context(assets_));
      } catch (const std::exception& e) {
        built = fail(std::string("the generated configuration failed during its creation: ") + e.what());
      }
    });
    if (!started) return started;
    return built;
  }

  void build_and_run() override {
    ShellConfig config;
    // Needs a context produced earlier, as the optional is read without a check.
    const StudioContext& ctx = *context_;
    config.main_label = ctx.main_window.label;
    config.main_title = ctx.main_window.title;
    config.main_width = ctx.main_window.width;
    config.main_height = ctx.main_window.height;
    config.main_visible = ctx.main_window.visible;
    config.page = ctx.main_window.page;
    config.content_security_policy = ctx.content_security_policy;
    config.service_host = ctx.service_host;
    config.clock_offset_ms = ctx.clock_offset_ms;
    config.permissions = ctx.permissions;
    config.assets = ctx.assets;
    // Passes the address of the pixels inside context_, so the context must stay in place while
    // the shell uses them.
    config.icon_rgba = ctx.default_icon.data();
    config.product_name = ctx.product_name;
    config.version = ctx.version;
    config.identifier = ctx.identifier;
    shell_->run(std::move(config));
  }

  void fatal(const std::string& text) override {
    std::fprintf(stderr, "Velvicast Zodudu failed to start: %s\n", text.c_str());
    // _exit flushes no stdio buffers and runs no destructors, so the text has to be pushed out
    // first.
    std::fflush(stderr);
    _exit(kFatalStartExitCode);
  }

 private:
  // Null when the state is not registered, so callers need not ask for a state that is absent.
  ManagedState<PlacementState>* placement() {
    return app_.states.has<PlacementState>() ? &app_.states.get<PlacementState>() : nullptr;
  }

  const EmbeddedAssetTable& assets_;
  std::optional<ProfileLock> lock_;
  std::unique_ptr<GtkShell> shell_;
  AppContext app_;
  std::optional<StudioContext> context_;
};

}  // namespace

int studio_main(int argc, char** argv, const EmbeddedAssetTable& assets) {
  std::vector<std::string> args(argv, argv + argc);
  // Lives until the process ends: the event loop exits the process itself.
  static ProgramStart* start = new ProgramStart(assets);
  // An exception from any step on this thread ends in the same fatal exit as a failed context.
  try {
    return run_entry(args, *start);
  } catch (const std::exception& e) {
    start->fatal(e.what());
  }
  return 0;
}

}  // namespace vz
