#include "UN_PrinterSettingsPanel.h"

#include <QCryptographicHash>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

#include <cups/cups.h>

#include "MachineRoot.h"
#include "PrintSpool.h"
#include "UN_GlobalFunctions.h"
#include "UN_Guard.h"
#include "UN_LanguageFunction.h"
#include "UN_PrinterJobMonitor.h"

namespace {

void log(const QString& text, bool forced = false) { GF_WriteLog(text, forced); }

// lpadmin from the system's folder, with an argument list; its output when it failed.
bool runLpadmin(const QStringList& Args, QString& Error) {
  QProcess p;
  p.setProgram(QStringLiteral("/usr/sbin/lpadmin"));
  p.setArguments(Args);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start();
  if (!p.waitForStarted(5000)) {
    Error = QStringLiteral("lpadmin: ") + p.errorString();
    return false;
  }
  if (!p.waitForFinished(30000)) {
    p.kill();
    p.waitForFinished(2000);
    Error = QStringLiteral("lpadmin: no answer");
    return false;
  }
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    Error = QStringLiteral("lpadmin: ") + QString::fromLocal8Bit(p.readAll()).trimmed();
    return false;
  }
  return true;
}

}  // namespace

QString RP_BackendName() {
  // One settings file per machine root, so two installations on one computer keep apart.
  const QByteArray root = QFile::encodeName(corvane::platform::machineRoot());
  return QStringLiteral("corvane-") +
         QString::fromLatin1(QCryptographicHash::hash(root, QCryptographicHash::Sha256).toHex().left(12));
}

QString RP_RemotePrinterDeviceUri() { return QStringLiteral("cups-pdf:/") + RP_BackendName(); }

TRemotePrinterState RP_RemotePrinterState() {
  cups_dest_t* dests = nullptr;
  const int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
  TRemotePrinterState state = TRemotePrinterState::NotInstalled;
  for (int i = 0; i < n; ++i) {
    if (!dests[i].name || QString::fromUtf8(dests[i].name) != QLatin1String(kRemotePrinterQueue) || dests[i].instance)
      continue;
    const char* uri = cupsGetOption("device-uri", dests[i].num_options, dests[i].options);
    state = uri && QString::fromUtf8(uri) == RP_RemotePrinterDeviceUri() ? TRemotePrinterState::Installed
                                                                          : TRemotePrinterState::ShouldBeUpdated;
    if (state == TRemotePrinterState::ShouldBeUpdated) log(QStringLiteral("QX Printer not updated"));
    break;
  }
  cupsFreeDests(n, dests);
  return state;
}

QString RP_RemotePrinterStateText(TRemotePrinterState State) {
  switch (State) {
    case TRemotePrinterState::NotInstalled: return QStringLiteral(LF_TEXT("The Remote printer is not installed"));
    case TRemotePrinterState::Installed: return QStringLiteral(LF_TEXT("The Remote printer is installed"));
    case TRemotePrinterState::ShouldBeUpdated: return QStringLiteral(LF_TEXT("The Remote printer should be updated"));
  }
  return {};
}

bool RP_WriteBackendSettings(const QString& ConfigFolder, const QString& SpoolFolder, QString& Error) {
  if (!corvane::platform::ensureDir(SpoolFolder)) {
    Error = QStringLiteral("no spool folder ") + SpoolFolder;
    return false;
  }
  // Every job of the queue becomes a PDF file in the spool folder.
  QSaveFile conf(corvane::platform::joinPath(ConfigFolder, QStringLiteral("cups-pdf-") + RP_BackendName() +
                                                               QStringLiteral(".conf")));
  if (!conf.open(QIODevice::WriteOnly)) {
    Error = conf.fileName() + QStringLiteral(": ") + conf.errorString();
    return false;
  }
  const QByteArray folder = QFile::encodeName(SpoolFolder);
  conf.write("Out " + folder + "\nAnonDirName " + folder + "\nLabel 2\n");
  conf.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                      QFileDevice::ReadOther);
  if (!conf.commit()) {
    Error = conf.fileName() + QStringLiteral(": ") + conf.errorString();
    return false;
  }
  return true;
}

QStringList RP_LpadminArguments() {
  return {QStringLiteral("-p"),
          QString::fromLatin1(kRemotePrinterQueue),
          QStringLiteral("-D"),
          QStringLiteral("Custom Remote Printer"),
          QStringLiteral("-E"),
          QStringLiteral("-v"),
          RP_RemotePrinterDeviceUri(),
          QStringLiteral("-P"),
          QStringLiteral("/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd")};
}

bool RP_InstallRemotePrinter(const QString& ConfigFolder, const QString& SpoolFolder, QString& Error) {
  return RP_WriteBackendSettings(ConfigFolder, SpoolFolder, Error) && runLpadmin(RP_LpadminArguments(), Error);
}

// ---------------------------------------------------------------------------------------

TPrinterSettingsPanel::TPrinterSettingsPanel(QWidget* Parent) : QWidget(Parent) {
  setObjectName(QStringLiteral("scGPPageViewerPage_Printers"));
  auto* l = new QVBoxLayout(this);
  scGPLabel_MeesagePrinter = new QLabel(this);
  scGPLabel_MeesagePrinter->setObjectName(QStringLiteral("scGPLabel_MeesagePrinter"));
  l->addWidget(scGPLabel_MeesagePrinter);
  scGPButton_DownloadAndIstallPrinterSetup = new QPushButton(this);
  LF_SetText(scGPButton_DownloadAndIstallPrinterSetup, QStringLiteral("Install remote printer driver"));
  scGPButton_DownloadAndIstallPrinterSetup->setObjectName(QStringLiteral("scGPButton_DownloadAndIstallPrinterSetup"));
  l->addWidget(scGPButton_DownloadAndIstallPrinterSetup);
  installResult_ = new QLabel(this);
  installResult_->setObjectName(QStringLiteral("lblInstallResult"));
  installResult_->setWordWrap(true);
  l->addWidget(installResult_);
  connect(scGPButton_DownloadAndIstallPrinterSetup, &QPushButton::clicked, this, [this] { InstallClick(); });
  Refresh();
}

void TPrinterSettingsPanel::Refresh() {
  UN_Guard(QStringLiteral("TPrinterSettingsPanel.Refresh"), [this] {
    state_ = RP_RemotePrinterState();
    QFont f = scGPLabel_MeesagePrinter->font();
    f.setUnderline(state_ != TRemotePrinterState::NotInstalled);
    scGPLabel_MeesagePrinter->setFont(f);
    LF_SetText(scGPLabel_MeesagePrinter, RP_RemotePrinterStateText(state_));
    log(QStringLiteral("[TPrinterSettingsPanel.Refresh] ") + RP_RemotePrinterStateText(state_));
  });
}

void TPrinterSettingsPanel::InstallClick() {
  if (installing_) return;
  QString error;
  log(QStringLiteral("[TPrinterSettingsPanel.InstallClick] lpadmin ") + RP_RemotePrinterDeviceUri());
  if (!RP_WriteBackendSettings(QStringLiteral("/etc/cups"), corvane::platform::printSpoolDir(), error)) {
    log(QStringLiteral("[TPrinterSettingsPanel.InstallClick] ") + error, true);
    installResult_->setText(error);
    return;
  }
  installing_ = true;
  scGPButton_DownloadAndIstallPrinterSetup->setEnabled(false);
  auto* p = new QProcess(this);
  p->setProcessChannelMode(QProcess::MergedChannels);
  connect(p, &QProcess::finished, this, [this, p](int code, QProcess::ExitStatus status) {
    const QString out = QString::fromLocal8Bit(p->readAll()).trimmed();
    if (status != QProcess::NormalExit || code != 0) {
      log(QStringLiteral("[TPrinterSettingsPanel.InstallClick] lpadmin: ") + out, true);
      installResult_->setText(QStringLiteral("lpadmin: ") + out);
    } else {
      installResult_->clear();
    }
    p->deleteLater();
    installing_ = false;
    scGPButton_DownloadAndIstallPrinterSetup->setEnabled(true);
    Refresh();
  });
  connect(p, &QProcess::errorOccurred, this, [this, p](QProcess::ProcessError e) {
    if (e != QProcess::FailedToStart) return;
    installResult_->setText(QStringLiteral("lpadmin: ") + p->errorString());
    p->deleteLater();
    installing_ = false;
    scGPButton_DownloadAndIstallPrinterSetup->setEnabled(true);
  });
  p->start(QStringLiteral("/usr/sbin/lpadmin"), RP_LpadminArguments());
}
