#pragma once
// The virtual printer's queue: a CUPS queue ("Custom_Remote_Printer", shown as "Custom Remote
// Printer") whose PDF backend writes the jobs of each user into that user's job folder below
// one machine root ("spool/printjobs/<user>"), where that user's program picks them up. The
// backend makes the folder (mode 0700, the user's own) at the user's first job and writes the
// job as that user; the jobs of a user it does not know are refused, and a user's jobs wait in
// that user's folder until the user's program takes them. Adding the queue writes the backend's
// settings for that root ("cups-pdf-<name>.conf" in the CUPS configuration folder), makes the
// folder of the job folders (root's, which others may pass through but not list) and runs
// lpadmin from the system's folder with an argument list (never a shell). Only root may do
// either.
//
// A program that does not run as root has the queue added by a copy of itself that pkexec runs
// as root with RP_InstallPrinterSwitch(): that copy adds the queue for its own machine root (the
// elevated one, which only root may change) and ends, its exit code saying how it went.

#include <QString>
#include <QStringList>

#include <cstdint>

// The machine root whose job folders the queue writes into: this process's own when it runs
// as root, else the one of the copy that elevation runs as root.
QString RP_QueueMachineRoot();
// The folder of the job folders below it, and this process's user's job folder in it.
QString RP_QueueJobsFolder();
QString RP_OwnJobFolder();
// The backend's settings name for those job folders, and the queue's device address.
QString RP_BackendName();
QString RP_RemotePrinterDeviceUri();

// Adds the virtual printer: the backend's settings in ConfigFolder (each user's jobs into
// JobsFolder/<user>; JobsFolder is made), then the queue. False with Error when a step failed.
// It waits for lpadmin: never on the main thread.
bool RP_InstallRemotePrinter(const QString& ConfigFolder, const QString& JobsFolder, QString& Error);
// The first step alone: the backend's settings file and the folder of the job folders (mode
// 0711, the folder above it made passable). JobsFolder must be of a spool folder's form
// (RP_IsSpoolFolderForm).
bool RP_WriteBackendSettings(const QString& ConfigFolder, const QString& JobsFolder, QString& Error);
// An absolute path without control characters and without "${": one line of the backend's
// settings with nothing in it that the backend would replace, whatever the environment that
// named the machine root held.
bool RP_IsSpoolFolderForm(const QString& Folder);
// The scheduler's operation policy of the queue: the one of CUPS's own configuration that takes
// a job only from a user the scheduler authenticated. A scheduler that has no such policy
// refuses the queue (lpadmin fails).
QString RP_RemotePrinterOpPolicy();
// lpadmin's arguments that add the queue (with that policy).
QStringList RP_LpadminArguments();

// The switch that makes a copy of the program add the queue and end.
QString RP_InstallPrinterSwitch();
// Exit codes of that copy.
inline constexpr int kPrinterInstalledExitCode = 0;
inline constexpr int kPrinterNotInstalledExitCode = 1;
// The copy's whole work: the queue into this machine root's job folders, with the settings in
// /etc/cups; logged. Its exit code.
int RP_RunPrinterInstallCopy();

// How adding the queue through a copy run as root went.
enum class TPrinterInstallAsAdmin {
  Installed,         // the copy added the queue
  NotInstalled,      // the copy ran and failed (its log says why)
  WrongCredentials,  // polkit's helper refused the name or the password
  Dismissed,         // polkit answered that the prompt was closed
  NotStarted,        // polkit refused the action, or pkexec could not run the copy
  Unknown,           // the copy's end was not seen: the queue's state tells
};
// For a process that does not run as root: Program (this program's file) run as root through
// pkexec, the credentials answering polkit through this program's own agent and the hand-over
// on its standard input (PF_RunProcessAsUser), with RP_InstallPrinterSwitch(); then the wait
// for that copy's end (at most WaitMs). Error: the start's error code when it did not start.
// Blocks: never on the main thread.
TPrinterInstallAsAdmin RP_InstallRemotePrinterAsAdministrator(const QString& Program, const QString& User,
                                                              const QString& Password, const QString& Domain, int WaitMs,
                                                              uint32_t& Error);
