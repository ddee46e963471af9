#pragma once
// One synchronous HTTPS exchange on libcurl, the transport of the REST client.
//
// Certificates are validated against the system store plus the optional CA file. Redirects
// are followed only when asked, at most kMaxRedirects times, each redirected request as a GET
// without body; the Authorization and Cookie headers never go to another origin. A reply with
// a status of 300 or more that is not followed fails the exchange after onStatus has seen it.

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace corvane::cloud {

struct HttpRequest {
  std::string method;  // "GET", "POST" or "PUT"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // name, value
  std::string body;
  bool hasBody = false;
  bool followRedirects = false;
};

struct HttpReply {
  long status = 0;
  std::string statusLine;
  std::string body;
  // The Location header of a redirect, as the server sent it (it may be relative).
  std::string location;
  // Cookies of every reply of the exchange (name, value), in arrival order.
  std::vector<std::pair<std::string, std::string>> cookies;
};

struct HttpOptions {
  std::string caFile;
  int timeoutSeconds = 30;
  // Set by the owner to abandon the exchange; checked while it runs.
  std::shared_ptr<const std::atomic<bool>> cancel;
  std::function<void(long status)> onStatus;
  std::function<void(const std::string& location)> onRedirect;
};

class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr int kMaxRedirects = 10;
inline constexpr size_t kMaxReplyBytes = 64u * 1024u * 1024u;

// Raises HttpError on a transport, TLS, time-out or cancel failure and on an error status.
HttpReply HttpPerform(const HttpRequest& request, const HttpOptions& options);

// Percent-encodes every byte outside the URL's unreserved and reserved characters (blanks,
// "|", quotes, non-ASCII), leaving an existing "%xx" alone.
std::string EncodeUrl(const std::string& url);

// "scheme://host:port" of a URL, lower case, with the scheme's port filled in.
std::string UrlOrigin(const std::string& url);

}  // namespace corvane::cloud
