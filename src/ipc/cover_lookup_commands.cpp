// Commands of the cover dialogs: the Wikimedia Commons search and its thumbnails (asynchronous, on the
// blocking pool) and the two pages opened in the browser (synchronous, no state).
#include "cover_lookup/commons_search.h"
#include "cover_lookup/cover_links.h"
#include "ipc/async_failures.h"
#include "ipc/command_table.h"
#include "ipc/commands/cover_lookup.h"

namespace vz {
namespace {

// The bodies read their arguments through their command's keys, so a refused argument ends the
// call before cover_lookup is reached. The two lookups then give a closure that owns its arguments
// to run_background_result and return its reply. The two openers call cover_lookup in place and
// answer null, or the error's text when the page did not open.
Reply commons_cover_search_cmd(CallCtx& ctx) {
  auto query = ctx.arg(cmd::commons_cover_search::query);
  return run_background_result<std::vector<CommonsCover>>(
      async_failure::commons_cover_search,
      [query = std::move(query)] { return cover_lookup::commons_cover_lookup().search(query); });
}

Reply commons_cover_thumbnail_cmd(CallCtx& ctx) {
  auto page_id = ctx.arg(cmd::commons_cover_thumbnail::pageId);
  // The id is captured by value, so the work refers to nothing in this frame or in ctx.
  return run_background_result<std::string>(async_failure::commons_cover_thumbnail, [page_id] {
    return cover_lookup::commons_cover_lookup().thumbnail(page_id);
  });
}

Reply open_cover_search_cmd(CallCtx& ctx) {
  auto artist = ctx.arg(cmd::open_cover_search::artist);
  auto title = ctx.arg(cmd::open_cover_search::title);
  auto album = ctx.arg(cmd::open_cover_search::album);
  if (auto opened = cover_lookup::open_cover_search_page(artist, title, album); !opened)
    return reply_error(opened.error_text());
  return reply_null();
}

Reply open_commons_cover_source_cmd(CallCtx& ctx) {
  auto page_id = ctx.arg(cmd::open_commons_cover_source::pageId);
  if (auto opened = cover_lookup::open_commons_page(page_id); !opened) return reply_error(opened.error_text());
  return reply_null();
}

}  // namespace

// A tag carries both name and kind; adding the same tag again would replace its earlier entry.
void register_cover_lookup_commands(CommandTable& t) {
  t.add<cmd::commons_cover_search>(&commons_cover_search_cmd);
  t.add<cmd::commons_cover_thumbnail>(&commons_cover_thumbnail_cmd);
  t.add<cmd::open_cover_search>(&open_cover_search_cmd);
  t.add<cmd::open_commons_cover_source>(&open_commons_cover_source_cmd);
}

}  // namespace vz
