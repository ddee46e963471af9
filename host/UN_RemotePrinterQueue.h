#pragma once
// The virtual printer's queue: a CUPS queue ("Custom_Remote_Printer", shown as "Custom Remote
// Printer") whose PDF backend writes every job into the print spool folder of one machine
// root, where the program picks it up. Adding it writes the backend's settings for that root
// ("cups-pdf-<name>.conf" in the CUPS configuration folder) and runs lpadmin from the system's
// folder with an argument list (never a shell). Only root may do either.
//
// A program that does not run as root has the queue added by a copy of itself that pkexec runs
// as root with RP_InstallPrinterSwitch(): that copy adds the queue for its own machine root (the
// elevated one, which only root may change) and ends, its exit code saying how it went.

#include <QString>
#include <QStringList>

#include <cstdint>

// The machine root whose spool folder the queue writes into: this process's own when it runs
// as root, else the one of the copy that elevation runs as root.
QString RP_QueueMachineRoot();
// The backend's settings name for that machine root, and the queue's device address.
QString RP_BackendName();
QString RP_RemotePrinterDeviceUri();

// Adds the virtual printer: the backend's settings in ConfigFolder (output into SpoolFolder,
// which is made), then the queue. False with Error when a step failed. It waits for lpadmin:
// never on the main thread.
bool RP_InstallRemotePrinter(const QString& ConfigFolder, const QString& SpoolFolder, QString& Error);
// The first step alone: the backend's settings file. SpoolFolder must be of a spool folder's
// form (RP_IsSpoolFolderForm).
bool RP_WriteBackendSettings(const QString& ConfigFolder, const QString& SpoolFolder, QString& Error);
// An absolute path without control characters: one line of the backend's settings, whatever
// the environment that named the machine root held.
bool RP_IsSpoolFolderForm(const QString& Folder);
// lpadmin's arguments that add the queue.
QStringList RP_LpadminArguments();

// The switch that makes a copy of the program add the queue and end.
QString RP_InstallPrinterSwitch();
// Exit codes of that copy.
inline constexpr int kPrinterInstalledExitCode = 0;
inline constexpr int kPrinterNotInstalledExitCode = 1;
// The copy's whole work: the queue into this machine root's spool folder, with the settings in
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
