#pragma once
// The program's service "CorvaneService" in the platform's service table: install, remove,
// status, binary path, start and stop, and the install ordered by the installer through the
// command line. Starting the service launches the program with "-SERVICE".
//
// Every routine records the text of its last failure in GV_LastServiceErrorText.

#include <QString>

#include <functional>

bool ServiceInstall(const QString& BinaryPath, const QString& ServiceName, const QString& DisplayName,
                    const QString& StartName, const QString& Password, bool Interactive);
bool ServiceUninstall(const QString& ServiceName);
// 1 stopped ... 4 running; 0 when it does not exist or cannot be asked.
int ServiceGetStatus(const QString& Machine, const QString& ServiceName);
QString ServiceGetBinaryPath(const QString& Machine, const QString& ServiceName);
bool ServiceStart(const QString& Machine, const QString& ServiceName);
bool ServiceStop(const QString& Machine, const QString& ServiceName);
bool ServiceIsInstalled(const QString& Machine, const QString& ServiceName);
bool ServiceIsRunning(const QString& Machine, const QString& ServiceName);
bool StartCorvaneService();
void GetCorvaneServicePathIfRunning(bool& Running, QString& Path);

// The binary path of the program's service: its copy in the program folder, quoted (after the
// service program where systemd runs it).
QString GF_CorvaneServiceBinaryPath();
// Copies what the service runs into the program folder (GV_ProgramFilesPath), where only root
// may write: the running program as GV_AppExeName and, where systemd runs the service, the
// service program from beside it. Each copy is a new file of mode 0755 put in place whole.
// The program's path there; empty when a copy failed (the reason logged and recorded).
QString GF_CopyServicePrograms();
// The two control digests of the program-files folder: console ("-vqk") and installer ("-vqj"),
// of GV_ProgramFilesPath unless another folder is named.
QString GF_ConsoleControlDigest(const QString& ProgramFilesPath = QString());
QString GF_InstallerControlDigest(const QString& ProgramFilesPath = QString());
// True when the service was installed and started; the caller then ends the process.
bool GF_IstallCorvaneService();
// The removal a program without root orders from a copy it runs as root ("-UNINSTALLSERVICE"
// with the two control values, "*" for a value handed over on the standard input): the service
// stopped and removed. True when no service is left; the caller then ends the process.
bool GF_DisinstallaCorvaneService();
// The waits of the install (ms); tests shorten them.
std::function<void(int Milliseconds)>& GF_ServiceInstallSleep();
