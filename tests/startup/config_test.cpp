// The content security policy, the window grants and their check.
#include <gtest/gtest.h>

#include "platform/shell/acl.h"
#include "startup/app_config.h"

namespace vz {
namespace {

// Checks the policy text, the window grants and the application context as the startup code builds
// them. The policy is compared as a whole string, then with other service domains. For grants,
// window_permission_table supplies the table and check_invoke decides on a command, a window and
// the page's origin; one test runs a list of such decisions and another counts the table's
// entries, so a widened or lost grant shows in at least one way.
TEST(ContentSecurityPolicy, IsTheTwelveDirectivesInOrderByteForByte) {
  EXPECT_EQ(content_security_policy("velvicast.com"),
            "default-src 'self' ipc: http://ipc.localhost; "
            "img-src 'self' asset: http://asset.localhost data: blob: https://velvicast.com https://*.velvicast.com; "
            "media-src 'self' asset: http://asset.localhost blob:; "
            "connect-src 'self' ipc: http://ipc.localhost blob: https://velvicast.com https://*.velvicast.com "
            "wss://*.velvicast.com; "
            "style-src 'self' 'unsafe-inline'; "
            "font-src 'self' data:; "
            "script-src 'self'; "
            "worker-src 'self' blob:; "
            "object-src 'none'; "
            "frame-src 'none'; "
            "base-uri 'none'; "
            "form-action 'none'");
}

TEST(ContentSecurityPolicy, TheServiceDomainIsTheOnlyVariablePart) {
  const std::string p = content_security_policy("example.org");
  EXPECT_NE(p.find("https://*.example.org"), std::string::npos);
  // The usual domain must not remain anywhere once another one is given.
  EXPECT_EQ(p.find("velvicast"), std::string::npos);
  // Directives are joined by semicolons, with none after the last.
  EXPECT_NE(p.back(), ';');
}

TEST(ContentSecurityPolicy, AnAddressWithAPortIsAllowedAsItIsWithoutSubdomains) {
  const std::string p = content_security_policy("127.0.0.1:8443");
  // The semicolon straight after the address is part of the search, so it also proves that nothing
  // follows the address in connect-src.
  EXPECT_NE(p.find("connect-src 'self' ipc: http://ipc.localhost blob: https://127.0.0.1:8443; "), std::string::npos);
  EXPECT_NE(p.find("data: blob: https://127.0.0.1:8443; "), std::string::npos);
  // An address with a port gets no subdomain wildcard, and the wss source, which is written only
  // for subdomains, goes with it.
  EXPECT_EQ(p.find("*."), std::string::npos);
  EXPECT_EQ(p.find("wss:"), std::string::npos);
}

// One decision: the command name, the label of the calling window, whether its page is local, and
// the expected answer.
struct AclCase {
  const char* name;
  const char* window;
  bool local;
  bool allowed;
};
// ctest shows the command, the window and where the page comes from.
void PrintTo(const AclCase& c, std::ostream* os) {
  *os << c.name << " from " << c.window << (c.local ? " (local page)" : " (remote page)");
}

class WindowGrants : public ::testing::TestWithParam<AclCase> {};

TEST_P(WindowGrants, DecideAsTheGrantSetsSay) {
  // Built once and shared by the parameterized cases, which only read it.
  static const PermissionTable table = window_permission_table();
  const AclCase& c = GetParam();
  // The label is passed twice because check_invoke takes two labels; here they are equal in every
  // case.
  AclDecision d = check_invoke(table, c.name, c.window, c.window, c.local);
  EXPECT_EQ(d.allowed, c.allowed) << c.name << " from " << c.window;
  // The refusal names the command but not the window or the reason, so a remote page and an
  // ungranted window read the same text.
  if (!c.allowed) {
    EXPECT_EQ(d.refusal, "Command " + std::string(c.name) + " not allowed by ACL");
  }
}

// Several commands appear with both answers, to pin the grant to the window: show is allowed for
// mixer and refused for main, emit is allowed for main and refused for mixer, which has emit_to
// instead. title from main passes on a local page and fails on a remote one.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowGrants,
    ::testing::Values(
        // main: queries, monitors, dialogs, destroy; no window changes
        AclCase{"plugin:window|title", "main", true, true},
        AclCase{"plugin:window|available_monitors", "main", true, true},
        AclCase{"plugin:window|scale_factor", "main", true, true}, AclCase{"plugin:window|destroy", "main", true, true},
        AclCase{"plugin:dialog|open", "main", true, true}, AclCase{"plugin:dialog|save", "main", true, true},
        AclCase{"plugin:dialog|message", "main", true, true}, AclCase{"plugin:event|emit", "main", true, true},
        AclCase{"plugin:app|version", "main", true, true}, AclCase{"plugin:path|resolve_directory", "main", true, true},
        AclCase{"plugin:window|set_focus", "main", true, false}, AclCase{"plugin:window|show", "main", true, false},
        AclCase{"plugin:window|hide", "main", true, false}, AclCase{"plugin:window|set_size", "main", true, false},
        AclCase{"plugin:window|set_always_on_top", "main", true, false},
        AclCase{"plugin:webview|create_webview_window", "main", true, false},
        // secondary windows: events to a named window, measuring and showing themselves only
        AclCase{"plugin:event|emit_to", "mixer", true, true}, AclCase{"plugin:event|listen", "database", true, true},
        AclCase{"plugin:event|unlisten", "playlist", true, true},
        AclCase{"plugin:window|inner_size", "mixer", true, true},
        AclCase{"plugin:window|outer_position", "playlist", true, true},
        AclCase{"plugin:window|scale_factor", "database", true, true},
        AclCase{"plugin:window|show", "mixer", true, true}, AclCase{"plugin:event|emit", "mixer", true, false},
        AclCase{"plugin:window|title", "mixer", true, false},
        AclCase{"plugin:window|outer_size", "database", true, false},
        AclCase{"plugin:window|available_monitors", "playlist", true, false},
        AclCase{"plugin:dialog|open", "playlist", true, false}, AclCase{"plugin:dialog|message", "mixer", true, false},
        AclCase{"plugin:window|destroy", "mixer", true, false},
        // an unknown window and a page of another origin get nothing
        AclCase{"plugin:window|title", "other", true, false}, AclCase{"plugin:window|title", "main", false, false},
        AclCase{"plugin:event|emit_to", "mixer", false, false}));

TEST(WindowGrants, ProgramCommandsPassFromAnyWindowWithoutACheck) {
  const PermissionTable table = window_permission_table();
  // Even a label that no grant mentions passes, so a program command that must be limited to one
  // window has to check the label itself.
  for (const char* w : {"main", "mixer", "nobody"}) {
    AclDecision d = check_invoke(table, "studio_window_topmost", w, w, true);
    EXPECT_EQ(d.kind, InvokeKind::ProgramCommand);
    EXPECT_TRUE(d.allowed);
  }
}

TEST(WindowGrants, SharedOperationsHaveOneEntryPerWindowOthersOneForMain) {
  const PermissionTable table = window_permission_table();
  EXPECT_TRUE(table.denied.empty());
  size_t shared = 0;
  // Each entry names one window, so the number of entries under a command is the number of grants
  // it has: four for a shared operation, three for show, one for the rest.
  for (const auto& [name, entries] : table.allowed) {
    for (const auto& e : entries) {
      EXPECT_TRUE(e.local_only);
      ASSERT_EQ(e.windows.size(), 1u);
    }
    if (entries.size() == 4)
      ++shared;
    else if (name == "plugin:window|show")
      EXPECT_EQ(entries.size(), 3u) << "each secondary window shows itself; the main window shows nothing";
    else
      EXPECT_EQ(entries.size(), 1u) << name;
  }
  EXPECT_EQ(shared, 6u);
  // Counts distinct command names, 97 in all, so a command granted to four windows counts once.
  // Adding or removing a granted command means changing this sum.
  EXPECT_EQ(table.allowed.size(), 8u + 3 + 4 + 5 + 22 + 8 + 1 + 12 + 4 + 29 + 1);
}

TEST(ApplicationContext, HoldsTheMainWindowRecordAndIdentity) {
  // The window record, identity and icon do not depend on assets, so an empty table is enough.
  const EmbeddedAssetTable empty{};
  StudioContext ctx = build_app_context(empty);
  EXPECT_EQ(ctx.main_window.label, "main");
  EXPECT_EQ(ctx.main_window.title, "Velvicast Zodudu 1.0 Beta");
  EXPECT_EQ(ctx.main_window.width, 960);
  EXPECT_EQ(ctx.main_window.height, 600);
  EXPECT_FALSE(ctx.main_window.visible);
  EXPECT_EQ(ctx.identifier, "com.velvicast.zodudu");
  EXPECT_EQ(ctx.package.version.major, 1u);
  // 32 by 32 pixels with four bytes each: 32 * 32 * 4 = 4096.
  EXPECT_EQ(ctx.default_icon.size(), 4096u);
  // The loudspeaker: transparent corners, a black cap in the middle, a red cone around it.
  auto px = [&](int x, int y) { return &ctx.default_icon[(y * 32 + x) * 4]; };
  // Pixels lie row by row, with red at offset 0 and alpha at offset 3. For x 16 and y 8 the offset
  // is (8 * 32 + 16) * 4 = 1088.
  EXPECT_EQ(px(0, 0)[3], 0);
  EXPECT_EQ(px(16, 16)[0], 0x10);
  EXPECT_GT(px(16, 8)[0], 0x80);
}

}  // namespace
}  // namespace vz
