/*
 * Runs one HTTP request on a fresh libcurl easy handle and blocks until it ends. perform() turns
 * the Request into curl options and hands one Transfer on its stack to the callbacks. on_header
 * rebuilds the response head for each answer in a redirect chain, on_body feeds the sink or
 * collects bytes up to the cap, and on_progress ends a stalled transfer. A callback can stop curl
 * only by returning an error value, so it first sets a flag in the Transfer, and perform() looks
 * at those flags before it judges curl's own result code.
 */
#include "platform/http/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <memory>
#include <mutex>

#include "platform/env/settings.h"

namespace vz::http {
namespace {

void global_init_once() {
  // The first caller runs the global setup and concurrent first callers wait for it, so no handle
  // is made before the setup has run.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// curl keeps a bare pointer to this, so it must outlive curl_easy_perform. The callbacks run
// inside that call on the same thread, so the fields need no lock.
struct Transfer {
  const Request* request = nullptr;
  Response response;
  long last_status = 0;       // status of the answer whose headers are being read
  bool headers_done = false;  // the final answer's headers have all arrived
  bool over_cap = false;
  bool sink_stopped = false;
  // Stall watch: the time of the last sign of the answer, once the connection is made.
  bool connected = false;
  std::chrono::steady_clock::time_point last_activity{};
  bool stalled = false;
};

void mark_activity(Transfer* t) { t->last_activity = std::chrono::steady_clock::now(); }

// curl calls this once the connection is ready and before the request is sent. Starting the clock
// here keeps name resolution and the TLS handshake out of the stall limit; connect_timeout covers
// those.
int on_connected(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  t->connected = true;
  mark_activity(t);
  return CURL_PREREQFUNC_OK;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->connected) return 0;
  // Only header lines and body blocks renew last_activity, so time spent sending the request
  // counts towards the limit as well.
  if (std::chrono::steady_clock::now() - t->last_activity > t->request->stall_timeout) {
    t->stalled = true;
    return 1;  // ends the transfer
  }
  return 0;
}

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  mark_activity(t);
  std::string_view line(data, n);
  if (line.substr(0, 5) == "HTTP/") {
    // A new answer begins (an interim 1xx, a redirect that is followed, or the final one).
    t->response.headers.clear();
    t->response.content_length.reset();
    t->headers_done = false;
    t->last_status = 0;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      auto rest = line.substr(sp + 1);
      // At most three characters are parsed: "HTTP/1.1 404 Not Found" gives 404. Without digits
      // the code stays 0, and the blank line that follows does not count as the end of a final
      // head.
      long code = 0;
      std::from_chars(rest.data(), rest.data() + std::min<size_t>(rest.size(), 3), code);
      t->last_status = code;
    }
    return n;
  }
  std::string text = trim(line);
  // The blank line closes a header block. After an interim 100 it leaves headers_done false, so
  // only an answer of 200 or above counts; if that is a followed redirect, the next status line
  // resets the flag.
  if (text.empty()) {
    if (t->last_status >= 200) {
      t->headers_done = true;
      t->response.status = t->last_status;
    }
    return n;
  }
  auto colon = text.find(':');
  if (colon == std::string::npos) return n;
  std::string name = trim(std::string_view(text).substr(0, colon));
  std::string value = trim(std::string_view(text).substr(colon + 1));
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "content-length") {
    uint64_t len = 0;
    auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), len);
    // The whole value must be a number: "12abc" sets no content_length, though the header itself
    // is still stored below.
    if (ec == std::errc() && p == value.data() + value.size()) t->response.content_length = len;
  }
  t->response.headers.emplace_back(std::move(name), std::move(value));
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  mark_activity(t);
  // Returning anything but n makes curl fail with a write error, so sink_stopped is what tells a
  // deliberate stop from a real failure. The sink can already read status and headers, because
  // on_header filled them in.
  if (t->request->body_sink) {
    if (!t->request->body_sink(t->response, std::string_view(data, n))) {
      t->sink_stopped = true;
      return 0;
    }
    return n;
  }
  const size_t cap = t->request->body_cap;
  if (t->response.content_length && *t->response.content_length > cap) {
    t->over_cap = true;
    return 0;  // refuse the body without keeping any of it
  }
  // One byte beyond the cap is kept as proof of an overrun. With a cap of 10 and 8 bytes held,
  // room is 3: a block of 5 adds 3, the size becomes 11 and the transfer stops. A body of exactly
  // 10 bytes passes.
  const size_t room = cap + 1 - std::min(cap + 1, t->response.body.size());
  t->response.body.append(data, std::min(n, room));
  if (t->response.body.size() > cap) {
    t->over_cap = true;
    return 0;
  }
  return n;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* s) const { curl_slist_free_all(s); }
};

}  // namespace

std::string ca_file() { return setting_text("VZ_CA_FILE", ""); }

Result perform(const Request& request) {
  global_init_once();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return {std::nullopt, Failure{FailureKind::ClientNotBuilt, "curl_easy_init failed"}};
  CURL* h = curl.get();

  Transfer t;
  t.request = &request;

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    std::string line = name + ": " + value;
    // On failure curl returns null and leaves the old list alone, so the unique_ptr still frees
    // it. On success the result is the head of the same list, hence release() before reset(): a
    // plain reset would free the list just extended.
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) return {std::nullopt, Failure{FailureKind::ClientNotBuilt, "header list allocation failed"}};
    headers.release();
    headers.reset(next);
  }

  const char* protocols = request.https_only ? "https" : "http,https";
  bool ok = true;
  // Remembers whether any option was refused, so that one check before the transfer covers them
  // all, TLS verification and protocol limits included.
  auto set = [&](CURLcode rc) { ok = ok && rc == CURLE_OK; };
  set(curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()));
  set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols));
  set(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols));
  set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count())));
  set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count())));
  if (request.user_agent) set(curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent->c_str()));
  if (request.stall_timeout.count() > 0) {
    // From the moment the connection is made, nothing arriving for longer than the limit ends the request.
    set(curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &on_connected));
    set(curl_easy_setopt(h, CURLOPT_PREREQDATA, &t));
    set(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress));
    set(curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t));
    set(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
  }
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
  const std::string ca = ca_file();
  if (!ca.empty()) set(curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str()));
  if (request.max_redirects > 0) {
    set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects)));
  } else {
    set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
  }
  if (headers) set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));
  set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header));
  set(curl_easy_setopt(h, CURLOPT_HEADERDATA, &t));
  set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body));
  set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &t));
  // Bodies are handed over exactly as the server sent them.
  set(curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L));

  if (request.method == "GET") {
    set(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
  } else if (request.method == "HEAD") {
    set(curl_easy_setopt(h, CURLOPT_NOBODY, 1L));
  } else if (request.method == "POST") {
    set(curl_easy_setopt(h, CURLOPT_POST, 1L));
  } else {
    set(curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
  }
  // curl does not copy POSTFIELDS, so the request's body must stay unchanged until the transfer
  // ends. The explicit size lets it contain zero bytes. A POST without a body gets an empty one,
  // since curl would otherwise ask its read callback for data.
  if (request.body) {
    set(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size())));
    set(curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data()));
  } else if (request.method == "POST") {
    set(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0)));
    set(curl_easy_setopt(h, CURLOPT_POSTFIELDS, ""));
  }
  if (!ok) return {std::nullopt, Failure{FailureKind::ClientNotBuilt, "curl option refused"}};

  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  t.response.status = status;

  // This and the cap come before rc, which after either stop holds just a write error.
  if (t.sink_stopped) {
    t.response.body_state = BodyState::Stopped;
    return {std::move(t.response), std::nullopt};
  }
  if (t.over_cap) {
    t.response.body_state = BodyState::OverCap;
    if (t.response.content_length && *t.response.content_length > request.body_cap) t.response.body.clear();
    return {std::move(t.response), std::nullopt};
  }
  if (rc == CURLE_OK) {
    // Catches an answer that declares too long a body but delivers no block, so on_body never ran.
    // HEAD is exempt because its Content-Length describes a body that is not sent.
    if (!request.body_sink && t.response.content_length && *t.response.content_length > request.body_cap &&
        request.method != "HEAD") {
      t.response.body_state = BodyState::OverCap;
      t.response.body.clear();
    }
    return {std::move(t.response), std::nullopt};
  }
  // A redirect that may not be followed (scheme refused, too many) leaves no answer to hand back.
  const bool redirect_refused = rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_TOO_MANY_REDIRECTS;
  // A stall ends the transfer through on_progress, which curl reports as an aborted callback and
  // not as a timeout.
  const bool timed_out = rc == CURLE_OPERATION_TIMEDOUT || t.stalled;
  // Once the head is complete, a broken body is still an answer: the caller gets the status and
  // the bytes read so far, marked ReadFailed.
  if (t.headers_done && status > 0 && !redirect_refused) {
    t.response.body_state = BodyState::ReadFailed;
    t.response.timed_out = timed_out;
    return {std::move(t.response), std::nullopt};
  }
  return {std::nullopt, Failure{FailureKind::Transport, curl_easy_strerror(rc), timed_out}};
}

}  // namespace vz::http
