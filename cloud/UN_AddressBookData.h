#pragma once
// The account's address book in memory: the group and computer lists the views show, the
// page arithmetic of the pagers, the rules of a load (search text, sender, filters), the
// three server loads with token renewal and the one-time-code step, and the loader threads
// that hand the load steps to the main thread.

#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "COMPUTER_CLASS_2_0.h"
#include "GROUP_CLASS_2_0.h"
#include "UN_CustomTypes.h"
#include "UN_ThreadKit.h"

class TRestThread;

// The groups the views show; holds shared references, so a card that still refers to an
// entry keeps it alive after the list was cleared.
class TRemoteGroupList2_0 : public QList<std::shared_ptr<TGroup2_0>> {
 public:
  // The first group whose id_group equals the text exactly, else null.
  std::shared_ptr<TGroup2_0> Find(const QString& idgroup) const;
};

class TRemoteComputerList2_0 : public QList<std::shared_ptr<TComputer2_0>> {
 public:
  // The first computer whose id_computer equals the text exactly, else null.
  std::shared_ptr<TComputer2_0> Find(const QString& idcomputer) const;
};

// ---- Pages ----

inline constexpr int AB_GroupIndexDefault = 0;
inline constexpr int AB_GroupOffsetDefault = 19;
inline constexpr int AB_ComputerIndexDefault = 0;
inline constexpr int AB_ComputerOffsetDefault = 14;

// First and last list position of a page, both inclusive; empty when last < first.
struct TABPage {
  int first = 0;
  int last = -1;
  bool Empty() const { return last < first; }
  bool operator==(const TABPage&) const = default;
};
// The group column: from the index to the offset, the offset limited to the list's end.
TABPage AB_GroupPage(int Index, int Offset, int Count);
// The computer grid: as the groups, and a first position beyond the list starts at 0.
TABPage AB_ComputerPage(int Index, int Offset, int Count);

// The page a paging card asks for, from the first and last position drawn on its page.
struct TABPageMove {
  int index = 0;
  int offset = 0;
  bool operator==(const TABPageMove&) const = default;
};
TABPageMove AB_PageGroups(bool More, int Index, int Offset);
TABPageMove AB_PageComputers(bool More, int Index, int Offset);

// ---- Load rules ----

enum class TABSearch { Empty, TooShort, Search };
// 0 characters: Empty; 1 or 2: TooShort (a warning, nothing loads); 3 or more: Search.
TABSearch AB_SearchKind(const QString& Text);
// The paging cards' panel name; a reload from it keeps the page it set.
inline constexpr const char* AB_PagingSender = "scGPPanel_BackGround";
// A sender whose reload asks the server (not a paging card and no "More"/"Less" in its name).
bool AB_SenderAsksServer(const QString& SenderName);
// The filters of a request: 1 when the switch that shows them is off.
int AB_OnlineFilter(bool ShowComputersNotConnected);
int AB_NoGroupFilter(bool ShowComputersWithNoGroup);
// "1 computer", "0 computers", "7 computers".
QString AB_ComputerCountText(int Count);
// The text of a date-time of the server ("yyyy-mm-dd hh:nn:ss" or ISO 8601) in the system's
// format; empty for a text of 10 characters or fewer.
QString AB_LastConnectionText(const QString& Text);

// ---- The server loads ----

// What a load needs around the request thread (the address-book part gives the program's
// answers; tests give a fake).
class IABLoadHost {
 public:
  virtual ~IABLoadHost() = default;
  // Starts the thread and waits for its end while the window keeps running; its result.
  virtual bool Run(TRestThread& Thread) = 0;
  // The one-time-code step of a login that asked for it; true when the token was renewed.
  virtual bool Manage2FA(const QString& CookieName, const QString& CookieValue) = 0;
  // A new sign-in with the saved account after a 401.
  virtual bool RenewToken() = 0;
  // Stores the token of GV_TokenRestApiInfo after a renewal.
  virtual void StoreToken() = 0;
  // The account signed in without saving ("user|encrypted password"), or empty.
  virtual QString TempCurrentMA() = 0;
  // The two switches of the settings page.
  virtual bool ShowComputersNotConnected() = 0;
  virtual bool ShowComputersWithNoGroup() = 0;
  // Progress of a load: value and maximum of the group or computer circle (-1: unchanged).
  virtual void Progress(bool Groups, int Value, int Maximum) = 0;
};

// The loaded address book: groups and computers as the last loads left them. Passwords of
// the account's computers are not kept in the entries: each is held encrypted with the
// machine key beside them and handed out only for a connection.
class TAddressBookData {
 public:
  // Host: outlives the data.
  explicit TAddressBookData(IABLoadHost& Host);

  TRemoteGroupList2_0 groups2_0;
  TRemoteGroupList2_0 FilteredGruppi2_0;
  TRemoteComputerList2_0 computers2_0;
  TRemoteComputerList2_0 FilteredComputer2_0;

  // The three loads; each clears its pair before it asks and fills it on success.
  bool PopulateGroupList2_0();
  bool PopulateComputerList2_0(const QString& id_group);
  bool PopulateFilteredComputerList2_0(const QString& filter);
  // Linear search of computers2_0 by id_computer.
  std::shared_ptr<TComputer2_0> FindAddressBookComputer(const QString& id_computer) const;
  // The saved connection password of an entry (plain, for the connection only); empty when
  // none was loaded with it.
  QString TakeConnectionPassword(const QString& id_computer) const;

  // A load waits for the server.
  bool Busy() const { return busy_; }
  // How many times each operation was asked of the server (tests and the benchmark).
  int Requests() const { return requests_; }

 private:
  enum class TOp { Groups, Computers, Filtered };
  bool load(TOp Op, const QString& Argument);
  bool loadOnce(TOp Op, const QString& Argument);
  void clearComputers();
  void takeComputers(const QList<std::shared_ptr<TComputer2_0>>& List);

  IABLoadHost& host_;
  std::map<QString, QString> passwords_;  // id_computer -> password encrypted with the machine key
  int requests_ = 0;
  bool busy_ = false;
};

// A loader thread: polls a flag every 100 ms and, while it is set, hands the step to the
// main thread (queued; it never waits for the main thread). Owned by the part that starts it,
// stopped and joined by it; a step handed over is not handed over again until it has run.
class TAddressBookLoaderThread {
 public:
  // Flag: the request; Post: hands a function to the main thread.
  TAddressBookLoaderThread(std::atomic<bool>& Flag, std::function<void()> Step,
                           std::function<void(std::function<void()>)> Post);
  ~TAddressBookLoaderThread();
  TAddressBookLoaderThread(const TAddressBookLoaderThread&) = delete;
  TAddressBookLoaderThread& operator=(const TAddressBookLoaderThread&) = delete;

  // Nothing more is handed over; the thread ends after its current wait.
  void Terminate();
  bool Terminated() const { return stop_.load(); }
  // Waits for the thread's end (after Terminate: at once).
  void Join();

 private:
  bool tick();

  std::atomic<bool>& flag_;
  std::function<void()> step_;
  std::function<void(std::function<void()>)> post_;
  std::shared_ptr<std::atomic<bool>> busy_ = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> stop_{false};
  TPeriodicLoop loop_{QStringLiteral("TAddressBookLoaderThread")};
};
