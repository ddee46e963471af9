// glib's headers name struct members "signals": they come before any Qt header.
#define POLKIT_AGENT_I_KNOW_API_IS_SUBJECT_TO_CHANGE
#include <polkit/polkit.h>
#include <polkitagent/polkitagent.h>
#include <security/pam_appl.h>

#include "Authentication.h"

#include <grp.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "Registry.h"
#include "Sessions.h"

namespace corvane::platform {

namespace {

const QString kElevationKey = QStringLiteral("\\SOFTWARE\\CorvaneRemote\\Elevation");

QString setting(const QString& name, const QString& fallback) {
  // A value that is missing or blank gives the fallback; any other is returned without its outer
  // spaces.
  const auto value = registry::readString(RegHive::LocalMachine, kElevationKey, name);
  return value && !value->trimmed().isEmpty() ? value->trimmed() : fallback;
}

// What converse reads through PAM's data pointer. It has to live until pam_end.
struct Conversation {
  QByteArray user;
  QByteArray password;
};

int converse(int count, const pam_message** messages, pam_response** responses, void* data) {
  const auto* c = static_cast<const Conversation*>(data);
  // PAM releases the answers with free(), hence calloc and strdup instead of new. The zeroed array
  // leaves resp null for messages that are not prompts, such as information or error texts.
  auto* answers = static_cast<pam_response*>(std::calloc(size_t(count), sizeof(pam_response)));
  if (!answers) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    const int style = messages[i]->msg_style;
    // The kind of prompt decides the answer: hidden input gets the password, visible input the
    // user name. The prompt text is not looked at.
    if (style == PAM_PROMPT_ECHO_OFF) answers[i].resp = ::strdup(c->password.constData());
    if (style == PAM_PROMPT_ECHO_ON) answers[i].resp = ::strdup(c->user.constData());
  }
  *responses = answers;
  return PAM_SUCCESS;
}

}  // namespace

QString administratorGroup() { return setting(QStringLiteral("AdministratorGroup"), QStringLiteral("sudo")); }

QString pamService() { return setting(QStringLiteral("PamService"), QStringLiteral("corvane-remote")); }

bool isAdministratorName(const QString& user) {
  const auto account = userByName(user);
  if (!account) return false;
  // Root counts as administrator whether or not it is in the group, and even if the group does not
  // exist.
  if (account->uid == 0) return true;
  const group* admins = ::getgrnam(administratorGroup().toLocal8Bit().constData());
  if (!admins) return false;
  const QByteArray name = account->name.toLocal8Bit();
  int n = 64;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  // With too few slots the call fails and writes the needed number to n: for 70 groups the first
  // try with 64 sets n to 70, and the second fits. The account's primary group is part of the
  // list.
  if (::getgrouplist(name.constData(), account->gid, groups.data(), &n) < 0) {
    groups.resize(size_t(n));
    if (::getgrouplist(name.constData(), account->gid, groups.data(), &n) < 0) return false;
  }
  // Cuts the list to the groups really found. With 5 groups, the other 59 zero entries would
  // otherwise pass for membership of gid 0.
  groups.resize(size_t(n));
  for (gid_t gid : groups)
    if (gid == admins->gr_gid) return true;
  return false;
}

// Asks PAM in two steps, the password and then the account's state, and sorts the result into
// three answers. The text in error is set when the answer is not Accepted.
PasswordCheck checkPassword(const QString& service, const QString& user, const QString& password, QString* error) {
  Conversation c{user.toLocal8Bit(), password.toLocal8Bit()};
  const pam_conv conv{&converse, &c};
  pam_handle_t* handle = nullptr;
  int rc = ::pam_start(service.toLocal8Bit().constData(), c.user.constData(), &conv, &handle);
  if (rc != PAM_SUCCESS) {
    if (error) *error = QStringLiteral("pam_start failed (%1)").arg(rc);
    return PasswordCheck::Failed;
  }
  rc = ::pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  // A right password is not enough: an expired account, for instance, is refused at this step.
  if (rc == PAM_SUCCESS) rc = ::pam_acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  // The text is fetched while the handle still exists, so this stays ahead of pam_end.
  if (error && rc != PAM_SUCCESS) *error = QString::fromLocal8Bit(::pam_strerror(handle, rc));
  ::pam_end(handle, rc);
  // Overwrites the local byte copy once PAM is done with it; the caller's QString is not touched.
  c.password.fill('\0');
  // Rejected means PAM turned down this user or password, including one that must be changed
  // first. Other errors, such as a broken PAM setup, are Failed, so the caller can tell them from
  // a wrong password.
  switch (rc) {
    case PAM_SUCCESS:
      return PasswordCheck::Accepted;
    case PAM_AUTH_ERR:
    case PAM_USER_UNKNOWN:
    case PAM_MAXTRIES:
    case PAM_ACCT_EXPIRED:
    case PAM_PERM_DENIED:
    case PAM_NEW_AUTHTOK_REQD:
      return PasswordCheck::Rejected;
    default:
      return PasswordCheck::Failed;
  }
}

}  // namespace corvane::platform

// ---- the polkit authentication agent ------------------------------------------------------

namespace {

namespace pf = corvane::platform;

// What one start asks of its agent and what came of it. The agent runs on polkit's own thread.
struct AgentRequest {
  QByteArray user;
  QByteArray password;
  // Guards asked, outcome and error. The credentials are written before the agent is registered
  // and wiped after it is unregistered, so the agent reads them without the lock.
  std::mutex mutex;
  bool asked = false;
  // Stays NotAsked when polkit decides without consulting the agent.
  pf::AgentOutcome outcome = pf::AgentOutcome::NotAsked;
  QString error;

  void finish(pf::AgentOutcome o, const QString& why) {
    // Takes the mutex itself, so callers must not hold it.
    std::lock_guard<std::mutex> lock(mutex);
    outcome = o;
    error = why;
  }
};

}  // namespace

extern "C" {

struct CorvaneAgent {
  // Must stay the first member: GObject and agentBegin treat a pointer to the listener as a
  // pointer to the whole struct.
  PolkitAgentListener parent;
  // Borrowed from the stack of startElevatedAs, not owned.
  AgentRequest* request;
};

struct CorvaneAgentClass {
  PolkitAgentListenerClass parent_class;
};

// Generates corvane_agent_get_type and expects corvane_agent_init and corvane_agent_class_init,
// which are defined further down under exactly these names.
G_DEFINE_TYPE(CorvaneAgent, corvane_agent, POLKIT_AGENT_TYPE_LISTENER)

}  // extern "C"

namespace {

// Links one polkit session to its request and task. agentBegin allocates it, and sessionCompleted
// deletes it and drops the task reference it carries.
struct SessionRun {
  AgentRequest* request;
  GTask* task;
};

void sessionRequest(PolkitAgentSession* session, const gchar* /*prompt*/, gboolean /*echoOn*/, gpointer data) {
  // The session is already bound to one identity, so whatever the prompt says, the password is the
  // answer.
  polkit_agent_session_response(session, static_cast<SessionRun*>(data)->request->password.constData());
}

void sessionCompleted(PolkitAgentSession* session, gboolean gained, gpointer data) {
  auto* run = static_cast<SessionRun*>(data);
  if (gained) {
    run->request->finish(pf::AgentOutcome::Accepted, QString());
    g_task_return_boolean(run->task, TRUE);
  } else {
    run->request->finish(pf::AgentOutcome::Rejected, QStringLiteral("polkit's helper refused the credentials"));
    g_task_return_new_error(run->task, POLKIT_ERROR, POLKIT_ERROR_FAILED, "Authentication failed");
  }
  g_object_unref(run->task);
  // The handlers go before run is deleted, so a later signal cannot reach freed memory. The
  // session reference from agentBegin is dropped last.
  g_signal_handlers_disconnect_by_data(session, data);
  delete run;
  g_object_unref(session);
}

void agentBegin(PolkitAgentListener* listener, const gchar* /*actionId*/, const gchar* /*message*/,
                const gchar* /*iconName*/, PolkitDetails* /*details*/, const gchar* cookie, GList* identities,
                GCancellable* cancellable, GAsyncReadyCallback callback, gpointer userData) {
  AgentRequest* request = reinterpret_cast<CorvaneAgent*>(listener)->request;
  GTask* task = g_task_new(listener, cancellable, callback, userData);
  bool again;
  {
    std::lock_guard<std::mutex> lock(request->mutex);
    // Reading and setting the flag under one lock lets exactly one request count as the first.
    again = request->asked;
    request->asked = true;
  }
  // The credentials answer once: a second request would be polkit asking again after a failure.
  PolkitIdentity* identity = nullptr;
  // On a repeat the loop is skipped and identity stays null, so the request fails below without
  // trying the password again.
  for (GList* l = identities; l && !again; l = l->next) {
    auto* candidate = static_cast<PolkitIdentity*>(l->data);
    if (!POLKIT_IS_UNIX_USER(candidate)) continue;
    const gchar* name = polkit_unix_user_get_name(POLKIT_UNIX_USER(candidate));
    if (name && request->user == name) identity = candidate;
  }
  if (!identity) {
    // On a repeat the outcome of the first try is kept: a Rejected does not turn into NotOffered.
    if (!again) request->finish(pf::AgentOutcome::NotOffered, QStringLiteral("polkit does not offer this account"));
    g_task_return_new_error(task, POLKIT_ERROR, POLKIT_ERROR_FAILED, "No such administrator");
    g_object_unref(task);
    return;
  }
  PolkitAgentSession* session = polkit_agent_session_new(identity, cookie);
  auto* run = new SessionRun{request, task};
  // Both handlers are connected before the session starts, so no prompt or result is missed.
  g_signal_connect(session, "request", G_CALLBACK(sessionRequest), run);
  g_signal_connect(session, "completed", G_CALLBACK(sessionCompleted), run);
  polkit_agent_session_initiate(session);
}

gboolean agentFinish(PolkitAgentListener* /*listener*/, GAsyncResult* result, GError** error) {
  // Hands polkit what was stored by g_task_return_boolean or g_task_return_new_error.
  return g_task_propagate_boolean(G_TASK(result), error);
}

}  // namespace

extern "C" {

static void corvane_agent_init(CorvaneAgent* agent) { agent->request = nullptr; }

static void corvane_agent_class_init(CorvaneAgentClass* klass) {
  auto* listener = POLKIT_AGENT_LISTENER_CLASS(klass);
  listener->initiate_authentication = agentBegin;
  listener->initiate_authentication_finish = agentFinish;
}

}  // extern "C"

namespace corvane::platform {

CredentialStart startElevatedAs(const QString& program, const QStringList& arguments, const QStringList& environment,
                                const QString& user, const QString& password, const QByteArray& input) {
  CredentialStart out;
  AgentRequest request;
  request.user = user.toLocal8Bit();
  request.password = password.toLocal8Bit();
  auto* agent = static_cast<CorvaneAgent*>(g_object_new(corvane_agent_get_type(), nullptr));
  // Set before registering, since polkit may call agentBegin as soon as the agent is known.
  agent->request = &request;
  // pkexec asks polkit for its parent, this process: the agent stands for this process alone.
  PolkitSubject* subject = polkit_unix_process_new_for_owner(::getpid(), 0, ::getuid());
  GError* error = nullptr;
  // With its own thread the agent can answer while this thread is busy in startElevated, and no
  // main loop is needed here.
  gpointer handle = polkit_agent_listener_register(POLKIT_AGENT_LISTENER(agent), POLKIT_AGENT_REGISTER_FLAGS_RUN_IN_THREAD,
                                                   subject, "/com/corvane/Remote/AuthenticationAgent", nullptr, &error);
  g_object_unref(subject);
  if (!handle) {
    out.agent = AgentOutcome::Failed;
    out.agentError = QString::fromUtf8(error ? error->message : "the agent could not be registered");
    if (error) g_error_free(error);
    g_object_unref(agent);
    request.password.fill('\0');
    return out;
  }
  out.start = startElevated(program, arguments, environment, input);
  // Unregistered before the function returns, because the agent points to the local request. The
  // password is wiped after this, when no session needs it any more.
  polkit_agent_listener_unregister(handle);
  g_object_unref(agent);
  request.password.fill('\0');
  std::lock_guard<std::mutex> lock(request.mutex);
  // Says how the authentication went, while out.start holds the result of the start itself; a
  // caller may need both.
  out.agent = request.outcome;
  out.agentError = request.error;
  return out;
}

}  // namespace corvane::platform
