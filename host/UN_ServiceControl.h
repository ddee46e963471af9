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

// The binary path of the program's service: the running program, quoted.
QString GF_CorvaneServiceBinaryPath();
// The two control digests of the program-files folder: console ("-vqk") and installer ("-vqj").
QString GF_ConsoleControlDigest();
QString GF_InstallerControlDigest();
// True when the service was installed and started; the caller then ends the process.
bool GF_IstallCorvaneService();
// The waits of the install (ms); tests shorten them.
std::function<void(int Milliseconds)>& GF_ServiceInstallSleep();
