/*
 * Runs HTTP requests through libcurl, one easy handle per send, and reports failures as HttpError
 * values. HttpClient::build gives the client a snapshot of the shared extra certificates;
 * set_extra_trust replaces the shared set, so a change reaches clients built afterwards. send
 * checks the URL, method and headers before it makes a handle, then sets options from the profile
 * and performs the transfer. Meanwhile libcurl calls on_header, on_body and on_progress, which
 * share one Transfer on send's stack. The curl code and the flags in that Transfer together decide
 * the result.
 */
#include "network/http_client.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>

#include "base/encoding.h"
#include "base/text.h"
#include "base/url.h"
#include "network/network.h"

namespace folivox::network {

struct X509Deleter {
  void operator()(X509* certificate) const noexcept { X509_free(certificate); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

// Shared as pointer-to-const once published, so several clients can use one set without a lock.
struct HttpClient::Trust {
  std::vector<X509Ptr> certificates;
};

namespace {

namespace fs = std::filesystem;

struct EasyDeleter {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

struct BioDeleter {
  void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};

// Frees the stack together with its entries, including the reference each entry holds on its
// certificate.
struct InfoStackDeleter {
  void operator()(STACK_OF(X509_INFO) * stack) const noexcept { sk_X509_INFO_pop_free(stack, X509_INFO_free); }
};

HttpError error(HttpErrorKind kind, std::string text) { return HttpError{kind, std::move(text)}; }

bool curl_ready() {
  // Once per process, before any handle exists: libcurl's global set-up is
  // not safe to race.
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  // The result of the one set-up is kept, so a failure makes later builds fail too.
  return rc == CURLE_OK;
}

// Guards the pointer below, not the certificates behind it; a null pointer means no extra trust.
std::mutex trust_mutex;
std::shared_ptr<const HttpClient::Trust> extra_trust;

std::shared_ptr<const HttpClient::Trust> current_trust() {
  // The copy made under the lock keeps the set alive after another thread has replaced it.
  std::lock_guard lock(trust_mutex);
  return extra_trust;
}

std::expected<std::vector<X509Ptr>, std::string> load_ca_file(const fs::path& path) {
  const std::string shown = path.string();
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // Tested before ec, because a missing file can set ec as well and should get its own message.
  if (status.type() == fs::file_type::not_found) return std::unexpected("The extra CA file does not exist: " + shown);
  if (ec) return std::unexpected("The extra CA file cannot be read: " + shown + ": " + ec.message());
  if (status.type() != fs::file_type::regular) {
    return std::unexpected("The extra CA file is not a regular file: " + shown);
  }
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) {
    return std::unexpected("The extra CA file cannot be read: " + shown + ": " + std::strerror(errno));
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected("The extra CA file cannot be read: " + shown);

  std::vector<X509Ptr> certificates;
  // The BIO reads straight from text without a copy, so text has to outlive it.
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (bio) {
    std::unique_ptr<STACK_OF(X509_INFO), InfoStackDeleter> infos(
        PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr));
    for (int i = 0; infos && i < sk_X509_INFO_num(infos.get()); ++i) {
      X509_INFO* info = sk_X509_INFO_value(infos.get(), i);
      // The stack drops its own references when it is freed, so each kept certificate needs one
      // more. Entries without a certificate, such as a lone key, are skipped.
      if (info->x509 && X509_up_ref(info->x509) == 1) certificates.emplace_back(info->x509);
    }
  }
  // Leave no parse errors behind for the next TLS user on this thread.
  ERR_clear_error();
  // Text that is not PEM also ends here, since the parser then yields no entries.
  if (certificates.empty()) return std::unexpected("The extra CA file holds no PEM certificate: " + shown);
  return certificates;
}

// libcurl calls this while it prepares a TLS connection, after its own CA settings are in place,
// so the extra certificates add to the usual ones instead of replacing them. A result other than
// CURLE_OK ends the transfer.
CURLcode add_extra_certificates(CURL*, void* ssl_ctx, void* user) {
  const auto* trust = static_cast<const HttpClient::Trust*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  for (const X509Ptr& certificate : trust->certificates) {
    // The store takes its own reference, so the Trust still owns its certificate afterwards.
    if (X509_STORE_add_cert(store, certificate.get()) != 1) {
      ERR_clear_error();
      return CURLE_SSL_CACERT_BADFILE;
    }
  }
  return CURLE_OK;
}

// The state of one send, handed to the callbacks as their user pointer. cancel, curl and sink are
// borrowed and have to stay valid until curl_easy_perform returns. body is filled when there is no
// sink; streamed and head are used when there is one.
struct Transfer {
  std::size_t cap = 0;
  std::string body;
  bool too_large = false;
  Headers headers;
  const CancelFlag* cancel = nullptr;
  CURL* curl = nullptr;
  const BodySink* sink = nullptr;
  std::size_t streamed = 0;
  bool sink_stopped = false;
  HttpResponse head;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  const std::size_t held = transfer->sink ? transfer->streamed : transfer->body.size();
  // held never exceeds cap, because a chunk is taken just when it fits, so the subtraction cannot
  // wrap. With a cap of 10 and 8 bytes held, a chunk of 3 is refused as 3 > 2, and nothing of it
  // is kept.
  if (length > transfer->cap - held) {
    transfer->too_large = true;
    // A count other than length makes libcurl stop with CURLE_WRITE_ERROR; the flag tells send
    // which of the two reasons it was.
    return 0;
  }
  if (!transfer->sink) {
    transfer->body.append(data, length);
    return length;
  }
  // The headers are taken again only when a new response starts.
  HttpResponse& head = transfer->head;
  long status = 0;
  curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
  if (transfer->streamed == 0 || status != head.status) {
    head.status = status;
    head.headers = transfer->headers;
  }
  // Counted before the sink runs, so the next chunk is measured against the cap with this one
  // included.
  transfer->streamed += length;
  if (!(*transfer->sink)(head, std::string_view(data, length))) {
    transfer->sink_stopped = true;
    return 0;
  }
  return length;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// Receives one header line per call. Lines that are ignored still return their full length,
// because any other count would make libcurl abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  const std::string_view line(data, length);
  // Each status line starts a new response (interim, proxy or redirect):
  // only the last one's headers are kept.
  if (line.starts_with("HTTP/")) {
    transfer->headers.clear();
    return length;
  }
  // A line starting with a blank continues the previous value: "X: a" followed by "  b" becomes "a
  // b".
  if ((line.starts_with(' ') || line.starts_with('\t')) && !transfer->headers.empty()) {
    const std::string_view more = trim_blanks(line);
    if (!more.empty()) transfer->headers.back().value.append(" ").append(more);
    return length;
  }
  const size_t colon = line.find(':');
  // The blank line that ends the headers has no colon and is dropped here.
  if (colon == std::string_view::npos || colon == 0) return length;
  transfer->headers.push_back(Header{std::string(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1)))});
  return length;
}

// A non-zero result makes libcurl stop with CURLE_ABORTED_BY_CALLBACK. Without a cancel flag the
// transfer goes on.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* transfer = static_cast<const Transfer*>(user);
  return transfer->cancel && transfer->cancel->cancelled() ? 1 : 0;
}

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The token rule of HTTP, used for methods and header names; empty text, blanks and colons fail
// it.
bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

bool breaks_header_line(std::string_view text) {
  // The length of 3 is given because a plain literal would end at the NUL and leave it out of the
  // search.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool has_header(const Headers& headers, std::string_view name) {
  for (const Header& header : headers) {
    if (base::ascii_iequal(header.name, name)) return true;
  }
  return false;
}

// Adds a copy of the line at the end; on failure the list stays as it was and still owned.
bool append_line(HeaderList& list, const std::string& line) {
  // For a list that is not empty the result is the same head pointer, so ownership is released
  // first; otherwise reset would free the list it is about to hold.
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) return false;
  (void)list.release();
  list.reset(grown);
  return true;
}

// Builds the lines in the caller's order and then adds the ones that set the content type or
// silence libcurl's defaults. The first bad header ends the work with kInvalidRequest, and the
// partial list is freed on return.
std::expected<HeaderList, HttpError> header_lines(const HttpRequest& request, bool sends_body) {
  HeaderList list;
  auto add = [&](const std::string& line) -> std::expected<void, HttpError> {
    if (!append_line(list, line)) return std::unexpected(error(HttpErrorKind::kTransport, "out of memory"));
    return {};
  };
  for (const Header& header : request.headers) {
    if (!is_token(header.name)) {
      return std::unexpected(error(HttpErrorKind::kInvalidRequest, "invalid header name"));
    }
    if (breaks_header_line(header.value)) {
      return std::unexpected(error(HttpErrorKind::kInvalidRequest, "header " + header.name + " holds a line break or NUL"));
    }
    // libcurl sends "Name;" as an empty header; "Name:" would remove it.
    auto added = add(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
    if (!added) return std::unexpected(added.error());
  }
  if (breaks_header_line(request.content_type)) {
    return std::unexpected(error(HttpErrorKind::kInvalidRequest, "content type holds a line break or NUL"));
  }
  std::vector<std::string> extra;
  if (!request.content_type.empty()) {
    extra.push_back("Content-Type: " + request.content_type);
  } else if (sends_body && !has_header(request.headers, "Content-Type")) {
    extra.push_back("Content-Type:");
  }
  if (!has_header(request.headers, "Accept")) extra.push_back("Accept:");
  if (!has_header(request.headers, "Expect")) extra.push_back("Expect:");
  for (const std::string& line : extra) {
    auto added = add(line);
    if (!added) return std::unexpected(added.error());
  }
  return list;
}

// Runs before libcurl sees the URL, so a malformed one is reported as kInvalidRequest rather than
// as a transport failure.
std::expected<void, HttpError> check_url(const std::string& url) {
  auto parsed = base::parse_url(url);
  if (!parsed) return std::unexpected(error(HttpErrorKind::kInvalidRequest, "invalid URL: " + parsed.error()));
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    return std::unexpected(error(HttpErrorKind::kInvalidRequest, "not an http(s) URL"));
  }
  if (parsed->host.empty()) return std::unexpected(error(HttpErrorKind::kInvalidRequest, "URL has no host"));
  return {};
}

}  // namespace

void set_json_body(HttpRequest& request, const nlohmann::ordered_json& body) {
  // Replacing bad UTF-8 keeps the writer from throwing; callers put only
  // valid text in bodies.
  request.body = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  request.content_type = "application/json";
}

void set_form_body(HttpRequest& request, const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    // Each field adds at least "=", so the body is empty just before the first one: a=1 and b=2
    // become "a=1&b=2".
    if (!body.empty()) body += '&';
    body += base::percent_encode(name);
    body += '=';
    body += base::percent_encode(value);
  }
  request.body = std::move(body);
  request.content_type = "application/x-www-form-urlencoded";
}

std::expected<HttpClient, HttpError> HttpClient::build(const ClientProfile& profile) {
  // The proxy setting is read at build time and then fixed for this client.
  return build(profile, is_system_proxy_ignored());
}

std::expected<HttpClient, HttpError> HttpClient::build(const ClientProfile& profile, bool ignore_system_proxy) {
  // Has to come first, since the handle below relies on the global set-up.
  if (!curl_ready()) return std::unexpected(error(HttpErrorKind::kTransport, "libcurl could not be initialised"));
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (!info || (info->features & CURL_VERSION_SSL) == 0) {
    return std::unexpected(error(HttpErrorKind::kTransport, "libcurl has no TLS support"));
  }
  // A trial handle that is dropped again: it shows at build time that libcurl can make one, while
  // send creates its own.
  EasyHandle probe(curl_easy_init());
  if (!probe) return std::unexpected(error(HttpErrorKind::kTransport, "libcurl could not make a handle"));
  return HttpClient(profile, ignore_system_proxy, current_trust());
}

std::expected<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request, const CancelFlag* cancel) const {
  // An empty sink selects buffering, so the body comes back in the response.
  return send(request, BodySink(), cancel);
}

// Without a sink the body is collected in the response; with one, each chunk goes to the sink and
// the returned body stays empty. The client itself is not changed, as all transfer state is local
// to the call.
std::expected<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request, const BodySink& sink,
                                                        const CancelFlag* cancel) const {
  if (auto url = check_url(request.url); !url) return std::unexpected(url.error());
  if (!is_token(request.method)) return std::unexpected(error(HttpErrorKind::kInvalidRequest, "invalid method"));
  const bool head = request.method == "HEAD";
  // POST and PUT count as sending a body even when it is empty, while a body set on a HEAD request
  // is not sent.
  const bool sends_body = !head && (!request.body.empty() || request.method == "POST" || request.method == "PUT");
  // Declared before the handle and so destroyed after it, because libcurl keeps a pointer to the
  // list instead of a copy.
  auto headers = header_lines(request, sends_body);
  if (!headers) return std::unexpected(headers.error());

  EasyHandle handle(curl_easy_init());
  if (!handle) return std::unexpected(error(HttpErrorKind::kTransport, "libcurl could not make a handle"));
  CURL* curl = handle.get();
  // Starts out empty, so a failure without a detailed text can be told apart and given a general
  // one.
  char error_text[CURL_ERROR_SIZE] = {};
  Transfer transfer;
  transfer.cap = profile_.body_cap;
  transfer.cancel = cancel;
  transfer.curl = curl;
  if (sink) transfer.sink = &sink;

  auto set = [&](CURLcode rc) { return rc == CURLE_OK; };
  // The chain stops at the first refused option. CURLOPT_NOSIGNAL keeps libcurl from using
  // signals, which do not suit a process with several threads, and the progress callback runs just
  // when CURLOPT_NOPROGRESS is 0.
  bool ok = set(curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text)) &&
            set(curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str())) &&
            set(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https")) &&
            set(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L)) &&
            set(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L)) &&
            set(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L)) &&
            set(curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers->get())) &&
            set(curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header)) &&
            set(curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer)) &&
            set(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body)) &&
            set(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer)) &&
            set(curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L)) &&
            set(curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress)) &&
            set(curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer));
  // The client's trust_ keeps the certificates alive for the whole transfer; the callback reads
  // them through a const pointer again.
  if (ok && trust_ && !trust_->certificates.empty()) {
    ok = set(curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, add_extra_certificates)) &&
         set(curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, const_cast<Trust*>(trust_.get())));
  }
  // Without a value libcurl's own connect timeout applies.
  if (ok && profile_.connect_timeout) {
    ok = set(curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(profile_.connect_timeout->count())));
  }
  if (ok && profile_.total_timeout.count() > 0) {
    ok = set(curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(profile_.total_timeout.count())));
  }
  // Both values are needed: a transfer slower than low_speed_bytes per second for low_speed_time
  // seconds ends as a timeout.
  if (ok && profile_.low_speed_bytes > 0 && profile_.low_speed_time.count() > 0) {
    ok = set(curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, profile_.low_speed_bytes)) &&
         set(curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(profile_.low_speed_time.count())));
  }
  // Separate from the body cap: exceeding this limit makes curl_easy_perform fail, which becomes
  // kTransport below, whereas exceeding the cap still yields a response.
  if (ok && profile_.max_content_length > 0) {
    ok = set(curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(profile_.max_content_length)));
  }
  // Redirects may lead just to https targets, even when the first URL is http. With none allowed,
  // a 3xx answer is returned to the caller as it is.
  if (ok && profile_.max_redirects > 0) {
    ok = set(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L)) &&
         set(curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(profile_.max_redirects))) &&
         set(curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
  } else if (ok) {
    ok = set(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L));
  }
  // An empty proxy also overrides the proxy environment variables.
  if (ok && ignore_proxy_) ok = set(curl_easy_setopt(curl, CURLOPT_PROXY, ""));
  if (ok && head) {
    // Makes libcurl send HEAD and not wait for the body that a Content-Length may announce.
    ok = set(curl_easy_setopt(curl, CURLOPT_NOBODY, 1L));
  } else if (ok && sends_body) {
    // The size is given explicitly so that NUL bytes in the body are sent too. The data is not
    // copied, so request must stay unchanged until the transfer ends.
    ok = set(curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()))) &&
         set(curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data()));
    // Setting the post fields selects POST; for other methods such as PUT this replaces the method
    // word and keeps the body.
    if (ok && request.method != "POST") ok = set(curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
  } else if (ok && request.method != "GET") {
    ok = set(curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
  }
  if (!ok) {
    return std::unexpected(error(HttpErrorKind::kTransport, error_text[0] ? error_text : "libcurl refused an option"));
  }

  const CURLcode rc = curl_easy_perform(curl);
  // An exceeded cap still gives a response, with status and headers but an empty body. The flag is
  // checked because a sink that stops the transfer ends with the same curl code.
  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && transfer.too_large)) {
    HttpResponse response;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    response.headers = std::move(transfer.headers);
    if (!transfer.too_large) response.body = std::move(transfer.body);
    return response;
  }
  std::string text = error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(rc));
  // Covers the total, connect and low-speed limits, which share this code.
  if (rc == CURLE_OPERATION_TIMEDOUT) return std::unexpected(error(HttpErrorKind::kTimeout, std::move(text)));
  if (rc == CURLE_WRITE_ERROR && transfer.sink_stopped) {
    return std::unexpected(error(HttpErrorKind::kCancelled, "the receiver stopped the transfer"));
  }
  // The flag is looked at again, so an abort counts as cancelled just when the caller asked for
  // it.
  if (rc == CURLE_ABORTED_BY_CALLBACK && cancel && cancel->cancelled()) {
    return std::unexpected(error(HttpErrorKind::kCancelled, std::move(text)));
  }
  return std::unexpected(error(HttpErrorKind::kTransport, std::move(text)));
}

namespace {

// Replaces the detailed HttpError with one retryable sign-in error, so callers see the same
// failure whatever the cause.
std::expected<HttpClient, NativeError> sign_in_service_client(const ClientProfile& profile) {
  auto client = HttpClient::build(profile);
  if (!client) return std::unexpected(commands::retryable_native_error(kAuthNetworkFailed, kAuthNetworkFailedMessage));
  return std::move(*client);
}

}  // namespace

std::expected<HttpClient, NativeError> auth_http_client() { return sign_in_service_client(kSignInProfile); }
std::expected<HttpClient, NativeError> logout_http_client() { return sign_in_service_client(kLogoutProfile); }

std::expected<HttpClient, HttpError> build_http_client() { return HttpClient::build(kRegionProfile); }

// Runs the same load as set_extra_trust but drops the certificates, so a file can be tested
// without changing the trust in use.
std::expected<void, std::string> check_extra_ca_file(const fs::path& path) {
  auto loaded = load_ca_file(path);
  if (!loaded) return std::unexpected(loaded.error());
  return {};
}

// An empty path clears the extra trust. A file that fails to load leaves the current set in place,
// because the shared pointer is replaced as the last step.
std::expected<void, std::string> set_extra_trust(const fs::path& path) {
  std::shared_ptr<const HttpClient::Trust> trust;
  if (!path.empty()) {
    auto loaded = load_ca_file(path);
    if (!loaded) return std::unexpected(loaded.error());
    auto made = std::make_shared<HttpClient::Trust>();
    made->certificates = std::move(*loaded);
    trust = std::move(made);
  }
  // Taken after the file is read and parsed, so a slow disk does not hold up current_trust.
  std::lock_guard lock(trust_mutex);
  extra_trust = std::move(trust);
  return {};
}

}  // namespace folivox::network
