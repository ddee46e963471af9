/*
 * Keeps the account's groups and computers in memory and fills them from the server, one load at a
 * time. A request passes through load, which refuses a second one while the first waits, to
 * loadOnce, which runs a TRestThread through the host, copies the result into the lists and asks
 * once more after a renewed token or a completed code step. Passwords are moved out of the entries
 * on arrival and held encrypted until TakeConnectionPassword is called. TAddressBookLoaderThread
 * polls a request flag and posts steps to the main thread; the free functions compute pages,
 * filters and texts from their arguments alone.
 */
#include "UN_AddressBookData.h"

#include <chrono>
#include <optional>

#include "UN_DateTimeFunctions.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_Guard.h"
#include "UN_RestThread.h"

std::shared_ptr<TGroup2_0> TRemoteGroupList2_0::Find(const QString& idgroup) const {
  for (const auto& g : *this)
    if (g && g->id_group == idgroup) return g;
  return nullptr;
}

std::shared_ptr<TComputer2_0> TRemoteComputerList2_0::Find(const QString& idcomputer) const {
  for (const auto& c : *this)
    if (c && c->id_computer == idcomputer) return c;
  return nullptr;
}

// ---- Pages ----

TABPage AB_GroupPage(int Index, int Offset, int Count) {
  TABPage p;
  p.first = Index;
  // An empty list gives last = -1, so the page is empty. An Index past the end does the same:
  // Index 45 with 30 groups gives 45..29.
  p.last = Offset >= Count ? Count - 1 : Offset;
  return p;
}

TABPage AB_ComputerPage(int Index, int Offset, int Count) {
  TABPage p;
  p.last = Offset >= Count ? Count - 1 : Offset;
  // Unlike the group column, a start past the end falls back to the top: Index 30, Offset 74 with
  // 20 computers gives 0..19.
  p.first = Index > Count - 1 ? 0 : Index;
  return p;
}

// Going forward, the end grows by 10 and the start stays at 0 until the end reaches 40: 0..19,
// 0..29, 0..39, 9..49, 19..59. Going back retraces the same pages.
TABPageMove AB_PageGroups(bool More, int Index, int Offset) {
  TABPageMove m{Index, Offset};
  if (More) {
    m.offset += 10;
    // The first shift goes to 9, not 10; the backward branch relies on this when it pairs an end
    // of 49 with a start of 9.
    if (m.offset >= 40) m.index = Index == 0 ? Index + 9 : Index + 10;
    return m;
  }
  m.offset -= 10;
  // Never goes back past the default first page 0..19, whatever end a short list had left on the
  // page.
  if (m.offset <= 19) {
    m.offset = 19;
    m.index = 0;
  }
  if (m.offset == 49) m.index = 9;
  else if (m.offset < 49) m.index = 0;
  else m.index -= 10;
  return m;
}

// Same scheme in steps of 15: 0..14, 0..29, 0..44, 15..59, 30..74, and back through the same
// pages.
TABPageMove AB_PageComputers(bool More, int Index, int Offset) {
  TABPageMove m{Index, Offset};
  if (More) {
    m.offset += 15;
    if (m.offset > 44) m.index += 15;
    return m;
  }
  m.offset -= 15;
  if (m.offset <= 15) {
    m.offset = 14;
    m.index = 0;
  }
  // An end of 59 belongs to the first shifted page, which starts at 15; a smaller end belongs to a
  // page starting at 0. So 30..74 goes back to 15..59 and then to 0..44.
  if (m.offset == 59) m.index = 15;
  else if (m.offset < 59) m.index = 0;
  else m.index -= 15;
  return m;
}

// ---- Load rules ----

TABSearch AB_SearchKind(const QString& Text) {
  if (Text.isEmpty()) return TABSearch::Empty;
  return Text.size() <= 2 ? TABSearch::TooShort : TABSearch::Search;
}

bool AB_SenderAsksServer(const QString& SenderName) {
  return SenderName != QLatin1String(AB_PagingSender) && !SenderName.contains(QLatin1String("More")) &&
         !SenderName.contains(QLatin1String("Less"));
}

int AB_OnlineFilter(bool ShowComputersNotConnected) { return ShowComputersNotConnected ? 0 : 1; }
int AB_NoGroupFilter(bool ShowComputersWithNoGroup) { return ShowComputersWithNoGroup ? 0 : 1; }

QString AB_ComputerCountText(int Count) {
  return QString::number(Count) + (Count == 1 ? QStringLiteral(" computer") : QStringLiteral(" computers"));
}

QString AB_LastConnectionText(const QString& Text) {
  const QString t = Text.trimmed();
  // Ten characters hold a date without a time, which gives no text.
  if (t.size() <= 10) return QString();
  // "yyyy-mm-dd hh:nn:ss" by character positions; a "T" between date and time reads the same.
  const QDate d(t.mid(0, 4).toInt(), t.mid(5, 2).toInt(), t.mid(8, 2).toInt());
  // Seconds are read only when both digits are present: "2024-05-01 10:30" has 16 characters and
  // gets second 0.
  const QTime tm(t.mid(11, 2).toInt(), t.mid(14, 2).toInt(), t.size() >= 19 ? t.mid(17, 2).toInt() : 0);
  // A part that is not a number reads as 0, so an unreadable month or day ends here as an invalid
  // date.
  if (!d.isValid() || !tm.isValid()) return QString();
  return DTF_DateTimeToSystemText(DTF_FromQDateTime(QDateTime(d, tm)));
}

// ---- The server loads ----

TAddressBookData::TAddressBookData(IABLoadHost& Host) : host_(Host) {}

bool TAddressBookData::PopulateGroupList2_0() { return load(TOp::Groups, QString()); }
bool TAddressBookData::PopulateComputerList2_0(const QString& id_group) { return load(TOp::Computers, id_group); }
bool TAddressBookData::PopulateFilteredComputerList2_0(const QString& filter) {
  return load(TOp::Filtered, filter);
}

std::shared_ptr<TComputer2_0> TAddressBookData::FindAddressBookComputer(const QString& id_computer) const {
  return computers2_0.Find(id_computer);
}

// Decrypts on each call and leaves the stored entry in place, so the same computer can be
// connected to again until the next load clears passwords_.
QString TAddressBookData::TakeConnectionPassword(const QString& id_computer) const {
  const auto it = passwords_.find(id_computer);
  return it == passwords_.end() ? QString() : DecryptWithMachineKey(it->second);
}

void TAddressBookData::clearComputers() {
  computers2_0.clear();
  FilteredComputer2_0.clear();
  passwords_.clear();
}

// Both lists receive the same shared object, so a change to an entry shows in either. Null entries
// are skipped.
void TAddressBookData::takeComputers(const QList<std::shared_ptr<TComputer2_0>>& List) {
  for (const auto& c : List) {
    if (!c) continue;
    if (!c->password_remote.isEmpty()) {
      passwords_[c->id_computer] = EncryptWithMachineKey(c->password_remote);
      // The characters are overwritten before the string is emptied, because clear alone would not
      // wipe them. The entry is shared with the request's own list, so the plain text disappears
      // from there too.
      c->password_remote.fill(QChar(0));
      c->password_remote.clear();
    }
    computers2_0.append(c);
    FilteredComputer2_0.append(c);
  }
}

// The host keeps the window running while it waits, so a user action can call a load again from
// inside the first one. Without busy_ the inner load would clear the lists the outer one is about
// to fill.
bool TAddressBookData::load(TOp Op, const QString& Argument) {
  if (busy_) {
    GF_WriteLog(QStringLiteral("[TPrimaryForm.AddressBook] a load is still waiting for the server"));
    return false;
  }
  busy_ = true;
  const bool ok = loadOnce(Op, Argument);
  busy_ = false;
  return ok;
}

bool TAddressBookData::loadOnce(TOp Op, const QString& Argument) {
  // Indexed by the value of TOp, as is kErr below; the order must follow the enum.
  static const char* const kNames[] = {"PopulateGroupList2_0", "PopulateComputerList2_0",
                                       "PopulateFilteredComputerList2_0"};
  const QString name = QStringLiteral("[TPrimaryForm.") + QLatin1String(kNames[int(Op)]) + QStringLiteral("]");
  auto progress = [this](bool groups, int value, int maximum) { host_.Progress(groups, value, maximum); };
  // One repeat after a renewed token or a completed one-time-code step.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The answer of this attempt; none: ask again.
    const std::optional<bool> done = UN_Attempt(
        [&]() -> std::optional<bool> {
          // Groups clears only the groups, Computers only the computers, Filtered both, so opening
          // a group leaves the group column as it was. The clearing comes before the request and
          // is repeated for the second attempt; after a failure the cleared lists stay empty.
          if (Op != TOp::Computers) {
            groups2_0.clear();
            FilteredGruppi2_0.clear();
          }
          if (Op != TOp::Groups) clearComputers();
          if (Op != TOp::Computers) progress(true, 0, 100);
          const CT_TThreadOperation operation = Op == TOp::Groups      ? CT_TThreadOperation::oGetGroups
                                                : Op == TOp::Computers ? CT_TThreadOperation::oGetComputersInGroup
                                                                       : CT_TThreadOperation::oGetFilteredComputers;
          auto th = std::make_unique<TRestThread>(operation);
          th->_tempCurrentMA = host_.TempCurrentMA();
          // Read anew on each attempt, so the repeat picks up the renewed token. The request
          // thread gets bare pointers and does not own these objects.
          th->_OperatorInfo = GV_OperatorInfo.get();
          th->_TokenRestApiInfo = GV_TokenRestApiInfo.get();
          th->_online = AB_OnlineFilter(host_.ShowComputersNotConnected());
          if (Op != TOp::Computers)
            th->_ifnotindefgroup =
                AB_NoGroupFilter(host_.ShowComputersWithNoGroup());
          if (Op == TOp::Computers) th->_id_group = Argument;
          if (Op == TOp::Filtered) th->_filter = Argument;
          ++requests_;
          const bool ok = host_.Run(*th);
          if (ok && th->get_result()) {
            if (Op == TOp::Groups) {
              const auto groups = th->get_Groups2_0();
              const int n = groups ? int(groups->size()) : 0;
              progress(true, 0, n);
              int k = 0;
              if (groups)
                for (const auto& g : *groups) {
                  if (!g) continue;
                  groups2_0.append(g);
                  FilteredGruppi2_0.append(g);
                  // k counts only the groups taken over; the call after the loop sets the circle
                  // to full even if null entries were skipped.
                  progress(true, ++k, -1);
                }
              progress(true, n, n);
            } else {
              const auto computers = th->get_Computers2_0();
              const auto groups = th->get_Groups2_0();
              const int n = (computers ? int(computers->size()) : 0) + (groups ? int(groups->size()) : 0);
              if (Op == TOp::Filtered) progress(true, 0, n);
              if (computers) takeComputers(*computers);
              progress(Op != TOp::Filtered, computers ? int(computers->size()) : 0, -1);
              if (Op == TOp::Filtered && groups)
                for (const auto& g : *groups) {
                  if (!g) continue;
                  groups2_0.append(g);
                  FilteredGruppi2_0.append(g);
                }
              if (Op == TOp::Filtered) progress(true, n, n);
            }
            return true;
          }
          const int status = th->GetstatusCode();
          const QString err = th->get_msg_err();
          switch (Op) {
            case TOp::Groups:
              GF_WriteLog(name + QStringLiteral(" GetGroups fails with status code ") + QString::number(status) +
                          QStringLiteral(" : ") + err);
              break;
            case TOp::Computers:
              GF_WriteLog(name + QStringLiteral(" GetComputersInGroup fails with status code: ") +
                          QString::number(status));
              break;
            case TOp::Filtered:
              GF_WriteLog(name + QStringLiteral(" GetFilteredComputers fails with status code ") +
                          QString::number(status));
              break;
          }
          // Completes the circle that was opened at 0 of 100 before the request; a Computers load
          // opened none.
          if (Op != TOp::Computers) progress(true, 100, 100);
          // A second failure is final, so a server that keeps answering 401 cannot cause an
          // endless loop.
          if (attempt > 0) return false;
          bool renewed = false;
          // Tested before the status, so a 401 that carries this text leads to the code step and
          // not to a new sign-in.
          if (err == QLatin1String("Require2FA")) {
            renewed = host_.Manage2FA(th->CookieNameRT(), th->CookieValueRT());
          } else if (status == 401) {
            renewed = host_.RenewToken();
          }
          if (!renewed) return false;
          host_.StoreToken();
          // No answer yet: the loop goes round once more with the renewed token.
          return std::nullopt;
        },
        [&](const std::exception& e) -> std::optional<bool> {
          static const char* const kErr[] = {" Error - ", " - error: ", " - "};
          GF_WriteLog(name + QLatin1String(kErr[int(Op)]) + QString::fromUtf8(e.what()));
          return false;
        });
    if (done) return *done;
  }
  // Not reached in practice, since the second attempt always returns true or false.
  return false;
}

// ---- Loader thread ----

TAddressBookLoaderThread::TAddressBookLoaderThread(std::atomic<bool>& Flag, std::function<void()> Step,
                                                   std::function<void(std::function<void()>)> Post)
    : flag_(Flag), step_(std::move(Step)), post_(std::move(Post)) {
  // Started last, when the members that tick uses are all set. Flag is held by reference and must
  // outlive this object.
  loop_.Start(std::chrono::milliseconds(100), [this] { return tick(); });
}

// The loop has to end before the members go away, because tick uses them from the other thread.
TAddressBookLoaderThread::~TAddressBookLoaderThread() {
  Terminate();
  Join();
}

// Only sets the mark; the next tick sees it and ends the loop. A step already posted can still
// run.
void TAddressBookLoaderThread::Terminate() { stop_ = true; }

void TAddressBookLoaderThread::Join() { loop_.Stop(); }

bool TAddressBookLoaderThread::tick() {
  if (stop_.load()) return false;
  // The exchange claims the slot in one operation and only when the flag is set. The flag is not
  // reset here: while it stays set, the step is posted again after each run.
  if (flag_.load() && !busy_->exchange(true)) {
    // The posted function holds its own copies and not this object, so it stays valid if it runs
    // after the loader was destroyed.
    auto busy = busy_;
    auto step = step_;
    post_([busy, step] {
      step();
      busy->store(false);
    });
  }
  return true;
}
