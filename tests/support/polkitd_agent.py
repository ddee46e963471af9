'''polkitd mock with the authentication-agent road

python3-dbusmock's polkitd template answers CheckAuthorization from a list and ignores agents.
This one also plays polkit's part towards an authentication agent, as polkitd does for an action
whose rule is "auth_admin":

- RegisterAuthenticationAgent / UnregisterAuthenticationAgent keep the agents (bus name, path).
- CheckAuthorization of an action set with SetAdminActions, with AllowUserInteraction (flag 1):
  the agent registered last is asked BeginAuthentication(action, message, icon, details,
  cookie, identities) where identities are the members of the administrator group (the
  "admin_group" parameter, "sudo" by default) as unix-user identities. The action is authorised
  when, before BeginAuthentication returns, a process running as root answered
  AuthenticationAgentResponse2 (or AuthenticationAgentResponse) with that cookie, as polkit's
  setuid helper does after PAM accepted the password. Without an agent: a challenge (not
  authorised, is_challenge true), as polkitd answers.
- Actions set with SetAllowed are authorised at once, anything else refused.
- HoldAnswers(True) keeps every CheckAuthorization waiting, as a prompt that stands does, until
  HoldAnswers(False) answers them as above; HeldAnswers says how many wait, Checks how many
  came in all.
'''

import grp
import pwd

import dbus

from dbusmock import MOCK_IFACE

BUS_NAME = 'org.freedesktop.PolicyKit1'
MAIN_OBJ = '/org/freedesktop/PolicyKit1/Authority'
MAIN_IFACE = 'org.freedesktop.PolicyKit1.Authority'
AGENT_IFACE = 'org.freedesktop.PolicyKit1.AuthenticationAgent'
SYSTEM_BUS = True


def load(mock, parameters):
    mock.AddProperties(MAIN_IFACE,
                       dbus.Dictionary({
                           'BackendName': 'local',
                           'BackendVersion': '0.8.15',
                           'BackendFeatures': dbus.UInt32(1, variant_level=1),
                       }, signature='sv'))
    mock.allowed = []
    mock.admin_actions = []
    mock.agents = []
    mock.answered = {}
    mock.cookies = 0
    mock.admin_group = parameters.get('admin_group', 'sudo')
    mock.holding = False
    mock.held = []
    mock.checks = 0


def _administrators(group):
    try:
        members = grp.getgrnam(group).gr_mem
    except KeyError:
        return []
    out = []
    for name in members:
        try:
            uid = pwd.getpwnam(name).pw_uid
        except KeyError:
            continue
        out.append(dbus.Struct(('unix-user', {'uid': dbus.UInt32(uid, variant_level=1)}), signature='sa{sv}'))
    return out


@dbus.service.method(MAIN_IFACE,
                     in_signature='(sa{sv})sa{ss}us',
                     out_signature='(bba{ss})',
                     async_callbacks=('ok_cb', 'err_cb'))
def CheckAuthorization(self, _subject, action_id, details, flags, _cancellation_id, ok_cb, err_cb):
    self.checks += 1
    if self.holding:
        self.held.append(lambda: _check(self, action_id, details, flags, ok_cb))
        return
    _check(self, action_id, details, flags, ok_cb)


def _check(self, action_id, details, flags, ok_cb):
    if action_id in self.allowed:
        ok_cb((True, False, {}))
        return
    if action_id not in self.admin_actions:
        ok_cb((False, False, {}))
        return
    if not (flags & 1) or not self.agents:
        ok_cb((False, True, {}))
        return
    self.cookies += 1
    cookie = 'mock-cookie-%d' % self.cookies
    bus_name, path = self.agents[-1]
    agent = dbus.Interface(self.connection.get_object(bus_name, path), AGENT_IFACE)
    agent.BeginAuthentication(action_id, 'Authentication is needed to run a program as root', 'dialog-password',
                              dbus.Dictionary(details, signature='ss'), cookie,
                              dbus.Array(_administrators(self.admin_group), signature='(sa{sv})'),
                              reply_handler=lambda: ok_cb((cookie in self.answered, False, {})),
                              error_handler=lambda _e: ok_cb((False, False, {})),
                              timeout=120)


@dbus.service.method(MAIN_IFACE, in_signature='(sa{sv})ss', sender_keyword='sender')
def RegisterAuthenticationAgent(self, _subject, _locale, object_path, sender=None):
    self.agents.append((sender, object_path))


@dbus.service.method(MAIN_IFACE, in_signature='(sa{sv})ssa{sv}', sender_keyword='sender')
def RegisterAuthenticationAgentWithOptions(self, _subject, _locale, object_path, _options, sender=None):
    self.agents.append((sender, object_path))


@dbus.service.method(MAIN_IFACE, in_signature='(sa{sv})s', sender_keyword='sender')
def UnregisterAuthenticationAgent(self, _subject, object_path, sender=None):
    self.agents = [a for a in self.agents if a != (sender, object_path)]


def _answer(self, cookie, sender):
    bus = dbus.Interface(self.connection.get_object('org.freedesktop.DBus', '/org/freedesktop/DBus'),
                         'org.freedesktop.DBus')
    if int(bus.GetConnectionUnixUser(sender)) != 0:
        raise dbus.exceptions.DBusException('Only root may answer an authentication',
                                            name='org.freedesktop.PolicyKit1.Error.NotAuthorized')
    self.answered[str(cookie)] = True


@dbus.service.method(MAIN_IFACE, in_signature='us(sa{sv})', sender_keyword='sender')
def AuthenticationAgentResponse2(self, _uid, cookie, _identity, sender=None):
    _answer(self, cookie, sender)


@dbus.service.method(MAIN_IFACE, in_signature='s(sa{sv})', sender_keyword='sender')
def AuthenticationAgentResponse(self, cookie, _identity, sender=None):
    _answer(self, cookie, sender)


@dbus.service.method(MOCK_IFACE, in_signature='as', out_signature='')
def SetAllowed(self, actions):
    '''Actions authorised without asking'''
    self.allowed = actions


@dbus.service.method(MOCK_IFACE, in_signature='as', out_signature='')
def SetAdminActions(self, actions):
    '''Actions that need an administrator's authentication through the agent'''
    self.admin_actions = actions


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='i')
def AnsweredCount(self):
    '''How many authentications a root process answered'''
    return len(self.answered)


@dbus.service.method(MOCK_IFACE, in_signature='b', out_signature='')
def HoldAnswers(self, hold):
    '''Keeps the answers to CheckAuthorization waiting (True), or gives the waiting ones (False)'''
    self.holding = bool(hold)
    if not self.holding:
        held, self.held = self.held, []
        for answer in held:
            answer()


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='i')
def HeldAnswers(self):
    '''How many CheckAuthorization calls wait for their answer'''
    return len(self.held)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='i')
def Checks(self):
    '''How many CheckAuthorization calls came'''
    return self.checks
