#pragma once
// Reaching a web site: one request to a URL with the system's proxy settings (the proxy
// variables of the environment) and certificate store.

#include <QString>

namespace corvane::platform {

// True when the server of the URL answered the request with any HTTP status. Blocks the
// calling thread up to timeoutMs; never call it on the main thread.
bool urlResponds(const QString& url, const QString& userAgent, int timeoutMs = 15000);

}  // namespace corvane::platform
