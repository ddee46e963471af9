// TPrimaryForm: the address book. The page, its loads, connecting from an entry, the
// address-book password and the membership messages are the address-book part's
// (UN_AddressBookPart.h); the window builds it into its pages, forwards its interface to it
// and answers what the part asks of it. The history list's three menu items are here too.

#include "MainForm.h"
#include "MessageUnit.h"
#include "UN_AccountPanel.h"
#include "UN_AddressBookPart.h"
#include "UN_GlobalFunctions.h"
#include "UN_Guard.h"
#include "UN_LanguageFunction.h"
#include "UN_RestThread.h"
#include "UN_StringFunctions.h"

namespace {

// What the address book asks of the window, answered through the window's interface.
class TWindowAddressBookHost : public IAddressBookHost {
 public:
  // The host stores a reference to the window, not a copy, so each answer below reflects the
  // window's state at the moment the part asks.
  explicit TWindowAddressBookHost(TPrimaryForm& Form) : form_(Form) {}
  void ConnectToHost(const QString& HostId, const QString& Pwd, const QString& Hashed) override {
    // The part supplies only the first three arguments. The other five go in empty, whereas the
    // history menu below fills the fourth as well.
    form_.ConnectToHost(HostId, Pwd, Hashed, QString(), QString(), QString(), QString(), QString());
  }
  void WakeOnLan(const QString& PublicIp, const QString& LanIp, const QString& IdComputer) override {
    form_.WakeOnLanAddBookCardClick(PublicIp, LanIp, IdComputer);
  }
  void SendToSocketServer(const QString& Msg) override { form_.SendToSocketServer(Msg); }
  // A window without a SocketConnected callback counts as connected here. The test for the missing
  // callback stands first, so an unset one is not called. DisconnectFromGateway takes the opposite
  // view and treats a missing callback as not connected.
  bool SocketConnected() override {
    const TMainFormServices& s = form_.Services();
    return !s.SocketConnected || s.SocketConnected();
  }
  bool WindowShowing() override { return form_.IsVisible(); }
  bool RunRequest(TRestThread& Thread) override { return Thread.RunAndWait(); }
  // The account panel may not be there, and then the answer is an empty string instead of a null
  // access.
  QString TempCurrentMA() override { return form_.AccountPanel() ? form_.AccountPanel()->_tempCurrentMA : QString(); }
  // The four values are matched to TABPaging by position: group index, group offset, computer
  // index, computer offset. A change to the order of that structure's members must be repeated
  // here.
  TABPaging Paging() override {
    return {form_.GetGroupIndex(), form_.GetGroupOffSet(), form_.GetComputerIndex(), form_.GetComputerOffSet()};
  }
  // Index and offset are stored together, so the next Paging call returns a matching pair.
  // SetComputerPage does the same for the computers.
  void SetGroupPage(int32_t Index, int32_t Offset) override {
    form_.SetGroupIndex(Index);
    form_.SetGroupOffSet(Offset);
  }
  void SetComputerPage(int32_t Index, int32_t Offset) override {
    form_.SetComputerIndex(Index);
    form_.SetComputerOffSet(Offset);
  }

 private:
  TPrimaryForm& form_;
};

}  // namespace

void TPrimaryForm::BuildAddressBookPage() {
  // The host is owned by the part, while the place is filled by position with the window, the page
  // stack, the address book page, the home page and the target field. Those widgets have to be
  // made before this call.
  addressBook_ = std::make_shared<TAddressBookPart>(
      std::make_unique<TWindowAddressBookHost>(*this),
      TAddressBookPlace{this, PGV_Main_, Page_Rubrica_, Page_Home_, ed_IDTargetHost_});
  addressBook_->BuildWidgets();
}

// This and the forwarders after it use addressBook_ without a null test, so BuildAddressBookPage
// must have run first.
void TPrimaryForm::CreateAddressBook() { addressBook_->CreateData(); }
// TerminateAllThread calls this during shutdown, and more than once on some paths, so stopping has
// to tolerate being repeated.
void TPrimaryForm::StopAddressBookThreads() { addressBook_->StopThreads(); }
TAddressBookData* TPrimaryForm::AddressBook() const { return addressBook_->Data(); }
void TPrimaryForm::PopulateGroupListView() { addressBook_->PopulateGroupListView(); }
void TPrimaryForm::PopulateComputerListView(const QString& id_group) {
  addressBook_->PopulateComputerListView(id_group);
}
void TPrimaryForm::SingleGroupFrameClick(TFormGroupItem* Sender) { addressBook_->SingleGroupFrameClick(Sender); }
void TPrimaryForm::ComputerCardClick(TFormComputerItem* Card) { addressBook_->ComputerCardClick(Card); }
void TPrimaryForm::ShowComputerDetails(const QString& id_computer, const QString& id_group) {
  addressBook_->ShowComputerDetails(id_computer, id_group);
}
void TPrimaryForm::scGPCharGlyphButton_AddressBookClick() { addressBook_->scGPCharGlyphButton_AddressBookClick(); }
void TPrimaryForm::scGPCharGlyphButton_LockAddressBookClick() {
  addressBook_->scGPCharGlyphButton_LockAddressBookClick();
}
void TPrimaryForm::scGPToggleSwitch_ListOrCardChangeState() { addressBook_->scGPToggleSwitch_ListOrCardChangeState(); }
void TPrimaryForm::populateScrollBoxAddressBookRelation() { addressBook_->populateScrollBoxAddressBookRelation(); }

// ---- IRemoteMainForm ----

void TPrimaryForm::PopulateScrollBoxGroups() { addressBook_->PopulateScrollBoxGroups(); }
void TPrimaryForm::PopulateScrollBoxComputer(const QString& idGroup) {
  addressBook_->PopulateScrollBoxComputer(idGroup);
}
void TPrimaryForm::ReloadAddressBook(const QString& reason) { addressBook_->ReloadAddressBook(reason); }
// The group id is dropped: the part's reload takes no argument, so a caller cannot choose the
// group through this call.
void TPrimaryForm::ReloadComputersInGroup(const QString&) { addressBook_->ReloadComputersInGroup(); }
void TPrimaryForm::ConnectFromComputerCard(const QString& id_computer) {
  addressBook_->ConnectFromComputerCard(id_computer);
}
void TPrimaryForm::ToggleComputerDetailsPanel(const QString& id) { addressBook_->ToggleComputerDetailsPanel(id); }
void TPrimaryForm::SendRemoveFromAddressBook(const QString& id) { addressBook_->SendRemoveFromAddressBook(id); }
bool TPrimaryForm::AddHostToAddressBook2(const QString& id_host, const QString& password_host,
                                         const QString& id_group) {
  return addressBook_->AddHostToAddressBook2(id_host, password_host, id_group);
}
bool TPrimaryForm::AddHostToAddressBookFromRebranding(const QString& ma_username, const QString& id_target,
                                                      const QString& password_target) {
  return addressBook_->AddHostToAddressBookFromRebranding(ma_username, id_target, password_target);
}

// ---------------------------------------------------------------------------------------
// The history list's menu

void TPrimaryForm::HistoryConnectClick(const QStringList& Row) {
  // Index 9 needs at least ten cells, and the size test has to come before the access. A row of
  // nine cells returns on its size, a row of ten with "0" in the last cell returns on its value,
  // and only "1" goes on to connect.
  if (Row.size() <= 9 || Row[9] != QLatin1String("1")) return;
  const QString id = Row[0];
  const QString pwd = GetLastHostPwd(id);
  // The third argument tells the two cases apart: "1" goes with a stored password, "0" with an
  // empty one. It is the parameter that the address book's host fills with Hashed.
  if (!pwd.isEmpty())
    ConnectToHost(id, pwd, QStringLiteral("1"), QStringLiteral("TFRHistory"), QString(), QString(), QString(),
                  QString());
  else
    ConnectToHost(id, QString(), QStringLiteral("0"), QStringLiteral("TFRHistory"), QString(), QString(), QString(),
                  QString());
}

void TPrimaryForm::HistorySetAliasClick(const QStringList& Row) {
  if (Row.isEmpty()) return;
  // The work runs inside UN_Guard under the method's name; the empty row was already turned away,
  // so Row[0] is valid here.
  UN_Guard(QStringLiteral("TPrimaryForm.HistorySetAliasClick"), [&] {
    const QString id = Row[0];
    const QString alias =
        MU_InputBox(QString(), LF_TradStr(QStringLiteral("Insert alias for")) + QStringLiteral(" ") + SF_FormatID(id));
    // Only the exact text "Abort" leaves the alias and the list untouched. An empty answer is not
    // filtered out and goes on to SaveAlias.
    if (alias == QLatin1String("Abort")) return;
    // The alias is saved under the id without its spaces, so "123 456 789" is stored as
    // "123456789". An id with nothing left after that saves nothing, yet the list is still
    // refilled.
    if (!SF_RemoveSpaces(id).isEmpty()) SaveAlias(SF_RemoveSpaces(id), alias);
    PopulateChrono();
  });
}

void TPrimaryForm::HistoryRemoveClick(const QStringList& Row) {
  if (Row.isEmpty()) return;
  // The second cell is optional: a row with one cell passes an empty string instead of reading
  // past its end.
  RemoveHostFromHistory(Row[0], Row.size() > 1 ? Row[1] : QString());
}
