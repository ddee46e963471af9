#pragma once
// Requests one computer makes of another without a session: "AUTOELEVATE" (restart this
// program under an administrator account with the credentials the controller's user typed)
// and "wol" / "wolok" (send wake-on-LAN packets into this computer's network on behalf of
// another one, and confirm it).
//
// An elevation request is taken only from a controller connected to this computer right now
// and asks the local user unless the settings say that no confirmation is needed (then the
// credentials alone decide); its credentials never reach a log and are wiped once the platform
// call returns. A "wol" request is taken only from a computer of the same account or
// a connected controller, and "wolok" goes back only when packets really went out.

#include <QString>

#include <cstdint>
#include <functional>

#include "UN_SignallingProtocol.h"

// Results of the platform's restart under an administrator account.
enum class TElevationResult : int { Started = 0, NotAdmin = 1, WrongCredentials = 2, Error = 3, Aborted = 4,
                                    NotExecuted = 5 };

struct TElevationHooks {
  std::function<bool(const QString& Id)> IsConnectedController;
  // Whether the local user must confirm ("Require confirmation to elevate"); unset: required.
  std::function<bool()> ConsentRequired;
  // The confirmation box for the grouped ID. Returns at once; Answer(true for "Yes") is called
  // when the user answered (before the call returns when the question is not asked).
  std::function<void(const QString& GroupedId, std::function<void(bool Yes)> Answer)> AskConsent;
  // Runs Work once the handling of the message has returned (the program: queued to the main
  // thread); unset: at once. The elevation without a question goes through it.
  std::function<void(std::function<void()> Work)> Later;
  // The platform's restart; LastError set beside the result.
  std::function<int(const QString& User, const QString& Password, const QString& Domain, uint32_t& LastError)> Elevate;
  std::function<void(const QString& Title, const QString& Text)> Notice;  // tray notice
  std::function<QString()> NoticeTitle;  // the program's display name and version
  // The elevated copy was started: this one hands over and ends.
  std::function<void()> HandOverToElevatedCopy;
  std::function<QString(const QString&)> Translate;  // default: as given
};

// The notice and the log line of a failed elevation (untranslated; no notice for Started).
struct TElevationOutcome {
  QString Notice;
  QString LogLine;
  bool Forced = true;
};
TElevationOutcome RE_ElevationOutcome(int Result, uint32_t LastError);

// A received "AUTOELEVATE" (the whole envelope). Returns once the request is refused, asked or
// handed to Later: the elevation and its outcome follow the user's answer. True when the
// request was taken (not refused at once). One elevation at a time: a request that comes while
// another one's elevation waits to start or runs is refused at once and logged.
bool RE_ReceiveAutoElevate(const QString& From, const TSignalJson& Envelope, const TElevationHooks& Hooks);

// The "AUTOELEVATE" message for the computer Id; logged (debug log only) without the password.
QString RE_AutoElevateMessage(const TSignalOwnValues& Own, const QString& Id, const QString& UserName,
                              const QString& Password, const QString& Domain);

// The signalling server answers a peer message it does not pass on with "IDNOTFOUND", which
// names no computer. A request to elevate written to the server waits kElevationRefusalMs for
// it: the first refusal within that time is that request's (taken once, oldest first).
inline constexpr int64_t kElevationRefusalMs = 10000;
void RE_NoteElevationSent(const QString& Id, int64_t NowMs);
// The host of the request to elevate that the server's refusal answers; empty when none waits.
QString RE_TakeRefusedElevation(int64_t NowMs);

struct TWolHooks {
  std::function<bool(const QString& Id)> SameAccount;
  std::function<bool(const QString& Id)> IsConnectedController;
  // Sends the packets for the MAC list; true only when they went out.
  std::function<bool(const QString& MacAddresses)> Wake;
  std::function<void(const QString& Text)> SendText;
  std::function<TSignalOwnValues()> OwnValues;
};

// A received "wol"; true when packets went out.
bool RE_ReceiveWol(const QString& From, const TSignalJson& Payload, const TWolHooks& Hooks);
// The "wol" message to DestClient (payload: the MAC list and the answer switch).
QString RE_WolMessage(const TSignalOwnValues& Own, const QString& DestClient, const QString& MacAddresses,
                      const QString& GiveSocketMsgBack);
