#pragma once
// Checks of an administrator's name and password. An administrator is a member of polkit's
// administrator group (a setting, "sudo" unless configured). A process that runs as root asks
// PAM directly; any other process cannot check another account's password, so it lets the
// credentials answer pkexec's authentication through an agent of its own, whose helper (polkit's
// setuid polkit-agent-helper-1) checks them through PAM.

#include <QString>
#include <QStringList>

#include "Processes.h"

namespace corvane::platform {

// The group whose members are administrators: the value "AdministratorGroup" of the machine key
// "\SOFTWARE\CorvaneRemote\Elevation", "sudo" when it is not set.
QString administratorGroup();

// The PAM service a root process checks passwords with: the value "PamService" of the same key,
// "corvane-remote" when it is not set (PAM uses its "other" service when no such file exists).
QString pamService();

// True when the account exists and belongs to the administrator group (root always does).
bool isAdministratorName(const QString& user);

enum class PasswordCheck { Accepted, Rejected, Failed };

// PAM authentication and account check of user/password with the service; *error says why on
// Rejected or Failed.
PasswordCheck checkPassword(const QString& service, const QString& user, const QString& password, QString* error);

// How the credentials fared with polkit's helper during startElevatedAs.
enum class AgentOutcome { NotAsked, Accepted, Rejected, NotOffered, Failed };

struct CredentialStart {
  ElevatedStart start;
  AgentOutcome agent = AgentOutcome::NotAsked;
  QString agentError;
};

// startElevated with this process's own polkit authentication agent registered for its own
// process: when polkit asks for an administrator, the agent answers with user/password once
// (no prompt, no second try); input goes to the copy's standard input. NotOffered: polkit did not offer that account (not one of its
// administrators).
CredentialStart startElevatedAs(const QString& program, const QStringList& arguments, const QStringList& environment,
                                const QString& user, const QString& password, const QByteArray& input = {});

}  // namespace corvane::platform
