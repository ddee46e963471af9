/*
 * Asks a web server for headers only, through libcurl, and reports whether a status came back, so
 * a 404 counts as much as a 200.
 */
#include "Internet.h"

#include <curl/curl.h>

#include <mutex>

#include "PlatformLog.h"

namespace corvane::platform {

namespace {
size_t discard(char*, size_t size, size_t n, void*) { return size * n; }
}  // namespace

bool urlResponds(const QString& url, const QString& userAgent, int timeoutMs) {
  static std::once_flag init;
  // Concurrent first callers wait here until curl's process-wide set-up is done.
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return false;
  const QByteArray u = url.toUtf8();
  const QByteArray agent = userAgent.toUtf8();
  curl_easy_setopt(curl, CURLOPT_URL, u.constData());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.constData());
  curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  // Keeps curl from using signals for timeouts, which would affect the whole process.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(timeoutMs));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(timeoutMs));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  // A transfer that fails after its status arrived still counts as an answer: a timeout with
  // status 200 returns true, with status 0 false.
  if (rc != CURLE_OK && status == 0) {
    platformLog(QStringLiteral("[urlResponds] %1: %2").arg(url, QString::fromUtf8(curl_easy_strerror(rc))));
    return false;
  }
  return true;
}

}  // namespace corvane::platform
