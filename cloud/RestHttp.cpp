/*
 * Performs one HTTP request with libcurl and follows its redirects itself. HttpPerform makes a new
 * curl handle for each hop and lets the callbacks collect headers and body through a Transfer that
 * points at that hop's reply. It then returns the reply, throws HttpError or rewrites its copy of
 * the request for the next hop. Cookies from earlier hops are carried into the final reply.
 * UrlOrigin decides whether credentials go along, and EncodeUrl prepares the URL for sending.
 */
#include "RestHttp.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace corvane::cloud {

namespace {

std::once_flag g_curlInit;

// Passed to the callbacks as their user pointer, so it has to stay alive, with the reply and
// options behind it, until curl_easy_perform returns.
struct Transfer {
  HttpReply* reply = nullptr;
  const HttpOptions* options = nullptr;
  bool tooLarge = false;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Returning fewer bytes than were offered makes curl abort with a write error. The flag lets
  // HttpPerform tell this limit from a real transfer failure.
  if (t->reply->body.size() + n > kMaxReplyBytes) {
    t->tooLarge = true;
    return 0;
  }
  t->reply->body.append(data, n);
  return n;
}

std::string trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

// curl calls this once per header line, the status line included. It must return n even for lines
// it ignores, or the transfer is aborted.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string line(data, n);
  // An interim reply such as 100 brings its own status line; the later one overwrites it, so the
  // final one remains.
  if (line.rfind("HTTP/", 0) == 0) {
    t->reply->statusLine = trim(line);
    return n;
  }
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return n;
  std::string name = line.substr(0, colon);
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  if (name == "location") {
    t->reply->location = trim(line.substr(colon + 1));
    return n;
  }
  if (name == "set-cookie") {
    std::string value = trim(line.substr(colon + 1));
    const size_t semi = value.find(';');
    // Attributes are cut off: "id=7; Path=/" is kept as the pair id and 7.
    if (semi != std::string::npos) value.resize(semi);
    const size_t eq = value.find('=');
    // The limit of 64 covers all hops together, because the list moves from one hop's reply to the
    // next. Repeated names are kept in order of arrival.
    if (eq != std::string::npos && t->reply->cookies.size() < 64)
      t->reply->cookies.emplace_back(trim(value.substr(0, eq)), trim(value.substr(eq + 1)));
  }
  return n;
}

// A nonzero return makes curl abort the transfer. A null cancel pointer means the request cannot
// be cancelled.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  const auto& cancel = t->options->cancel;
  return (cancel && cancel->load()) ? 1 : 0;
}

// Adds the CA file to the certificate store of the connection's OpenSSL context. An unreadable
// file fails the transfer instead of going on without it.
CURLcode onSslContext(CURL*, void* sslctx, void* user) {
  const auto* caFile = static_cast<const std::string*>(user);
  if (!caFile || caFile->empty()) return CURLE_OK;
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslctx));
  if (!store || X509_STORE_load_file(store, caFile->c_str()) != 1) return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

// HttpPerform leaves by exception in several places, so the handle and the header list are
// released by destructors.
struct CurlHandle {
  CURL* h = curl_easy_init();
  ~CurlHandle() {
    if (h) curl_easy_cleanup(h);
  }
};
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
};

bool isUnreservedOrReserved(unsigned char c) {
  if (std::isalnum(c)) return true;
  static const std::string allowed = "-._~:/?#[]@!$&'()*+,;=%";
  return allowed.find(static_cast<char>(c)) != std::string::npos;
}

bool sameName(const std::string& a, const char* b) {
  return a.size() == std::char_traits<char>::length(b) &&
         std::equal(a.begin(), a.end(), b, [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

}  // namespace

// Escapes only what may not stand in a URL, and keeps escapes already there: "a%20b" stays, while
// "50% off" becomes "50%25%20off".
std::string EncodeUrl(const std::string& url) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (size_t i = 0; i < url.size(); ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    // This test must come before the next one, which lets '%' through.
    if (c == '%' && !(i + 2 < url.size() && std::isxdigit(static_cast<unsigned char>(url[i + 1])) &&
                      std::isxdigit(static_cast<unsigned char>(url[i + 2])))) {
      out += "%25";
    } else if (isUnreservedOrReserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High half first: byte 0xC3 gives 12 and 3, hence "%C3".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Gives scheme, host and port in lower case for comparison, or an empty text when the URL does not
// parse.
std::string UrlOrigin(const std::string& url) {
  CURLU* u = curl_url();
  std::string origin;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(u, CURLUPART_HOST, &host, 0);
    // The default port is filled in, so an https URL without a port equals the same one with :443.
    curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
    origin = std::string(scheme ? scheme : "") + "://" + (host ? host : "") + ":" + (port ? port : "");
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  std::transform(origin.begin(), origin.end(), origin.begin(), [](unsigned char c) { return std::tolower(c); });
  return origin;
}

HttpReply HttpPerform(const HttpRequest& request, const HttpOptions& options) {
  std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  HttpRequest current = request;
  HttpReply reply;
  const std::string firstOrigin = UrlOrigin(request.url);
  // With a limit of 3, the redirects of hops 0 to 2 are followed and one at hop 3 throws, which
  // makes four requests at most.
  for (int hop = 0;; ++hop) {
    CurlHandle curl;
    if (!curl.h) throw HttpError("cannot create the HTTP client");
    HeaderList headers;
    for (const auto& [name, value] : current.headers)
      headers.list = curl_slist_append(headers.list, (name + ": " + value).c_str());
    // A name without a value removes the Expect header that curl may add by itself, so a larger
    // body is sent without waiting for a 100 reply.
    headers.list = curl_slist_append(headers.list, "Expect:");

    Transfer t;
    HttpReply step;
    step.cookies = std::move(reply.cookies);
    t.reply = &step;
    t.options = &options;
    const std::string url = EncodeUrl(current.url);
    char errbuf[CURL_ERROR_SIZE] = {0};
    CURL* h = curl.h;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Redirects are left to the loop, since each hop needs its callbacks and the check on
    // credentials.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    // The limit applies per hop: 30 seconds and two redirects can add up to 90.
    curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(options.timeoutSeconds));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.timeoutSeconds));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, onSslContext);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &options.caFile);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    if (current.method == "POST") {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      // The size has to be set before COPYPOSTFIELDS, which copies that many bytes; otherwise curl
      // would measure the text and stop at a zero byte.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(current.body.size()));
      curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, current.body.c_str());
    } else if (current.method == "PUT") {
      // Only the method word is replaced; the body is sent from memory as for a POST.
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(current.body.size()));
      curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, current.body.c_str());
    } else {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }

    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
      // Cancelling also shows up as a curl error, so the flag is checked first to give it its own
      // text.
      if (options.cancel && options.cancel->load()) throw HttpError("request cancelled");
      if (t.tooLarge) throw HttpError("reply too large");
      const std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
      throw HttpError("HTTP request failed: " + detail);
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    step.status = status;
    // Reported for redirects and errors too, before any of them throws.
    if (options.onStatus) options.onStatus(status);
    reply = std::move(step);

    if (status >= 300 && status < 400) {
      char* location = nullptr;
      // curl gives the target already resolved against the current URL. The text belongs to the
      // handle, so it is copied before the hop ends.
      curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
      if (!current.followRedirects || !location) throw HttpError("HTTP " + std::to_string(status) + " redirect not followed");
      if (hop >= kMaxRedirects) throw HttpError("too many redirects");
      const std::string next = location;
      // The owner keeps the location as the server wrote it; the request goes to the resolved one.
      if (options.onRedirect) options.onRedirect(reply.location.empty() ? next : reply.location);
      // The comparison is with the first origin. Once removed, the two headers stay away even if a
      // later hop leads back there.
      if (UrlOrigin(next) != firstOrigin) {
        auto& hs = current.headers;
        hs.erase(std::remove_if(hs.begin(), hs.end(),
                                [](const auto& p) { return sameName(p.first, "Authorization") || sameName(p.first, "Cookie"); }),
                 hs.end());
      }
      current.url = next;
      // The next hop is a GET without a body, even after a POST or PUT.
      current.method = "GET";
      current.body.clear();
      current.hasBody = false;
      continue;
    }
    if (status >= 400) throw HttpError("HTTP " + std::to_string(status) + " " + reply.statusLine);
    return reply;
  }
}

}  // namespace corvane::cloud
