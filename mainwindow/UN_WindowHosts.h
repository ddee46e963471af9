#pragma once
// The adapters through which the main window's parts see the window: one per part, each
// answering the part's host interface with the window's fields and its other parts.

#include <memory>

#include "UN_MainFormServices.h"
#include "UN_SettingsPage.h"

class TPrimaryForm;
class IHomePageHost;
class IStatusBarHost;
class IWindowCloseHost;
class IWindowEventsHost;
class IOutgoingWindow;
class IInvitationsPartHost;
class IPrintingPartHost;
class IServicePartHost;
class IUpdatePartHost;
class IAccountsPartHost;
class IAddressBookHost;
class IPagesHost;

struct TWindowHosts {
  static std::unique_ptr<IHomePageHost> Home(TPrimaryForm& Form);
  static std::unique_ptr<IStatusBarHost> Status(TPrimaryForm& Form);
  static std::unique_ptr<IWindowCloseHost> Close(TPrimaryForm& Form);
  static std::unique_ptr<IWindowEventsHost> Events(TPrimaryForm& Form);
  static std::unique_ptr<IOutgoingWindow> Outgoing(TPrimaryForm& Form);
  // The incoming road and its host (the host outlives the road).
  static void CreateIncomingRoad(TPrimaryForm& Form);
  static std::unique_ptr<IInvitationsPartHost> Invitations(TPrimaryForm& Form);
  static std::unique_ptr<IPrintingPartHost> Printing(TPrimaryForm& Form);
  static std::unique_ptr<IServicePartHost> Service(TPrimaryForm& Form);
  static std::unique_ptr<IUpdatePartHost> Update(TPrimaryForm& Form);
  static std::unique_ptr<IAccountsPartHost> Accounts(TPrimaryForm& Form);
  static std::unique_ptr<IAddressBookHost> AddressBook(TPrimaryForm& Form);
  static std::unique_ptr<IPagesHost> Pages(TPrimaryForm& Form);
  // What the settings page does to the window and the program.
  static TSettingsEnv Settings(TPrimaryForm& Form);
  // The window follows the signalling service: what the service tells the window and asks
  // of it.
  static void AttachSignalling(TPrimaryForm& Form);
  // Sessions with other computers now, and controllers connected to this one now.
  static int PeerCount(TPrimaryForm& Form);
  static int ControllerCount(TPrimaryForm& Form);
  // The wallpaper of the desktop shown again.
  static void ShowWallpaper(TPrimaryForm& Form);
};
