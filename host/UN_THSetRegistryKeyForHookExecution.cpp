/*
 * Registers the program as the handler of its own URL scheme and queries a management service over
 * HTTP, each on a worker thread. Registration writes registry keys first and then the user's
 * desktop entry and default-handler list, so a failure with the machine key does not stop the
 * rest. The query posts a fixed SOAP request, extracts one element from the answer and leaves
 * either a result text or an error message in guarded members. Both thread classes set a flag once
 * their work is over, which tells an owner that the outcome is there.
 */
#include "UN_THSetRegistryKeyForHookExecution.h"

#include <curl/curl.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThread>
#include <QUrl>
#include <exception>

#include "Accounts.h"
#include "MachineRoot.h"
#include "Registry.h"
#include "UN_DBUser.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_Guard.h"
#include "UN_HostVars.h"
#include "UN_WindowsFunctions.h"

namespace pf = corvane::platform;

namespace {

const QString kDesktopFile = QStringLiteral("corvaneremote-handler.desktop");

bool saveText(const QString& path, const QByteArray& text) {
  pf::ensureDir(QFileInfo(path).absolutePath());
  // QSaveFile writes to a temporary file and renames it in commit(), so every early return leaves
  // an existing file as it was. A failed write also makes commit() return false.
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  // The mode is set on the new file before it takes the name: whoever looks finds it never
  // writable by others, whatever the umask.
  if (!f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                        QFileDevice::ReadOther))
    return false;
  f.write(text);
  return f.commit();
}

// Sets the scheme's default handler in mimeapps.list, keeping every other line.
bool registerDefaultHandler() {
  const QString path = pf::joinPath(pf::userConfigDir(), QStringLiteral("mimeapps.list"));
  QStringList lines;
  QFile in(path);
  // A file that is missing or cannot be opened leaves the list empty, and the code below then
  // builds a new one.
  if (in.open(QIODevice::ReadOnly)) lines = QString::fromUtf8(in.readAll()).split(QLatin1Char('\n'));
  in.close();
  while (!lines.isEmpty() && lines.last().trimmed().isEmpty()) lines.removeLast();
  const QString entry = QStringLiteral("x-scheme-handler/corvaneremote=") + kDesktopFile;
  // Old entries for the scheme go from whichever section they stand in, so repeated runs leave a
  // single entry. This precedes the section search because removing lines shifts the indexes.
  lines.removeIf([](const QString& l) { return l.startsWith(QStringLiteral("x-scheme-handler/corvaneremote=")); });
  qsizetype section = lines.indexOf(QStringLiteral("[Default Applications]"));
  if (section < 0) {
    lines << QStringLiteral("[Default Applications]");
    section = lines.size() - 1;
  }
  // The entry goes directly under the section header. Appended at the end of the file it could
  // land in a different section.
  lines.insert(section + 1, entry);
  return saveText(path, (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
}

}  // namespace

QString GF_SchemeDesktopEntry(const QString& ProgramPath) {
  // The Exec key quotes the path; characters the key reserves are escaped.
  QString quoted = ProgramPath;
  // Backslashes are doubled first; done later, this would also double the ones put in front of
  // quotes, backquotes and dollar signs. For example, /opt/a$b becomes /opt/a\$b.
  quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
  quoted.replace(QLatin1Char('`'), QStringLiteral("\\`")).replace(QLatin1Char('$'), QStringLiteral("\\$"));
  // A percent sign starts a field code in Exec, so a literal one in the path has to be doubled.
  quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
  // Both values go into one arg() call, which fills the markers in a single pass, so a "%1" within
  // a value is not replaced again. "%u" is no marker for arg() and stays for the desktop to
  // replace with the URL.
  return QStringLiteral("[Desktop Entry]\nType=Application\nName=URL:%1 Protocol\nExec=\"%2\" %u\nNoDisplay=true\n"
                        "Terminal=false\nMimeType=x-scheme-handler/corvaneremote;\n")
      .arg(QFileInfo(ProgramPath).completeBaseName(), quoted);
}

// Works in two independent stages, the machine key and then the scheme registration, each with its
// own error handling, so the second is attempted even when the first threw.
void SetRegistryKeyForHookExecution() {
  const QString key = QStringLiteral("SOFTWARE\\Corvane Remote");
  try {
    const auto& v = GV_ProgramVersion;
    pf::registry::createKey(pf::RegHive::LocalMachine, key);
    pf::registry::writeString(pf::RegHive::LocalMachine, key, QStringLiteral("Path"), GV_AppFileName);
    pf::registry::writeString(pf::RegHive::LocalMachine, key, QStringLiteral("Version"),
                              QStringLiteral("%1.%2.%3.%4").arg(v.Major).arg(v.Minor).arg(v.Release).arg(v.Build));
    pf::registry::writeString(pf::RegHive::LocalMachine, key, QStringLiteral("Service"),
                              GV_bStartedByService.load() ? QStringLiteral("1") : QStringLiteral("0"));
  } catch (...) {
    // The machine key is best effort: logged and passed over.
    GF_WriteLog(QStringLiteral("[TTHSetRegistryKeyForHookExecution.SetRegistryKeyForHookExecution] machine key EX"));
  }
  return UN_Attempt(
      [&] {
        if (!WF_IsProcessElevated()) WF_EnableAllTokenPrivileges();
        const QString name = QFileInfo(GV_AppFileName).fileName();
        // Only an administrator gets the machine-wide scheme keys; the desktop entry further down
        // is written for the current user in either case.
        if (WF_IsUserAdmin()) {
          const QString classes = QStringLiteral("SOFTWARE\\Classes\\corvaneremote");
          const auto hive = pf::RegHive::LocalMachine;
          pf::registry::createKey(hive, classes);
          pf::registry::writeString(
              hive, classes, QString(),
              QStringLiteral("URL:") + QFileInfo(GV_AppFileName).completeBaseName() + QStringLiteral(" Protocol"));
          pf::registry::writeString(hive, classes, QStringLiteral("URL Protocol"), QString());
          pf::registry::writeString(hive, classes + QStringLiteral("\\DefaultIcon"), QString(),
                                    name + QStringLiteral(",0"));
          // The text is joined with plus and not with arg(), so "%1" is stored literally as the
          // place for the URL. The quotes keep a path with spaces in one piece.
          pf::registry::writeString(hive, classes + QStringLiteral("\\shell\\open\\command"), QString(),
                                    QLatin1Char('"') + GV_AppFileName + QStringLiteral("\" \"%1\""));
        }
        const QString desktop =
            pf::joinPath(pf::joinPath(pf::userDataDir(), QStringLiteral("applications")), kDesktopFile);
        // The order matters: when the desktop entry cannot be saved, the || skips the
        // default-handler step, so mimeapps.list is not pointed at an entry that was not written.
        if (!saveText(desktop, GF_SchemeDesktopEntry(GV_AppFileName).toUtf8()) || !registerDefaultHandler())
          GF_WriteLog(
              QStringLiteral(
                  "[TTHSetRegistryKeyForHookExecution.SetRegistryKeyForHookExecution] desktop entry not written"),
              true);
      },
      [&](const std::exception& e) {
        GF_WriteLog(
            QStringLiteral("[TTHSetRegistryKeyForHookExecution.SetRegistryKeyForHookExecution] error raised, with "
                           "message : ") +
                QString::fromUtf8(e.what()),
            true);
      });
}

// Constructing the object is enough to start the work, after a pause of 50 ms. _done is set once
// the guarded call has returned and does not say whether the registration succeeded.
TTHSetRegistryKeyForHookExecution::TTHSetRegistryKeyForHookExecution() {
  _thread.Start(QStringLiteral("TTHSetRegistryKeyForHookExecution.Execute"), [this] {
    QThread::msleep(50);
    UN_Guard(QStringLiteral("TTHSetRegistryKeyForHookExecution.Execute"), [] { SetRegistryKeyForHookExecution(); });
    _done = true;
  });
}

TTHSetRegistryKeyForHookExecution::~TTHSetRegistryKeyForHookExecution() { _thread.Release(); }

// ---------------------------------------------------------------------------------------

QString GF_ManagementServiceURL() {
  try {
    // The setting is read only with a database object that exists and is connected. Otherwise the
    // result is empty, which QueryConsoleAgent rejects as not configured.
    return GV_SystemDB && GV_SystemDB->Connected() ? GV_SystemDB->GetConfigValueS(QStringLiteral("ManagementServiceURL"))
                                                   : QString();
  } catch (...) {
    GF_WriteLog(QStringLiteral("[GF_ManagementServiceURL] EX reading the setting"), true);
    return {};
  }
}

TWEB_CONSOLE_HTTP_THREAD::TWEB_CONSOLE_HTTP_THREAD(bool CreateSuspend, const QString& Url) : _url(Url) {
  // With CreateSuspend true nothing runs until Start() is called.
  if (!CreateSuspend) Start();
}

TWEB_CONSOLE_HTTP_THREAD::~TWEB_CONSOLE_HTTP_THREAD() { _thread.Release(); }

void TWEB_CONSOLE_HTTP_THREAD::Start() {
  if (_thread.Started()) return;
  _thread.Start(QStringLiteral("TWEB_CONSOLE_HTTP_THREAD.Execute"), [this] {
    QueryConsoleAgent();
    // Set after the query has stored its outcome, on success and failure alike, so whoever waits
    // for it finds the texts complete.
    _Terminated = true;
  });
}

namespace {
// The write callback of libcurl, called once per received piece. Returning less than was offered
// makes the transfer fail, which is how the limit of 1048576 bytes works: with 1048000 held, a
// piece of 1000 is refused.
size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* out = static_cast<QByteArray*>(user);
  const size_t n = size * count;
  if (out->size() + qsizetype(n) > 1024 * 1024) return 0;  // an answer is small
  out->append(data, qsizetype(n));
  return n;
}
}  // namespace

bool TWEB_CONSOLE_HTTP_THREAD::QueryConsoleAgent() {
  // Cleared first, so that a failed query does not leave the answer of an earlier one behind.
  _ResultTXT.set(QString());
  const QString tag = QStringLiteral("[TWEB_CONSOLE_HTTP_THREAD.QueryConsoleAgent]");
  return UN_Attempt(
      [&] {
        if (_url.isEmpty()) throw std::runtime_error("no management service is configured");
        const QUrl url(_url);
        const QString scheme = url.scheme().toLower();
        // Checked before curl sees the address, because curl may support other schemes as well,
        // such as file.
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
          throw std::runtime_error("the management service address is not http or https");
        const QByteArray ns = "urn:CorvaneHS";
        const QByteArray body =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
            "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
            "<SOAP-ENV:Body><PostRemote xmlns=\"" +
            ns +
            "\"><corvane_call>PostRemote</corvane_call></PostRemote>"
            "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
        const QByteArray action = "SOAPAction: \"" + ns + "/CHS_Interface/PostRemote\"";
        const QByteArray urlBytes = _url.toUtf8();
        CURL* curl = curl_easy_init();
        if (!curl) throw std::runtime_error("cannot create the request");
        QByteArray answer;
        curl_slist* headers = curl_slist_append(nullptr, "Content-Type: text/xml; charset=utf-8");
        headers = curl_slist_append(headers, action.constData());
        curl_easy_setopt(curl, CURLOPT_URL, urlBytes.constData());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        // curl keeps only a pointer to the body, so body must live until the transfer has ended.
        // The header list has to last as long.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.constData());
        // curl_easy_setopt is variadic and converts nothing, so numeric options must be passed as
        // long; hence the cast here and the L suffixes below.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(body.size()));
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 15000L);
        // Keeps curl from using signals for its timeouts, which matters because this runs on a
        // worker thread.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        // An HTTP status of 400 or above becomes an error code, so an error page is not searched
        // for a result.
        curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
        const CURLcode code = curl_easy_perform(curl);
        // Both are released before the code is tested, because the throw below would otherwise
        // skip the cleanup.
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        if (code != CURLE_OK) throw std::runtime_error(curl_easy_strerror(code));
        // Accepts the element with or without a namespace prefix and with attributes:
        // <a:PostRemoteResult x="1">OK</a:PostRemoteResult> yields OK. The text is taken up to the
        // next "<" and its XML entities are not decoded.
        const auto m = QRegularExpression(QStringLiteral("<(?:\\w+:)?PostRemoteResult[^>]*>([^<]*)<"))
                           .match(QString::fromUtf8(answer));
        // An answer without the element gives an empty result and still counts as success, since
        // the transfer itself worked.
        _ResultTXT.set(m.hasMatch() ? m.captured(1) : QString());
        GF_WriteLog(tag + QStringLiteral(" Result = ") + _ResultTXT.get());
        return true;
      },
      [&](const std::exception& e) {
        _sResultMessage.set(QString::fromUtf8(e.what()));
        GF_WriteLog(tag + QStringLiteral(" Exception : ") + QString::fromUtf8(e.what()) + QStringLiteral(" - ") +
                        _ResultTXT.get(),
                    true);
        return false;
      });
}
